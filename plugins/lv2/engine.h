// The instrument behind the plugin: the live instrument's program on a virtual PC of its own, on
// a thread of its own (the player's state is per thread), rendered on demand as a library
// player is. The host's thread hands it each message with the output frame it falls on and asks
// for frames; the program runs just as far as they need, and waits.
//
// A message enters the player right after the handler of the first timer tick at least a fixed
// latency after its frame, and nothing touches a port on its way in: where it enters depends on
// its frame alone, never on how the host cuts its blocks, and it acts as a song's event of that
// tick acts, write for write. The latency is longer than the program can be ahead of the frames
// handed out (the converter's delay and one chain block), so a message always comes before its
// tick.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "live/instrument.h"
#include "orbelle/handoff.h"

namespace sound {
class ChipSound;
}

namespace orbelle_lv2 {

// Chip samples the chain hands on at a time: short, so that the program keeps close to the host.
constexpr size_t chain_block = 64;
// From a message's frame to the earliest moment it may enter, in chip samples: more than the
// converter holds (its chunks make about 920 chip samples at 44.1 kHz and above, and about
// twice as many each time the rate halves below that) and one chain block.
constexpr uint64_t event_latency_chip_samples(int rate_hz) {
  return rate_hz >= 44100 ? 1024 : rate_hz >= 22050 ? 2048 : rate_hz >= 11025 ? 4096 : 8192;
}

class Engine {
 public:
  Engine(live::Sounds sounds, int rate_hz);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs the program until it waits for messages. False, with `error`, when no thread starts.
  bool start(std::string& error);

  // The host's thread: the bytes of one message at output frame `frame` (counted from the
  // engine's first frame; never less than the frames rendered so far). Real-time bytes are
  // left out.
  void put(uint64_t frame, const uint8_t* bytes, size_t count);
  // The next `frames` frames, in [-1, 1).
  void render(float* left, float* right, size_t frames);

  int rate_hz() const { return rate_hz_; }
  // The tick of the program's clock (1 the first after it began to wait) that a message at
  // `frame` enters after: a song's event at that tick of an import plays as it does.
  uint64_t due_tick(uint64_t frame) const;
  // The frames of the program's start that were left out: frame 0 here is the chain's frame
  // `skipped_frames`, as a render's frames count.
  uint64_t skipped_frames() const { return skipped_frames_; }
  // Frames from a message's frame to the earliest moment it may enter.
  uint32_t latency_frames() const;
  // Messages that came after the program had passed their tick (there should be none).
  uint64_t late_messages() const;

 private:
  class Output;
  void run();
  // The program's thread, at every pass: the bytes due by now into the player.
  void feed(live::VoiceTaking& taking);

  live::Instrument instrument_;
  int rate_hz_;
  sound::ChipSound* sound_ = nullptr;  // the program's thread only, while it runs
  uint64_t skipped_frames_ = 0;  // set before the first message or frame
  std::vector<std::pair<uint64_t, uint8_t>> due_now_;  // the program's thread only

  // Shared with the program's thread, under the mutex.
  mutable std::mutex mutex_;
  orbelle::Handoff handoff_;
  std::vector<int16_t> frames_;  // interleaved, from frames_read_
  size_t frames_read_ = 0;
  size_t wanted_ = 0;
  bool ready_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  uint64_t first_tick_osc_ = 0;
  uint64_t tick_period_osc_ = 1;
  uint64_t fed_tick_ = 0;                            // the last tick whose messages went in
  std::deque<std::pair<uint64_t, uint8_t>> bytes_;   // (due tick, byte), in order
  uint64_t late_ = 0;
};

}  // namespace orbelle_lv2
