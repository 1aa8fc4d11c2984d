// One rate conversion from the chip's own rate to the rate a sound card or a file asks for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct soxr;

namespace sound {

// The chip makes one sample every 288 ticks of the PC's 14 318 180 Hz oscillator.
inline constexpr double chip_rate_hz = 14318180.0 / 288.0;
// The whole number of hertz that stands for the chip's rate in a file header: asking for it
// keeps the chip's samples unconverted.
inline constexpr int chip_rate_whole_hz = 49716;

// Converts 16-bit chip samples to `output_rate_hz` with a high-quality filter. The output
// depends only on the input samples, not on how they are split between calls. Register logs
// bring chips of other clocks, and two chips as two channels (samples interleaved).
class Resampler {
 public:
  explicit Resampler(int output_rate_hz, double input_rate_hz = chip_rate_hz, int channels = 1);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Empty when the converter was made; otherwise what went wrong.
  const std::string& error() const { return error_; }
  int output_rate_hz() const { return output_rate_hz_; }
  bool passes_through() const { return converter_ == nullptr && error_.empty(); }

  // Converts `count` samples (whole frames) and appends the result to `out`.
  void process(const int16_t* in, size_t count, std::vector<int16_t>& out);
  // Appends what the filter still holds: the end of the stream. Nothing may follow.
  void finish(std::vector<int16_t>& out);

 private:
  void append_converted(size_t count, std::vector<int16_t>& out);

  int output_rate_hz_;
  double input_rate_hz_;
  int channels_;
  soxr* converter_ = nullptr;
  std::string error_;
  std::vector<float> input_;
  std::vector<float> converted_;
};

// A float sample of full scale ±1.0 as 16-bit PCM, rounded to nearest (ties to even) and
// clipped.
inline int16_t to_pcm16(float sample) {
  float scaled = sample * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  // Below 2^23 in magnitude, adding and taking away 1.5 * 2^23 leaves the float rounded to a whole
  // number as the default rounding mode rounds: what nearbyint gives, without a library call
  // for every sample.
  constexpr float rounding_shift = 12582912.0f;
  return int16_t((scaled + rounding_shift) - rounding_shift);
}
// The same for n samples at once, eight at a time where the host has SSE2.
void to_pcm16(const float* samples, size_t n, int16_t* out);

}  // namespace sound
