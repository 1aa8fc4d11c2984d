// Where converted samples go: a sound file, the sound card, or nowhere in real time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sound {

class SampleOutput {
 public:
  virtual ~SampleOutput() = default;
  virtual int rate_hz() const = 0;
  virtual int channels() const = 0;
  // Takes interleaved 16-bit frames. A live output sleeps here while it is far enough ahead
  // of the listener.
  virtual void write(const int16_t* frames, size_t frame_count) = 0;
};

}  // namespace sound
