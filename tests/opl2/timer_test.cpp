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
