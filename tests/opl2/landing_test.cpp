// When a write at index n reaches each slot: n - 1, n or n + 1 by register and slot, in both
// engines, and a write made through any caller is a write at the index of the samples made.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "opl2/chip.h"
#include "opl2/reference.h"

namespace {

constexpr int64_t index_n = 100;

// The cycle in which `slot` first computes with a write at index 100: a key-on (instant attack)
// shows in its level after that cycle; an attack rate given to a slot held in attack at rate 0
// makes its first step in that cycle. After d samples the chip has computed cycles 0..d - 2.
template <class Engine>
int64_t landing_cycle(int slot, uint8_t reg, uint8_t value, bool held_in_attack) {
  Engine chip;
  int offset = slot + 2 * (slot / 6);
  int channel = (slot / 6) * 3 + slot % 3;
  chip.write_register(0x01, 0x20);
  chip.write_register(uint8_t(0x20 + offset), 0x21);
  chip.write_register(uint8_t(0x60 + offset), held_in_attack ? 0x00 : 0xF0);
  chip.write_register(uint8_t(0x80 + offset), 0x0F);
  chip.write_register(uint8_t(0xA0 + channel), 0x44);
  if (held_in_attack) chip.write_register(uint8_t(0xB0 + channel), 0x32);
  if (reg == 0xBD) chip.write_register(uint8_t(0xB0 + channel), 0x12);  // the drum bit keys
  std::vector<int16_t> out(index_n);
  chip.generate(out.data(), out.size());
  if (chip.envelope_level(slot) != 511) return -1;
  chip.write_register(reg, value);
  for (int64_t d = index_n + 1; d < index_n + 8; ++d) {
    chip.generate(out.data(), 1);
    if (chip.envelope_level(slot) != 511) return d - 2;
  }
  return -1;
}

struct Row {
  const char* what;
  int slot;
  uint8_t reg, value;
  bool held_in_attack;
  int64_t cycle;
};

const Row rows[] = {
    {"key-on, channel 0 modulator", 0, 0xB0, 0x32, false, index_n + 1},
    {"key-on, channel 0 carrier", 3, 0xB0, 0x32, false, index_n},
    {"key-on, channel 2 modulator", 2, 0xB2, 0x32, false, index_n + 1},
    {"key-on, channel 3 both", 6, 0xB3, 0x32, false, index_n},
    {"key-on, channel 5 carrier", 11, 0xB5, 0x32, false, index_n},
    {"key-on, channel 6 modulator", 12, 0xB6, 0x32, false, index_n - 1},
    {"key-on, channel 8 carrier", 17, 0xB8, 0x32, false, index_n - 1},
    {"key-on, alias B9 of channel 0", 3, 0xB9, 0x32, false, index_n},
    {"attack rate, slot 0", 0, 0x60, 0xE0, true, index_n + 1},
    {"attack rate, slot 5", 5, 0x65, 0xE0, true, index_n + 1},
    {"attack rate, slot 6", 6, 0x68, 0xE0, true, index_n},
    {"attack rate, slot 17", 17, 0x75, 0xE0, true, index_n},
    {"hi-hat key through 0xBD", 13, 0xBD, 0x21, false, index_n - 1},
    {"bass drum key through 0xBD", 15, 0xBD, 0x30, false, index_n - 1},
};

TEST(Opl2Landing, WritesReachEachSlotInTheChipsCycle) {
  for (const Row& row : rows) {
    EXPECT_EQ(landing_cycle<opl2::Chip>(row.slot, row.reg, row.value, row.held_in_attack), row.cycle) << row.what;
    EXPECT_EQ(landing_cycle<opl2::ReferenceChip>(row.slot, row.reg, row.value, row.held_in_attack), row.cycle)
        << row.what << " (plain model)";
  }
}

// The chip's output starts with one silent sample: a script's sample n is the chip's n + 1.
TEST(Opl2Landing, OutputRunsOneSampleBehindTheWrites) {
  opl2::Chip chip;
  EXPECT_EQ(opl2::latency_samples, 1u);
  chip.write_register(0x01, 0x20);
  chip.write_register(0x2B, 0x21);  // channel 3 carrier, whose writes all land in cycle n
  chip.write_register(0x6B, 0xF0);
  chip.write_register(0xA3, 0x44);
  chip.write_register(0xB3, 0x32);
  std::vector<int16_t> out(4);
  chip.generate(out.data(), out.size());
  // Sample 0 is the one in hand, cycle 0 the key-on (old phase, full attenuation), then the sine.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_NE(out[2], 0);
}

}  // namespace
