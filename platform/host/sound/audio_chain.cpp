#include "platform/host/sound/audio_chain.h"

#include <algorithm>
#include <cmath>

#include "platform/host/devices.h"
#include "platform/host/scheduler.h"

namespace sound {

AudioChain::AudioChain(SampleOutput& output, size_t block)
    : output_(output), resampler_(output.rate_hz()), block_length_(std::clamp<size_t>(block, 1, block_samples)) {}

int16_t AudioChain::leveled(int16_t sample, uint64_t index) {
  double gain = level_.gain;
  if (index >= level_.fade_start) {
    uint64_t into = index - level_.fade_start;
    gain = into >= level_.fade_samples ? 0.0 : gain * double(level_.fade_samples - into) / double(level_.fade_samples);
  }
  double value = std::nearbyint(double(sample) * gain);
  if (value > 32767.0 || value < -32768.0) {
    ++clipped_samples_;
    return value > 0 ? int16_t(32767) : int16_t(-32768);
  }
  return int16_t(value);
}

void AudioChain::add(const int16_t* samples, size_t count) {
  // Whole pieces at a time: the chip hands over runs of samples, sometimes a block of hundreds.
  while (count > 0) {
    size_t piece = std::min(count, block_length_ - block_fill_);
    int16_t* into = block_ + block_fill_;
    if (dc_filtering_) {
      for (size_t i = 0; i < piece; ++i) into[i] = dc_filter_(samples[i]);
      if (!level_.unity())
        for (size_t i = 0; i < piece; ++i) into[i] = leveled(into[i], chip_samples_ + i);
    } else if (level_.unity()) {
      std::copy_n(samples, piece, into);
    } else {
      for (size_t i = 0; i < piece; ++i) into[i] = leveled(samples[i], chip_samples_ + i);
    }
    size_t trailing_zeros = 0;
    while (trailing_zeros < piece && into[piece - 1 - trailing_zeros] == 0) ++trailing_zeros;
    silent_run_ = trailing_zeros == piece ? silent_run_ + piece : trailing_zeros;
    block_fill_ += piece;
    chip_samples_ += piece;
    samples += piece;
    count -= piece;
    if (block_fill_ == block_length_) send_block();
  }
}

void AudioChain::send_block() {
  converted_.clear();
  resampler_.process(block_, block_fill_, converted_);
  block_fill_ = 0;
  send(converted_);
}

void AudioChain::send(const std::vector<int16_t>& mono) {
  if (mono.empty()) return;
  int channels = output_.channels();
  if (channels == 1) {
    output_.write(mono.data(), mono.size());
  } else {
    // The chip is mono: every channel carries the same sample.
    frames_.resize(mono.size() * size_t(channels));
    for (size_t i = 0; i < mono.size(); ++i) {
      std::fill_n(frames_.begin() + std::ptrdiff_t(i * size_t(channels)), channels, mono[i]);
    }
    output_.write(frames_.data(), mono.size());
  }
  output_frames_ += mono.size();
}

void AudioChain::finish() {
  if (finished_) return;
  finished_ = true;
  send_block();
  converted_.clear();
  resampler_.finish(converted_);
  send(converted_);
}

uint64_t run_tail(host::Opl2Sink& chip, uint64_t from_osc, const AudioChain& chain,
                  const std::function<bool()>& stop) {
  const uint64_t first = chain.chip_samples();
  uint64_t osc = from_osc;
  for (;;) {
    uint64_t made = chain.chip_samples() - first;
    if (chain.silent_run() >= tail_silence_samples || made >= tail_limit_samples) return made;
    if (stop && stop()) return made;
    // Step exactly to where the tail would end if the chip stays silent, capped by the limit.
    uint64_t step = std::min(tail_silence_samples - chain.silent_run(), tail_limit_samples - made);
    osc += step * host::osc_per_opl_sample;
    chip.run_until(osc);
    if (chain.chip_samples() - first == made) return made;  // nothing renders the chip
  }
}

}  // namespace sound
