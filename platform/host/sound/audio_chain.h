// The chip's samples on their way out: gathered in fixed blocks, converted once to the output's
// rate, spread to its channels and handed over. A render and a live run cut the stream at the
// same samples, so they produce the same output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/sound/dc_filter.h"
#include "platform/host/sound/resampler.h"
#include "platform/host/sound/sample_output.h"

namespace host {
class Opl2Sink;
}

namespace sound {

// The level the chip's samples leave at: a gain, and a fade to silence over a stretch of chip
// samples (silence after it). Samples that the gain takes past 16 bits are clipped and counted.
struct Level {
  double gain = 1.0;
  uint64_t fade_start = UINT64_MAX;  // the chip sample where the fade begins
  uint64_t fade_samples = 0;
  bool unity() const { return gain == 1.0 && fade_start == UINT64_MAX; }
};

class AudioChain {
 public:
  // 256 chip samples, about 5 ms: short enough for live playback, long enough to cost little.
  static constexpr size_t block_samples = 256;

  // `block` chip samples (1 to block_samples) go on at a time: a live instrument takes shorter
  // blocks, so that a note is heard sooner. The samples do not depend on it.
  explicit AudioChain(SampleOutput& output, size_t block = block_samples);
  AudioChain(const AudioChain&) = delete;
  AudioChain& operator=(const AudioChain&) = delete;

  // Empty when the conversion to the output's rate is possible.
  const std::string& error() const { return resampler_.error(); }

  void add(int16_t sample) {
    if (dc_filtering_) sample = dc_filter_(sample);
    if (!level_.unity()) sample = leveled(sample, chip_samples_);
    block_[block_fill_++] = sample;
    silent_run_ = sample == 0 ? silent_run_ + 1 : 0;
    ++chip_samples_;
    if (block_fill_ == block_length_) send_block();
  }
  void add(const int16_t* samples, size_t count);
  // Sends what is gathered and what the filter still holds. Nothing may follow.
  void finish();

  // A sound card's coupling capacitors keep the DC offset of the chip's DAC (up to a sixth of
  // full scale over a second) off its output: so does a one-pole high-pass at the chip's rate,
  // before the level and the conversion, on by default. Off, the chain keeps the DAC's values.
  void set_dc_filter(bool on) { dc_filtering_ = on; }

  // Applies from the next chip sample on.
  void set_level(const Level& level) { level_ = level; }
  const Level& level() const { return level_; }
  // Samples the gain took past 16 bits.
  uint64_t clipped_samples() const { return clipped_samples_; }

  uint64_t chip_samples() const { return chip_samples_; }
  // How many of the latest chip samples are silent (zero) in a row.
  uint64_t silent_run() const { return silent_run_; }
  uint64_t output_frames() const { return output_frames_; }

 private:
  int16_t leveled(int16_t sample, uint64_t index);
  void send_block();
  void send(const std::vector<int16_t>& mono);

  SampleOutput& output_;
  Resampler resampler_;
  int16_t block_[block_samples];
  size_t block_length_;
  size_t block_fill_ = 0;
  uint64_t chip_samples_ = 0;
  uint64_t silent_run_ = 0;
  uint64_t output_frames_ = 0;
  Level level_;
  bool dc_filtering_ = true;
  DcFilter dc_filter_{chip_rate_hz};
  uint64_t clipped_samples_ = 0;
  bool finished_ = false;
  std::vector<int16_t> converted_;
  std::vector<int16_t> frames_;
};

// After the program returns the chip sounds on, as a PC's chip does after its program ends:
// its releases fade out until 100 ms of silence or 5 s.
inline constexpr uint64_t tail_silence_samples = 4972;   // 100 ms at the chip's rate, rounded up
inline constexpr uint64_t tail_limit_samples = 248580;   // 5 s at the chip's rate, rounded up

// Runs the chip on from `from_osc` (where the program returned) until the tail ends, with
// `chain` receiving the chip's samples: `chip` is the sink that renders the chip into it.
// Returns the chip samples the tail added. `stop`, asked between steps of at most 100 ms, ends
// it early (a listener who quits).
uint64_t run_tail(host::Opl2Sink& chip, uint64_t from_osc, const AudioChain& chain,
                  const std::function<bool()>& stop = nullptr);

}  // namespace sound
