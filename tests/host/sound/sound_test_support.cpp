#include "tests/host/sound/sound_test_support.h"

#include <dirent.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sound_test {

std::vector<int16_t> sine(double frequency_hz, double rate_hz, size_t count, double amplitude) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * frequency_hz * double(i) / rate_hz)));
  }
  return samples;
}

double measured_frequency_hz(const std::vector<int16_t>& samples, double rate_hz, size_t skip) {
  double first = -1, last = -1;
  size_t crossings = 0;
  for (size_t i = skip + 1; i + skip < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      double at = double(i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) * rate_hz / (last - first);
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orbelle-sound-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) std::abort();
  path_ = name.data();
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::names() const {
  std::vector<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) result.push_back(entry.path().filename().string());
  std::sort(result.begin(), result.end());
  return result;
}

std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int16_t> samples_of_file(const std::string& path) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<int16_t> samples(size_t(info.frames * info.channels));
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

std::vector<RegisterWrite> sine_note_on(uint8_t release) {
  return {
      {0x20, 0x01}, {0x40, 0x3F}, {0x60, 0xF0}, {0x80, 0x0F},                    // operator 0: silent
      {0x23, 0x21}, {0x43, 0x00}, {0x63, 0xF0}, {0x83, uint8_t(0x00 | release)},  // operator 3: sustained
      {0xC0, 0x01},                                                                // additive: only 3 is heard
      {0xA0, 0x44}, {0xB0, 0x32},                                                  // F-number 580, block 4, KEY-ON
  };
}

ReadBack read_back(const std::string& path) {
  ReadBack result;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &result.info);
  if (!file) return result;
  result.samples.resize(size_t(result.info.frames * result.info.channels));
  sf_readf_short(file, result.samples.data(), result.info.frames);
  sf_close(file);
  return result;
}

Ran run_command(const std::string& command, const ScratchDirectory& dir) {
  std::string error_file = dir.file("stderr.txt");
  int raw = std::system((command + " 2>" + error_file).c_str());
  Ran result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(error_file);
  result.error_output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(error_file.c_str());
  return result;
}

}  // namespace sound_test
