// Live playback: the sound card through SDL2, or, when no card opens, silence kept in real time.
#pragma once
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/sound/sample_output.h"
#include "platform/host/sound/sample_ring.h"

namespace sound {

struct LiveSettings {
  std::string device;          // empty: the system's default output
  int channels = 1;            // the chip is mono
  int requested_rate_hz = 48000;  // the card may choose another; the conversion follows it
  // How far the producer may run ahead of the card, and how close to it the card may come
  // before the producer wakes: the gap sets how often it wakes, the low mark how late it may be.
  int ahead_ms = 70;
  int low_ms = 30;
  int buffer_frames = 512;     // one callback's worth, about 11 ms at 48 kHz
};

// The sound card. The producer (the virtual PC's thread) queues frames into a lock-free ring
// and sleeps once the ring holds more than `ahead_ms`, until the card has played it down to
// `low_ms`; the audio callback drains the ring, and wakes the producer once it has played the
// queue down that far.
// The card starts once the first window is queued, so that an idle machine never underruns.
class LiveOutput : public SampleOutput {
 public:
  LiveOutput();
  ~LiveOutput() override;
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  // Opens the device; on failure returns false and `error` says why.
  bool open(const LiveSettings& settings, std::string& error);
  bool is_open() const { return device_ != 0; }
  int rate_hz() const override { return rate_hz_; }
  int channels() const override { return channels_; }
  void write(const int16_t* frames, size_t frame_count) override;
  // Lets the card play everything queued, then closes the device.
  void drain_and_close();
  // A paused card keeps what is queued and asks for nothing, so a pause is no underrun.
  void set_paused(bool paused);

  // Callbacks that found the ring short while the stream was playing, and the silent frames
  // they filled in.
  uint64_t underruns() const { return underruns_.load(); }
  uint64_t underrun_frames() const { return underrun_frames_.load(); }
  // Frames the callback has handed to the card, silence included.
  uint64_t card_frames() const { return card_frames_.load(); }
  // Frames queued and not yet handed to the card.
  size_t queued_frames() const { return ring_ ? ring_->size() / size_t(channels_) : 0; }

  // Where the card got silence instead of queued frames: a stretch of `frames` starting at
  // card frame `at_frame`. Read after drain_and_close(); the first `gap_log_size` are kept.
  struct Gap {
    uint64_t at_frame;
    uint64_t frames;
  };
  static constexpr size_t gap_log_size = 4096;
  std::vector<Gap> gaps() const;

  // The names of the output devices, as --device takes them.
  static bool device_names(std::vector<std::string>& names, std::string& error);

 private:
  static void callback(void* self, uint8_t* stream, int length);
  void fill(int16_t* samples, size_t count);
  void start();
  void wait_for_low_mark();

  uint32_t device_ = 0;  // SDL_AudioDeviceID
  bool subsystem_started_ = false;
  int rate_hz_ = 0;
  int channels_ = 1;
  size_t ahead_frames_ = 0;
  size_t low_frames_ = 0;  // a producer that got ahead sleeps until the queue is down to this
  std::unique_ptr<SampleRing> ring_;
  std::atomic<bool> playing_{false};  // started and not yet ending
  bool started_ = false;
  std::atomic<uint64_t> underruns_{0};
  std::atomic<uint64_t> underrun_frames_{0};
  std::atomic<uint64_t> card_frames_{0};
  std::atomic<uint64_t> callbacks_{0};
  // Set while the producer sleeps for the low mark; the callback that reaches it clears it and
  // posts `low_reached_`, so that the producer wakes once, not at every callback.
  std::atomic<bool> producer_waiting_{false};
  sem_t low_reached_;
  std::unique_ptr<Gap[]> gaps_;
  size_t gap_count_ = 0;  // written by the callback only
};

// No card: the frames are dropped, but the producer is held to real time as a card would hold
// it, so that the song plays at its pace.
class SilentRealTimeOutput : public SampleOutput {
 public:
  explicit SilentRealTimeOutput(int rate_hz, int channels = 1, int ahead_ms = 50)
      : rate_hz_(rate_hz), channels_(channels), ahead_frames_(uint64_t(rate_hz) * uint64_t(ahead_ms) / 1000) {}
  int rate_hz() const override { return rate_hz_; }
  int channels() const override { return channels_; }
  void write(const int16_t* frames, size_t frame_count) override;
  // Waits until real time has reached the last frame written.
  void drain();
  // Real time stands still for the output while it is paused.
  void set_paused(bool paused);

 private:
  uint64_t frames_due_now() const;

  int rate_hz_;
  int channels_;
  uint64_t ahead_frames_;
  uint64_t frames_written_ = 0;
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
  bool paused_ = false;
  std::chrono::steady_clock::time_point paused_at_;
};

}  // namespace sound
