// Timers 1 and 2, their flags, masks and reset, the status register and CSM key pulses.
#include <gtest/gtest.h>

#include <vector>

#include "tests/opl2/chip_fixture.h"

namespace {

using namespace opl2_test;

// The cycles in which the timer's flag is set, clearing it (RST) each time: a status read after
// n samples sees the timers as cycle n - 1 left them.
std::vector<long> overflow_times(int timer, uint8_t preset, long samples) {
  opl2::Chip chip;
  chip.write_register(uint8_t(0x02 + timer), preset);
  chip.write_register(0x04, uint8_t(timer == 0 ? 0x21 : 0x42));  // start it, mask the other
  std::vector<long> times;
  int16_t s;
  for (long n = 1; n <= samples; ++n) {
    chip.generate(&s, 1);
    if (chip.read_status() & (timer == 0 ? 0x40 : 0x20)) {
      times.push_back(n - 1);
      chip.write_register(0x04, 0x80);
    }
  }
  return times;
}

TEST(Opl2Timers, PeriodsByPreset) {
  struct Row {
    int timer;
    uint8_t preset;
    long period;
  };
  const Row rows[] = {{0, 240, 64}, {0, 0, 1024}, {0, 255, 4}, {1, 250, 96}, {1, 255, 16}, {1, 0, 4096}};
  for (const Row& row : rows) {
    std::vector<long> t = overflow_times(row.timer, row.preset, 10 * row.period + 20);
    ASSERT_GE(t.size(), 9u) << row.timer << "/" << int(row.preset);
    // The prescaler runs freely, so the first period may be short by up to 3 or 15 samples.
    EXPECT_LE(t[0], row.period);
    EXPECT_GT(t[0], row.period - (row.timer == 0 ? 4 : 16));
    for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], row.period) << i;
  }
}

TEST(Opl2Timers, DetectionSequenceAndIdleStatus) {
  opl2::Chip chip;
  EXPECT_EQ(chip.read_status(), 0x06);  // an idle OPL2
  chip.write(0, 0x04);
  chip.write(1, 0x60);
  chip.write(1, 0x80);  // the address stays latched for a second data write
  EXPECT_EQ(chip.read_status() & 0xE0, 0x00);
  chip.write(0, 0x02);
  chip.write(1, 0xFF);
  chip.write(0, 0x04);
  chip.write(1, 0x21);
  // The start lands in the next cycle and timer 1 ticks every 4 (80.5 us); the routine waits
  // 200 us, as the usual driver does.
  render(chip, 4);
  EXPECT_EQ(chip.read_status() & 0xE0, 0x00);
  render(chip, 6);
  EXPECT_EQ(chip.read_status() & 0xE0, 0xC0);
  chip.write(1, 0x60);
  chip.write(1, 0x80);
  EXPECT_EQ(chip.read_status(), 0x06);
}

TEST(Opl2Timers, MasksHoldFlagsAtZeroAndResetKeepsSettings) {
  opl2::Chip chip;
  chip.write_register(0x02, 0xFF);
  chip.write_register(0x03, 0xFF);
  chip.write_register(0x04, 0x43);  // both running, timer 1 masked
  render(chip, 40);
  EXPECT_EQ(chip.read_status(), 0x80 | 0x20 | 0x06);
  // Setting a mask clears a set flag.
  chip.write_register(0x04, 0x23);
  EXPECT_EQ(chip.read_status() & 0xE0, 0x00);
  render(chip, 8);
  EXPECT_EQ(chip.read_status() & 0xE0, 0xC0);
  // RST clears the flags and leaves masks and start bits as they were.
  chip.write_register(0x04, 0x80);
  EXPECT_EQ(chip.read_status() & 0xE0, 0x00);
  EXPECT_EQ(chip.register_value(0x04), 0x23);
  render(chip, 8);
  EXPECT_EQ(chip.read_status() & 0xE0, 0xC0);
  // A stopped timer is held at zero and sets nothing.
  chip.write_register(0x04, 0x80);
  chip.write_register(0x04, 0x00);
  render(chip, 100);
  EXPECT_EQ(chip.read_status(), 0x06);
}

TEST(Opl2Timers, CsmKeysEverySlotForOneSamplePerOverflow) {
  opl2::Chip chip;
  for (int offset : {0x00, 0x03, 0x0B, 0x15})
    program_operator(chip, offset, Operator{0x21, 0x00, 0xF0, 0x0F, 0});
  render(chip, 2);  // the operator registers of slots 0-5 land a sample late
  chip.write_register(0x08, 0x80);
  chip.write_register(0x02, 0xC0);  // 256 samples
  chip.write_register(0x04, 0x01);
  int16_t s;
  int attacks = 0;
  bool was_zero = false;
  for (int n = 0; n < 256 * 4 + 8; ++n) {
    chip.generate(&s, 1);
    bool zero = chip.envelope_level(0) == 0;
    if (zero && !was_zero) ++attacks;
    was_zero = zero;
    // Every slot is keyed by the same pulse.
    ASSERT_EQ(chip.envelope_level(3) == 0, zero) << n;
    ASSERT_EQ(chip.envelope_level(9) == 0, zero) << n;
    ASSERT_EQ(chip.envelope_level(17) == 0, zero) << n;
    // The pulse lasts one sample: the attack is over at once and the release has begun.
    if (zero) {
      int16_t two[2];
      chip.generate(two, 2);
      n += 2;
      ASSERT_GT(chip.envelope_level(0), 0) << n;
      was_zero = false;
    }
  }
  // UNVERIFIED choice under test: the start edge pulses too, then one per overflow.
  EXPECT_EQ(attacks, 5);
}

}  // namespace

namespace {

// The cycle in which the timer's flag is first set after a start at index `start`.
long first_overflow(int timer, uint8_t preset, long start) {
  opl2::Chip chip;
  chip.write_register(uint8_t(0x02 + timer), preset);
  render(chip, size_t(start));
  chip.write_register(0x04, uint8_t(timer == 0 ? 0x21 : 0x42));
  for (long n = start + 1; n < start + 5000; ++n) {
    render(chip, 1);
    if (chip.read_status() & (timer == 0 ? 0x40 : 0x20)) return n - 1;
  }
  return -1;
}

TEST(Opl2Timers, FirstPeriodIsShortByWhereThePrescalerStands) {
  // The start loads the preset in its own cycle; the prescaler runs freely (timer 1 ticks at
  // cycles 0 mod 4, timer 2 at 0 mod 16), so the first period is short by start mod 4 or 16.
  struct Row {
    int timer;
    uint8_t preset;
    long start, overflow;
  };
  const Row rows[] = {
      {0, 0xFC, 100, 116}, {0, 0xFC, 101, 116}, {0, 0xFC, 103, 116}, {0, 0xFC, 104, 120},
      {0, 0xFF, 5, 8},     {1, 0xFF, 160, 176}, {1, 0xFF, 161, 176}, {1, 0xFE, 175, 192},
  };
  for (const Row& row : rows)
    EXPECT_EQ(first_overflow(row.timer, row.preset, row.start), row.overflow)
        << "timer " << row.timer + 1 << ", preset " << int(row.preset) << ", start " << row.start;
}

// The cycles in which channel 3's carrier (instant attack, fast release) is keyed, over
// `length` samples, while `script` writes at its indexes.
struct Write {
  long at;
  uint8_t reg, value;
};
std::vector<long> keyed_cycles(const std::vector<Write>& script, long length, int slot = carrier_slot(3)) {
  opl2::Chip chip;
  for (int offset : {0x0B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15})
    program_operator(chip, offset, Operator{0x21, 0x00, 0xF0, 0x0F, 0});
  std::vector<long> cycles;
  size_t next = 0;
  int before = 511;
  for (long n = 0; n < length; ++n) {
    for (; next < script.size() && script[next].at == n; ++next) chip.write_register(script[next].reg, script[next].value);
    render(chip, 1);
    // After n + 1 samples the envelope is as cycle n - 1 left it.
    if (chip.envelope_level(slot) == 0 && before != 0) cycles.push_back(n - 1);
    before = chip.envelope_level(slot);
  }
  return cycles;
}

TEST(Opl2Timers, CsmKeysOnTheStartEdgeAndEachOverflowOnly) {
  const std::vector<Write> csm_start = {{10, 0x08, 0x80}, {10, 0x02, 0xFC}, {101, 0x04, 0x01}};
  // The start keys in its own cycle; overflows every 16 samples, at cycles 0 mod 4.
  EXPECT_EQ(keyed_cycles(csm_start, 160), (std::vector<long>{101, 116, 132, 148}));
  // A redundant start, the 0x08 write itself, RST and timer 2 key nothing.
  std::vector<Write> others = csm_start;
  for (Write w : {Write{106, 0x04, 0x01}, Write{108, 0x08, 0x80}, Write{110, 0x04, 0x80}, Write{112, 0x03, 0xFF},
                  Write{112, 0x04, 0x03}})
    others.push_back(w);
  EXPECT_EQ(keyed_cycles(others, 160), (std::vector<long>{101, 116, 132, 148}));
  // Without CSM the timer keys nothing.
  EXPECT_TRUE(keyed_cycles({{10, 0x02, 0xFC}, {101, 0x04, 0x01}}, 160).empty());
  // A new preset is loaded at the next overflow: 0xF8 is 32 samples.
  std::vector<Write> represet = csm_start;
  represet.push_back({120, 0x02, 0xF8});
  EXPECT_EQ(keyed_cycles(represet, 200), (std::vector<long>{101, 116, 132, 164, 196}));
}

TEST(Opl2Timers, CsmFiresEveryDrumAndLeavesHeldSlotsAlone) {
  // In rhythm mode the pulse keys all five drums' slots.
  const std::vector<Write> rhythm = {{10, 0xBD, 0x20}, {10, 0x08, 0x80}, {10, 0x02, 0xFC}, {101, 0x04, 0x01}};
  for (int slot = 12; slot < 18; ++slot) EXPECT_EQ(keyed_cycles(rhythm, 120, slot), (std::vector<long>{101, 116})) << slot;
  // A channel held by its KEY-ON is not retriggered: it sounds as it does without CSM.
  auto held = [](bool csm) {
    opl2::Chip chip;
    single_carrier(chip, 4, Operator{0x21, 0x00, 0xF2, 0x00, 0});
    key_on(chip, 4, 0x244, 4);
    if (csm) {
      chip.write_register(0x08, 0x80);
      chip.write_register(0x02, 0xFC);
      chip.write_register(0x04, 0x01);
    }
    return render_voice(chip, 4, 400);
  };
  EXPECT_EQ(held(true), held(false));
}

}  // namespace
