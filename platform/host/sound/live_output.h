// Live playback: the sound card through SDL2, or, when no card opens, silence kept in real time.
#pragma once
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/sound/sample_output.h"
#include "platform/host/sound/sample_ring.h"

namespace sound {

class SilentRealTimeOutput;

struct LiveSettings {
  std::string device;          // empty: the system's default output
  int channels = 1;            // the chip is mono
  int fallback_rate_hz = 48000;  // when the system does not say what rate its card runs at
  // The rate the stream is handed over at whatever the card's (0: the card's own): a live
  // instrument hands over the chip's own samples and leaves the conversion to the audio system,
  // whose converter delays the sound far less than the one a render uses.
  int rate_hz = 0;
  // The card takes a period at a time: at least this long, a power of two frames (2048 at
  // 44.1 and 48 kHz). Every wake of a thread costs as much as rendering a few milliseconds of
  // music, so the card and the producer each wake a couple of dozen times a second at most.
  int period_ms = 40;
  // The producer runs up to this many periods ahead of the card and is woken when the card
  // has played the queue down to one period: the next callback is then a period away, which is
  // how late the producer may be.
  int ahead_periods = 3;
  // Called once, on the producer's thread, when the card fails to open as the stream begins;
  // the output then holds the producer to real time as the silent stand-in does.
  std::function<void(const std::string& problem)> lost;
};

// The sound card. The producer (the virtual PC's thread) queues frames into a lock-free ring
// and sleeps once the ring holds more than the window, until the card has played it down to
// one period; the audio callback drains the ring, and wakes the producer once it has played
// the queue down that far.
// The card is opened only once the first window is queued: its first callback then finds
// music at once, and no silence fed to a paused card stands before the first sound.
class LiveOutput : public SampleOutput {
 public:
  LiveOutput();
  ~LiveOutput() override;
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  // Starts the audio system and finds the card's rate; the device itself opens when the stream
  // starts. On failure returns false and `error` says why.
  bool open(const LiveSettings& settings, std::string& error);
  // Open, and not lost when the stream began.
  bool is_open() const { return ready_ && !lost_; }
  int rate_hz() const override { return rate_hz_; }
  int channels() const override { return channels_; }
  void write(const int16_t* frames, size_t frame_count) override;
  // Lets the card play everything queued, then closes the device; at once when `stop`, asked
  // every few milliseconds meanwhile, says so.
  void drain_and_close(const std::function<bool()>& stop = nullptr);
  // Closes the device at once, dropping what is queued: for a listener who quit.
  void close_now();
  // A paused card keeps what is queued and asks for nothing, so a pause is no underrun.
  void set_paused(bool paused);
  // While something is shown, the producer wakes at every period, not only at the low mark, so
  // that what is shown keeps pace with what is heard; it then runs only two periods ahead (or
  // the settings' one), since it tops the queue up at every period anyway. It wakes on its own
  // clock, just after the card's next callback is due, not at the callback's word: a wake sent
  // from the card's thread to another processor costs that thread more than the period's
  // music costs the producer. Called before the first write.
  void set_wake_every_period(bool every);
  // Any thread: wakes a producer that sleeps for the card now, not at the next period, so that
  // what it has to act on (a live instrument's input) reaches the queue a period sooner.
  void wake_producer();

  // The frames the producer may queue ahead of the card, and the card's period.
  size_t ahead_frames() const { return ahead_frames_; }
  size_t period_frames() const { return period_frames_; }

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

  std::string device_name_;
  std::function<void(const std::string&)> lost_report_;
  uint32_t device_ = 0;  // SDL_AudioDeviceID
  bool subsystem_started_ = false;
  bool ready_ = false;   // open() succeeded
  bool paused_ = false;
  int rate_hz_ = 0;
  int channels_ = 1;
  size_t period_frames_ = 0;
  int ahead_periods_ = 1;
  size_t ahead_frames_ = 0;
  size_t low_frames_ = 0;  // a producer that got ahead sleeps until the queue is down to this
  std::unique_ptr<SampleRing> ring_;
  // The card did not open when the stream began: the producer is held to real time instead.
  std::unique_ptr<SilentRealTimeOutput> lost_;
  std::atomic<bool> playing_{false};  // started and not yet ending
  bool started_ = false;
  std::atomic<uint64_t> underruns_{0};
  std::atomic<uint64_t> underrun_frames_{0};
  std::atomic<uint64_t> card_frames_{0};
  std::atomic<uint64_t> callbacks_{0};
  // Set while the producer sleeps for the low mark; the callback that reaches it (or, while
  // waking every period, the next callback) clears it and posts `low_reached_`, so that the
  // producer wakes once, not at every callback.
  std::atomic<bool> producer_waiting_{false};
  std::atomic<bool> wake_every_period_{false};
  std::atomic<bool> woken_{false};  // wake_producer posted
  // When the last callback ran (steady clock, ns) and the time between callbacks, smoothed.
  std::atomic<int64_t> last_callback_ns_{0};
  std::atomic<int64_t> callback_interval_ns_{0};
  std::atomic<int64_t> producer_wakes_ns_{0};  // when a producer waking every period means to wake
  int64_t period_ns_ = 0;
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
  // Waits until real time has reached the last frame written, or `stop` says so.
  void drain(const std::function<bool()>& stop = nullptr);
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
