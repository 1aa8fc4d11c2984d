// Shared by the demo's sound tests: a chip sink that keeps every voice's output, and the demo's
// bank and patch map compiled from their sources.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "notation/bank_format.h"
#include "opl2/chip.h"
#include "platform/host/devices.h"

namespace demo_test {

// One chip sample every 288 osc (the chip's 72 clocks of osc/4).
constexpr uint64_t osc_per_sample = 288;
constexpr double sample_rate_hz = 14318180.0 / 288.0;

// Feeds the writes to a chip at the sample they reach it, and keeps each melodic voice's output
// and the sum the chip's output stage clamps.
class VoiceRecorder : public host::Opl2Sink {
 public:
  // A long render keeps only the figures, not the voices' samples.
  explicit VoiceRecorder(bool keep_voices = true) : keep_voices_(keep_voices) {}
  void run_until(uint64_t osc) override {
    while (next_sample_osc_ <= osc) {
      int16_t out = 0;
      chip_.generate(&out, 1);
      int32_t sum = 0;
      for (int v = 0; v < 9; ++v) {
        int32_t value = chip_.voice_output(v);
        if (keep_voices_) voices[v].push_back(value);
        sum += value;
      }
      if (sum > 32767 || sum < -32768) ++clipped_samples;
      peak_sum = std::max(peak_sum, std::abs(sum));
      sum_of_squares += double(sum) * double(sum);
      ++samples;
      next_sample_osc_ += osc_per_sample;
    }
  }
  void write(uint64_t, uint8_t reg, uint8_t value) override { chip_.write_register(reg, value); }

  std::vector<int32_t> voices[9];
  uint64_t clipped_samples = 0;
  int32_t peak_sum = 0;
  double sum_of_squares = 0;
  uint64_t samples = 0;

 private:
  bool keep_voices_;
  opl2::Chip chip_;
  uint64_t next_sample_osc_ = osc_per_sample;
};

inline size_t seconds_to_samples(double seconds) { return size_t(seconds * sample_rate_hz); }

// RMS of samples [first, first + count) in dB of a full-scale square wave (32768).
inline double rms_db(const std::vector<int32_t>& samples, size_t first, size_t count) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = first; i < first + count && i < samples.size(); ++i, ++n)
    sum += double(samples[i]) * double(samples[i]);
  if (n == 0 || sum == 0) return -200.0;
  return 10.0 * std::log10(sum / double(n)) - 20.0 * std::log10(32768.0);
}

// The loudest 50 ms of [first, first + count), in steps of 10 ms: how loud a note is, whether
// it holds or dies away.
inline double loudness_db(const std::vector<int32_t>& samples, size_t first, size_t count) {
  size_t window = seconds_to_samples(0.05), hop = seconds_to_samples(0.01);
  double loudest = -200.0;
  for (size_t at = first; at + window <= first + count; at += hop)
    loudest = std::max(loudest, rms_db(samples, at, window));
  return loudest;
}

inline std::string read_source(const std::string& leaf) {
  std::ifstream in(std::string(ORBELLE_SOURCE_DIR) + "/demo/" + leaf, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline notation::BankImage demo_bank() {
  notation::Diagnostics diagnostics;
  auto bank = notation::compile_bank_source(read_source("bank.txt"), "bank.txt", diagnostics);
  EXPECT_TRUE(bank.has_value()) << (diagnostics.errors.empty() ? "" : diagnostics.errors[0]);
  return bank.value_or(notation::BankImage{});
}

inline notation::PatchMap demo_patch_map() {
  notation::Diagnostics diagnostics;
  auto map = notation::compile_patch_source(read_source("patches.txt"), "patches.txt", diagnostics);
  EXPECT_TRUE(map.has_value()) << (diagnostics.errors.empty() ? "" : diagnostics.errors[0]);
  return map.value_or(notation::PatchMap{});
}

}  // namespace demo_test
