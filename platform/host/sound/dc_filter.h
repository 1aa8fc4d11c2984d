// The coupling capacitors of a sound card: a gentle high-pass that takes the DC offset of the
// chip's DAC (up to a sixth of full scale over a second in real songs) off its output.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sound {

// 5 Hz: below the lowest note a song plays (at 16 Hz, a bass an octave under the organ's lowest
// C, 95 % of the amplitude passes), with a time constant of 32 ms, so that an offset has settled
// within a beat and meters read the music rather than the offset.
inline constexpr double dc_corner_hz = 5.0;

// One pole at `rate_hz`, the rate of the samples it takes: y[n] = a (y[n-1] + x[n] - x[n-1]).
class DcFilter {
 public:
  explicit DcFilter(double rate_hz) : pole_(std::exp(-2.0 * M_PI * dc_corner_hz / rate_hz)) {}
  int16_t operator()(int16_t sample) {
    out_ = pole_ * (out_ + double(sample) - in_);
    in_ = sample;
    return int16_t(std::clamp(std::nearbyint(out_), -32768.0, 32767.0));
  }

 private:
  double pole_;
  double in_ = 0;
  double out_ = 0;
};

}  // namespace sound
