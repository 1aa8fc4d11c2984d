// Tremolo and vibrato: their periods and depths, and the depth bits of 0xBD.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/opl2/chip_fixture.h"

namespace {

using namespace opl2_test;

TEST(Opl2Lfo, TremoloIsA210StepTriangleOf64Samples) {
  // F-number 512 at block 5: the phase moves 16 steps per sample, so every 64-sample block
  // passes phase 256 once and its loudest value shows that block's attenuation.
  for (bool deep : {true, false}) {
    opl2::Chip chip;
    chip.write_register(0xBD, deep ? 0x80 : 0x00);
    single_carrier(chip, 3, Operator{0xA1, 0x00, 0xF0, 0x00, 0});  // AM on
    key_on(chip, 3, 512, 5);
    const int blocks = 2 * 210 + 5;
    std::vector<int32_t> v = render_voice(chip, 3, 64 * blocks);
    int deepest = 0;
    for (int k = 0; k < blocks; ++k) {
      int position = k % 210;
      int value = position <= 105 ? position : 210 - position;  // 0 up to 105 and back
      int am = deep ? value >> 2 : value >> 4;
      deepest = std::max(deepest, am);
      int32_t loudest = *std::max_element(v.begin() + 64 * k, v.begin() + 64 * (k + 1));
      ASSERT_EQ(loudest, reference_sine(256, uint32_t(am))) << "block " << k << (deep ? " deep" : " shallow");
    }
    EXPECT_EQ(deepest, deep ? 26 : 6);  // 4.875 dB and 1.125 dB
  }
}

TEST(Opl2Lfo, TremoloOnlyWhereAmIsSet) {
  opl2::Chip chip;
  chip.write_register(0xBD, 0x80);
  single_carrier(chip, 3, Operator{0x21, 0x00, 0xF0, 0x00, 0});
  key_on(chip, 3, 512, 5);
  std::vector<int32_t> v = render_voice(chip, 3, 64 * 120);
  for (int k = 0; k < 120; ++k)
    ASSERT_EQ(*std::max_element(v.begin() + 64 * k, v.begin() + 64 * (k + 1)), 4084) << k;
}

// Vibrato at F-number f equals the same note without vibrato whose F-number is rewritten to
// f + offset at every 1024-sample position.
void expect_vibrato(bool deep, const int (&offsets)[8]) {
  const uint32_t fnum = 0x3F8;  // top bits 7: the full offset
  opl2::Chip vibrato;
  opl2::Chip stepped;
  vibrato.write_register(0xBD, deep ? 0x40 : 0x00);
  single_carrier(vibrato, 3, Operator{0x61, 0x00, 0xF0, 0x00, 0});  // VIB on
  single_carrier(stepped, 3, Operator{0x21, 0x00, 0xF0, 0x00, 0});
  key_on(vibrato, 3, fnum, 4);
  for (int period = 0; period < 2; ++period) {
    for (int position = 0; position < 8; ++position) {
      key_on(stepped, 3, uint32_t(int(fnum) + offsets[position]), 4);
      if (period == 0 && position == 0) key_on(stepped, 3, fnum, 4);
      std::vector<int32_t> a = render_voice(vibrato, 3, 1024);
      std::vector<int32_t> b = render_voice(stepped, 3, 1024);
      ASSERT_EQ(a, b) << "period " << period << " position " << position;
    }
  }
}

TEST(Opl2Lfo, VibratoPositionsDepthsAndPeriod) {
  expect_vibrato(true, {0, 3, 7, 3, 0, -3, -7, -3});   // about 14 cents
  expect_vibrato(false, {0, 1, 3, 1, 0, -1, -3, -1});  // about 7 cents
}

TEST(Opl2Lfo, VibratoScalesWithTheTopFnumBits) {
  // Below F-number 256 the shallow offset is 0 and the note does not move at all.
  opl2::Chip vibrato, plain;
  single_carrier(vibrato, 3, Operator{0x61, 0x00, 0xF0, 0x00, 0});
  single_carrier(plain, 3, Operator{0x21, 0x00, 0xF0, 0x00, 0});
  key_on(vibrato, 3, 0xFF, 4);
  key_on(plain, 3, 0xFF, 4);
  EXPECT_EQ(render_voice(vibrato, 3, 8192), render_voice(plain, 3, 8192));
}

}  // namespace
