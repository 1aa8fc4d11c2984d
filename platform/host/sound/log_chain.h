// A register log's chips on their way out: one channel per chip, converted to the output's rate
// and spread over its channels. orbtool and the library render logs through the same chain, so
// they give the same samples.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/sound/resampler.h"
#include "platform/host/sound/sample_output.h"

namespace sound {

class LogChain {
 public:
  LogChain(sound::SampleOutput& output, double input_rate_hz, int channels)
      : output_(output), channels_(size_t(channels)), resampler_(output.rate_hz(), input_rate_hz, channels) {}
  const std::string& error() const { return resampler_.error(); }
  void add(const int16_t* frames, size_t count) {
    converted_.clear();
    resampler_.process(frames, count * channels_, converted_);
    send();
  }
  void finish() {
    converted_.clear();
    resampler_.finish(converted_);
    send();
  }

 private:
  void send() {
    size_t frames = converted_.size() / channels_;
    if (frames == 0) return;
    size_t out_channels = size_t(output_.channels());
    if (out_channels == channels_) {
      output_.write(converted_.data(), frames);
      return;
    }
    spread_.resize(frames * out_channels);
    for (size_t f = 0; f < frames; ++f) {
      const int16_t* in = &converted_[f * channels_];
      for (size_t k = 0; k < out_channels; ++k) {
        // One chip on two outputs: the same sample twice; two chips on one: their mean.
        spread_[f * out_channels + k] = channels_ == 1 ? in[0] : int16_t((int32_t(in[0]) + in[1]) / 2);
      }
    }
    output_.write(spread_.data(), frames);
  }

  sound::SampleOutput& output_;
  size_t channels_;
  sound::Resampler resampler_;
  std::vector<int16_t> converted_;
  std::vector<int16_t> spread_;
};

// The log player's frames are handed to the chain in pieces of this many.
constexpr size_t log_piece_frames = 4096;

}  // namespace sound
