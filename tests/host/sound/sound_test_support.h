// Shared by the sound tests: signals to measure, scratch directories, the chip on a machine.
#pragma once
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/opl2_chip_sink.h"
#include "platform/host/sound/audio_chain.h"

namespace sound_test {

// A sine of `frequency_hz` at `rate_hz`, `count` samples, peak `amplitude`.
std::vector<int16_t> sine(double frequency_hz, double rate_hz, size_t count, double amplitude);

// The frequency of a clean periodic signal, from its rising zero crossings (interpolated).
// `skip` samples at each end are left out (the filter's start and end).
double measured_frequency_hz(const std::vector<int16_t>& samples, double rate_hz, size_t skip);

// A fresh empty directory under the system's temporary directory, removed with its files when
// the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, "." and ".." left out, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

std::vector<unsigned char> read_bytes(const std::string& path);

// A shell command line's exit status (-1 when it did not exit) and what it said on standard
// error, caught in a file of `dir`.
struct Ran {
  int status = -1;
  std::string error_output;
};
Ran run_command(const std::string& command, const ScratchDirectory& dir);
// The 16-bit samples of a sound file, read through libsndfile (empty if it does not open).
std::vector<int16_t> samples_of_file(const std::string& path);

// Collects what an AudioChain sends.
class CollectingOutput : public sound::SampleOutput {
 public:
  CollectingOutput(int rate_hz, int channels) : rate_hz_(rate_hz), channels_(channels) {}
  int rate_hz() const override { return rate_hz_; }
  int channels() const override { return channels_; }
  void write(const int16_t* frames, size_t frame_count) override {
    samples.insert(samples.end(), frames, frames + frame_count * size_t(channels_));
  }
  std::vector<int16_t> samples;

 private:
  int rate_hz_;
  int channels_;
};

// Register writes that sound one sine note on channel 0 (operator 0 silent, operator 3 the
// carrier at full level), with `release` as the carrier's release rate. F-number 580, block 4:
// 580 * 2^4 * 49715.9 / 2^20 = 439.99 Hz.
struct RegisterWrite {
  uint8_t reg;
  uint8_t value;
};
std::vector<RegisterWrite> sine_note_on(uint8_t release);

// The virtual PC's chip sink, rendering into `chain`.
inline host::Opl2ChipSink::SampleOutput into(sound::AudioChain& chain) {
  return [&chain](const int16_t* samples, size_t count) { chain.add(samples, count); };
}
constexpr double sine_note_hz = 580.0 * 16.0 * (14318180.0 / 288.0) / 1048576.0;
constexpr RegisterWrite sine_note_off = {0xB0, 0x12};  // block 4, F-number high bits 2, KEY-ON clear

// A sound file read back with the sound-file library: its format and its interleaved frames.
// A file that does not open reads as no frames.
struct ReadBack {
  SF_INFO info = {};
  std::vector<int16_t> samples;
};
ReadBack read_back(const std::string& path);

}  // namespace sound_test
