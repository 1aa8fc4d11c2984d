// The envelope generator: attack and release times per rate, the attack curve, sustain, EG
// type, key scaling of rates, key-on restart and the silence rule.
#include <gtest/gtest.h>

#include <vector>

#include "tests/opl2/chip_fixture.h"

namespace {

using namespace opl2_test;

constexpr int slot = carrier_slot(3);

// Channel 3's carrier with the given registers, keyed in cycle 2: the first cycle of an EG
// counter pair (H = 0) whose counter is 0, where the chip's rate tables are measured from.
opl2::Chip keyed_carrier(uint8_t r20, uint8_t r60, uint8_t r80, uint32_t fnum = 0x100, uint32_t block = 0) {
  opl2::Chip chip;
  single_carrier(chip, 3, Operator{r20, 0x00, r60, r80, 0});
  render(chip, 2);
  key_on(chip, 3, fnum, block);
  return chip;
}

// Samples until the envelope shows `level` (the level the operator uses in that sample). The
// chip's output runs latency_samples behind its writes.
long samples_until(opl2::Chip& chip, int level, long limit) {
  long n = 0;
  int16_t sample;
  while (chip.envelope_level(slot) != level && n < limit) {
    chip.generate(&sample, 1);
    ++n;
  }
  return n - long(opl2::latency_samples);
}

TEST(Opl2Envelope, AttackAndReleaseTimesPerRate) {
  struct Row {
    int rate;
    long attack, release;
  };
  const Row rows[] = {{1, 141314, 2062337}, {2, 70658, 1031169}, {3, 35330, 515585}, {4, 17666, 257793},
                      {5, 8834, 128897},    {6, 4418, 64449},    {7, 2210, 32225},   {8, 1106, 16113},
                      {9, 554, 8057},       {10, 278, 4029},     {11, 140, 2015},    {12, 70, 1009},
                      {13, 36, 506},        {14, 20, 254},       {15, 1, 128}};
  for (const Row& row : rows) {
    opl2::Chip chip = keyed_carrier(0x20, uint8_t(row.rate << 4), uint8_t(row.rate));
    long attack = samples_until(chip, 0, 200000);
    EXPECT_EQ(attack, row.attack) << "rate " << row.rate;
    // The release starts in the first sample of a counter pair (H = 0), as the attack did.
    if (chip.samples_generated() % 2) render(chip, 1);
    key_off(chip, 3);
    long release = samples_until(chip, 511, 3000000);
    // Slow rates step on a schedule of the chip-wide counter: the count depends on its phase
    // when the release starts, by up to one step period (2^(13 - rate) samples).
    long tolerance = row.rate >= 12 ? 0 : 1L << (13 - row.rate);
    EXPECT_NEAR(release, row.release, tolerance) << "rate " << row.rate;
  }
}

TEST(Opl2Envelope, KeyScaledRates) {
  // Effective rate 4R + k; with KSR = 1, k = 2 * block + F-number bit 9.
  struct Row {
    int effective;
    long attack;
  };
  const Row rows[] = {{43, 158}, {49, 57}, {54, 24}, {59, 11}};
  for (const Row& row : rows) {
    int r = row.effective / 4, k = row.effective % 4;
    opl2::Chip chip = keyed_carrier(0x30, uint8_t(r << 4), uint8_t(r), uint32_t(k & 1) << 9, uint32_t(k >> 1));
    EXPECT_EQ(samples_until(chip, 0, 100000), row.attack) << row.effective;
  }
  // KSR = 0 takes only block >> 1: block 7 adds 3 to the rate (44 -> 47 at AR 11).
  opl2::Chip weak = keyed_carrier(0x20, 0xB0, 0x00, 0x000, 7);
  opl2::Chip rate47 = keyed_carrier(0x30, 0xB0, 0x00, 0x200, 1);  // 2 * 1 + 1 = 3
  EXPECT_EQ(samples_until(weak, 0, 10000), samples_until(rate47, 0, 10000));
  // NTS picks F-number bit 8 instead of bit 9.
  opl2::Chip nts = keyed_carrier(0x30, 0xA0, 0x00, 0x100, 1);
  nts.write_register(0x08, 0x40);
  nts.write_register(0x6B, 0xA0);  // rates are taken with the new NTS
  opl2::Chip rate43 = keyed_carrier(0x30, 0xA0, 0x00, 0x200, 1);
  EXPECT_EQ(samples_until(nts, 0, 100000), 158);
  EXPECT_EQ(samples_until(rate43, 0, 100000), 158);
}

TEST(Opl2Envelope, AttackCurvesByStepSize) {
  auto levels = [](uint8_t ar) {
    opl2::Chip chip = keyed_carrier(0x20, ar, 0x00);
    std::vector<int> seen = {chip.envelope_level(slot)};
    int16_t sample;
    while (seen.back() != 0 && seen.size() < 200) {
      chip.generate(&sample, 1);
      if (chip.envelope_level(slot) != seen.back()) seen.push_back(chip.envelope_level(slot));
    }
    return seen;
  };
  // Rate 52 steps by 1 (1/8 of the distance), rate 56 by 2 (1/4).
  EXPECT_EQ(levels(0xD0), (std::vector<int>{511, 447, 391, 342, 299, 261, 228, 199, 174, 152, 132, 115,
                                            100, 87, 76, 66, 57, 49, 42, 36, 31, 27, 23, 20, 17, 14,
                                            12, 10, 8, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(levels(0xE0), (std::vector<int>{511, 383, 287, 215, 161, 120, 89, 66, 49, 36, 26, 19, 14, 10, 7,
                                            5, 3, 2, 1, 0}));
}

TEST(Opl2Envelope, DecayStopsAtSustainLevelOrRunsOnWhenPercussive) {
  for (int sl = 0; sl < 16; ++sl) {
    opl2::Chip chip = keyed_carrier(0x20, 0xFC, uint8_t(sl << 4 | 0x0C));
    render(chip, 3000);
    EXPECT_EQ(chip.envelope_level(slot), sl == 15 ? 496 : 16 * sl) << sl;  // -3 dB per step, 15 is -93 dB
  }
  // EGT = 0: after the sustain level the release rate goes on while the key is held.
  opl2::Chip percussive = keyed_carrier(0x00, 0xFC, 0x3C);
  render(percussive, 200);
  EXPECT_GT(percussive.envelope_level(slot), 48);
  render(percussive, 2000);
  EXPECT_EQ(percussive.envelope_level(slot), 511);
  // EGT changed during sustain takes effect at once.
  opl2::Chip held = keyed_carrier(0x20, 0xFC, 0x3C);
  render(held, 500);
  EXPECT_EQ(held.envelope_level(slot), 48);
  held.write_register(0x20 + carrier_offset(3), 0x01);
  render(held, 100);
  EXPECT_GT(held.envelope_level(slot), 48);
}

TEST(Opl2Envelope, KeyOnRestartsOnlyFromRelease) {
  opl2::Chip chip = keyed_carrier(0x20, 0xA4, 0x05);
  render(chip, 1000);
  ASSERT_EQ(chip.envelope_level(slot), 0);
  key_off(chip, 3);
  render(chip, 1000);
  int released = chip.envelope_level(slot);
  ASSERT_GT(released, 0);
  ASSERT_LT(released, 504);
  // The attack starts from where the release had got to, not from silence.
  key_on(chip, 3, 0x100, 0);
  render(chip, 1);
  EXPECT_EQ(chip.envelope_level(slot), released);
  render(chip, 20);
  EXPECT_LT(chip.envelope_level(slot), released);
  // A key-on write while the key is held does not retrigger.
  opl2::Chip held = keyed_carrier(0x20, 0xF4, 0x25);
  render(held, 2000);
  int level = held.envelope_level(slot);
  key_on(held, 3, 0x100, 0);
  render(held, 1);
  EXPECT_GE(held.envelope_level(slot), level);
}

TEST(Opl2Envelope, SilentSlotsAreForcedToFullAttenuationAndMuted) {
  // At 504 a releasing slot jumps to 511 and adds nothing, even in the sine's negative half.
  opl2::Chip chip = keyed_carrier(0x20, 0xF0, 0x0F);
  render(chip, 10);
  key_off(chip, 3);
  std::vector<int32_t> v = render_voice(chip, 3, 2000);
  EXPECT_EQ(chip.envelope_level(slot), 511);
  for (size_t i = 200; i < v.size(); ++i) ASSERT_EQ(v[i], 0) << i;
  // Attack rate 0 holds a keyed slot at 511 in attack: it is not muted, so it shows -1 in the
  // negative half of the sine.
  opl2::Chip stuck = keyed_carrier(0x21, 0x00, 0x00, 512, 1);
  std::vector<int32_t> s = render_voice(stuck, 3, 1100);
  EXPECT_EQ(stuck.envelope_level(slot), 511);
  // Sample n comes from cycle n + 1 (latency), phase n - 1 after the key-on in cycle 2.
  for (size_t n = 2; n < s.size(); ++n) ASSERT_EQ(s[n], ((n - 1) & 512) ? -1 : 0) << n;
}

}  // namespace
