// The resampler of a build without a converter (the web page's, where the browser converts):
// the chip's own rate passes through, and every other rate is refused.
#include <string>

#include "platform/host/sound/resampler.h"

namespace sound {

Resampler::Resampler(int output_rate_hz, double input_rate_hz, int channels)
    : output_rate_hz_(output_rate_hz), input_rate_hz_(input_rate_hz), channels_(channels) {
  if (output_rate_hz <= 0 || !(input_rate_hz > 0) || channels < 1) {
    error_ = "sample rate must be positive";
    return;
  }
  if (output_rate_hz == chip_rate_whole_hz && input_rate_hz == chip_rate_hz) return;
  error_ = "cannot convert to " + std::to_string(output_rate_hz) + " Hz: this build plays at the chip's own rate (" +
           std::to_string(chip_rate_whole_hz) + " Hz) only";
}

Resampler::~Resampler() = default;

void to_pcm16(const float* samples, size_t n, int16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = to_pcm16(samples[i]);
}

void Resampler::process(const int16_t* in, size_t count, std::vector<int16_t>& out) {
  if (error_.empty()) out.insert(out.end(), in, in + count);
}

void Resampler::finish(std::vector<int16_t>&) {}

}  // namespace sound
