// Golden renders: whole scenes pinned by the hash of their samples. Each is rendered twice, the
// second time after a reset, to catch state that reset misses. ORBELLE_UPDATE_GOLDENS=1
// rewrites the stored hashes instead of comparing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/opl2/chip_fixture.h"

namespace {

using namespace opl2_test;

// FNV-1a 64 over the samples as little-endian 16-bit words.
uint64_t fnv1a(const std::vector<int16_t>& samples) {
  uint64_t h = 14695981039346656037ull;
  for (int16_t s : samples) {
    for (int shift : {0, 8}) {
      h ^= (uint16_t(s) >> shift) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// Nine melodic voices with every waveform, feedback, both connections, tremolo and vibrato,
// keyed and released in turn: 2 seconds.
std::vector<int16_t> melodic_scene(opl2::Chip& chip) {
  chip.write_register(0x01, 0x20);
  chip.write_register(0xBD, 0xC0);
  for (int c = 0; c < 9; ++c) {
    Operator mod{uint8_t(0x20 | (c % 2 ? 0x80 : 0x40) | (1 + c % 4)), uint8_t(0x40 | (12 + c)),
                 uint8_t(0x90 + c), uint8_t(0x34 + c), uint8_t(c & 3)};
    Operator car{uint8_t((c % 3 ? 0x20 : 0x00) | 0x11 | (c % 2 ? 0x40 : 0x80)), uint8_t(0x80 | c),
                 uint8_t(0xC3 + c), uint8_t(0x25 + c), uint8_t((c + 1) & 3)};
    program_operator(chip, modulator_offset(c), mod);
    program_operator(chip, carrier_offset(c), car);
    chip.write_register(uint8_t(0xC0 + c), uint8_t(((c % 8) << 1) | (c % 4 == 3)));
  }
  const uint32_t notes[9] = {0x159, 0x1B3, 0x205, 0x244, 0x28B, 0x2AE, 0x16D, 0x19A, 0x1E8};
  std::vector<int16_t> out;
  for (int step = 0; step < 20; ++step) {
    int c = step % 9;
    key_on(chip, c, notes[(step * 4) % 9], uint32_t(2 + step % 4));
    if (step >= 4) key_off(chip, (step - 4) % 9);
    std::vector<int16_t> part = render(chip, 4971);  // 100 ms
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// A rhythm pattern: bass drum, snare, hi-hat, tom and cymbal retriggered: 1.6 seconds.
std::vector<int16_t> rhythm_scene(opl2::Chip& chip) {
  const Operator drum{0x01, 0x00, 0xF8, 0x57, 0};
  for (int offset = 0x10; offset < 0x16; ++offset) program_operator(chip, offset, drum);
  chip.write_register(0x50, 0x0C);  // bass drum modulator quieter
  chip.write_register(0xC6, 0x0A);
  chip.write_register(0xA6, 0x57);
  chip.write_register(0xB6, 0x09);
  chip.write_register(0xA7, 0x20);
  chip.write_register(0xB7, 0x0B);
  chip.write_register(0xA8, 0x41);
  chip.write_register(0xB8, 0x0D);
  const uint8_t pattern[16] = {0x11, 0x01, 0x09, 0x01, 0x15, 0x01, 0x09, 0x03,
                               0x11, 0x05, 0x09, 0x01, 0x13, 0x01, 0x0D, 0x1F};
  std::vector<int16_t> out;
  for (uint8_t hits : pattern) {
    chip.write_register(0xBD, 0x20);
    std::vector<int16_t> gap = render(chip, 20);
    chip.write_register(0xBD, uint8_t(0x20 | hits));
    std::vector<int16_t> part = render(chip, 4952);
    out.insert(out.end(), gap.begin(), gap.end());
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void check_golden(const std::string& name, std::vector<int16_t> (*scene)(opl2::Chip&)) {
  opl2::Chip chip;
  std::vector<int16_t> first = scene(chip);
  chip.reset();
  std::vector<int16_t> second = scene(chip);
  ASSERT_EQ(first, second) << name << ": a reset does not restore power-on state";
  ASSERT_NE(first, std::vector<int16_t>(first.size(), 0)) << name << ": the scene is silent";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(first)));
  std::string path = std::string(ORBELLE_SOURCE_DIR) + "/tests/golden/opl2/" + name + ".fnv1a";
  const char* update = std::getenv("ORBELLE_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    std::ofstream(path) << hash << "\n";
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path << ": missing golden hash (run with ORBELLE_UPDATE_GOLDENS=1)";
  std::string stored;
  in >> stored;
  EXPECT_EQ(stored, hash) << name;
}

TEST(Opl2Golden, MelodicScene) { check_golden("melodic", melodic_scene); }
TEST(Opl2Golden, RhythmScene) { check_golden("rhythm", rhythm_scene); }

}  // namespace
