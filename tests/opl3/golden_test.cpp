// The die's own renders of the probe scripts in tests/golden/opl3, pinned by the hash of their
// stereo samples: each script played on the fast chip (writes between calls, and handed over
// with their frames) and on the plain model must give exactly the die's samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "opl3/chip.h"
#include "opl3/reference.h"

namespace {

struct Script {
  std::vector<opl3::Chip::TimedWrite> writes;
  uint32_t length = 0;
};

// "<frame> <reg_hex> <value_hex>" lines, "#" comments, "<N> end".
Script read_script(const std::string& path) {
  Script script;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string at, reg, value;
    if (!(fields >> at >> reg)) continue;
    if (reg == "end") {
      script.length = uint32_t(std::stoul(at));
      continue;
    }
    fields >> value;
    script.writes.push_back({uint32_t(std::stoul(at)), uint16_t(std::stoul(reg, nullptr, 16)), uint8_t(std::stoul(value, nullptr, 16))});
  }
  return script;
}

// FNV-1a 64 over the samples as little-endian 16-bit words.
std::string fnv1a(const std::vector<int16_t>& samples) {
  uint64_t h = 14695981039346656037ull;
  for (int16_t s : samples)
    for (int shift : {0, 8}) {
      h ^= (uint16_t(s) >> shift) & 0xFF;
      h *= 1099511628211ull;
    }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

template <class C>
std::vector<int16_t> between_calls(const Script& script) {
  C chip;
  std::vector<int16_t> out(2 * size_t(script.length));
  size_t next = 0;
  for (uint32_t at = 0; at < script.length;) {
    for (; next < script.writes.size() && script.writes[next].at <= at; ++next)
      chip.write_register(script.writes[next].reg, script.writes[next].value);
    uint32_t until = next < script.writes.size() ? std::min(script.length, script.writes[next].at) : script.length;
    chip.generate(out.data() + 2 * size_t(at), until - at);
    at = until;
  }
  return out;
}

std::vector<int16_t> timed(const Script& script) {
  opl3::Chip chip;
  std::vector<int16_t> out(2 * size_t(script.length));
  chip.generate(out.data(), script.length, script.writes.data(), script.writes.size());
  return out;
}

TEST(Opl3Golden, DieProbes) {
  const char* probes[] = {"new_sine_b4_f244",       "wave4",          "pan_six_channels",        "fourop_alg1_ch9_12",
                          "fourop_pan_split",       "opl2_bank1_writes_alias", "rhythm_opl3_noise_hh_sd", "newtoggle_2op_pan_wave"};
  for (const char* name : probes) {
    const std::string base = std::string(ORBELLE_SOURCE_DIR) + "/tests/golden/opl3/" + name;
    Script script = read_script(base + ".txt");
    ASSERT_GT(script.length, 0u) << name;
    std::ifstream in(base + ".fnv1a");
    std::string die;
    ASSERT_TRUE(in >> die) << base << ".fnv1a";
    std::vector<int16_t> fast = between_calls<opl3::Chip>(script);
    EXPECT_NE(fast, std::vector<int16_t>(fast.size(), 0)) << name;
    EXPECT_EQ(fnv1a(fast), die) << name << ": the fast chip";
    EXPECT_EQ(fnv1a(timed(script)), die) << name << ": the fast chip, writes with their frames";
    EXPECT_EQ(fnv1a(between_calls<opl3::ReferenceChip>(script)), die) << name << ": the plain model";
  }
}

}  // namespace
