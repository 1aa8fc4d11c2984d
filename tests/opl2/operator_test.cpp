// One operator and one channel, from register writes to samples: waveforms, frequency, total and
// key-scale level, feedback and both connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/opl2/chip_fixture.h"

namespace {

using namespace opl2_test;

// Channel 3 carrier alone at F-number 512, block 1: the phase advances by exactly one step per
// sample, so sample n (n >= 1 after a key-on at sample 0) shows the waveform at phase n.
std::vector<int32_t> phase_sweep(int waveform, size_t n) {
  opl2::Chip chip;
  Operator carrier;
  carrier.waveform = uint8_t(waveform);
  single_carrier(chip, 3, carrier);
  key_on(chip, 3, 512, 1);
  return render_voice_from_start(chip, 3, n);
}

TEST(Opl2Operator, EachWaveformHasItsShape) {
  for (int ws = 0; ws < 4; ++ws) {
    std::vector<int32_t> v = phase_sweep(ws, 2100);
    for (uint32_t n = 1; n < v.size(); ++n) {
      uint32_t phase = n & 1023;
      int32_t sine = reference_sine(phase);
      int32_t expected = sine;
      if (ws == 1) expected = (phase & 512) ? 0 : sine;
      if (ws == 2) expected = reference_sine(phase & 511);
      if (ws == 3) expected = (phase & 256) ? 0 : reference_sine(phase & 255);
      ASSERT_EQ(v[n], expected) << "waveform " << ws << " phase " << phase;
    }
  }
  std::vector<int32_t> sine = phase_sweep(0, 1024);
  EXPECT_EQ(sine[128], 2896);
  EXPECT_EQ(sine[256], 4084);
  EXPECT_EQ(sine[512], -13);
  EXPECT_EQ(sine[768], -4085);
}

TEST(Opl2Operator, WaveformSelectNeedsWse) {
  auto waveform_after = [](bool wse_before, bool wse_after) {
    opl2::Chip chip;
    Operator carrier;
    single_carrier(chip, 3, carrier);
    chip.write_register(0x01, wse_before ? 0x20 : 0x00);
    chip.write_register(0xE0 + carrier_offset(3), 0x01);  // half sine
    chip.write_register(0x01, wse_after ? 0x20 : 0x00);
    key_on(chip, 3, 512, 1);
    std::vector<int32_t> v = render_voice(chip, 3, 1024);
    return v[768] == 0 ? 1 : 0;  // the half sine is silent in its negative half
  };
  EXPECT_EQ(waveform_after(false, false), 0);  // ignored: still the sine
  EXPECT_EQ(waveform_after(true, true), 1);
  EXPECT_EQ(waveform_after(true, false), 1);  // clearing WSE keeps the stored waveform
}

TEST(Opl2Operator, FrequencyFromFnumBlockAndMultiple) {
  struct Case {
    uint32_t fnum, block, mult, inc;
    double hz;
  };
  const Case cases[] = {{0x244, 4, 1, 4640, 439.99},  {0x159, 4, 1, 2760, 261.72}, {0x2AE, 4, 1, 5488, 520.40},
                        {0x3FF, 7, 1, 65472, 6208.42}, {0x200, 0, 0, 128, 12.138}, {0x244, 4, 15, 69600, 6599.86},
                        {0x001, 0, 1, 0, 0.0}};
  const size_t n = 1 << 17;
  const double fs = 3579545.0 / 72;
  for (const Case& c : cases) {
    opl2::Chip chip;
    Operator carrier;
    carrier.r20 = uint8_t(0x20 | c.mult);
    single_carrier(chip, 3, carrier);
    key_on(chip, 3, c.fnum, c.block);
    std::vector<int32_t> v = render_voice(chip, 3, n);
    long rising = 0;
    for (size_t i = 1; i < n; ++i) rising += v[i - 1] < 0 && v[i] >= 0;
    // Every wrap of the 19-bit accumulator is one rising zero crossing.
    long wraps = long((uint64_t(c.inc) * (n - 1)) >> 19);
    EXPECT_NEAR(rising, wraps, 1) << c.fnum << "/" << c.block << "/" << c.mult;
    EXPECT_NEAR(rising * fs / n, c.hz, 0.5) << c.fnum << "/" << c.block << "/" << c.mult;
  }
}

// The loudest value of the channel-3 carrier over enough samples to pass phase 256.
int32_t peak(uint8_t r40, uint32_t fnum, uint32_t block) {
  opl2::Chip chip;
  Operator carrier;
  carrier.r40 = r40;
  single_carrier(chip, 3, carrier);
  key_on(chip, 3, fnum, block);
  std::vector<int32_t> v = render_voice(chip, 3, 8200);
  return *std::max_element(v.begin(), v.end());
}

TEST(Opl2Operator, TotalLevelAttenuatesInFourUnitSteps) {
  const int checks[][2] = {{0, 4084}, {2, 3434}, {4, 2888}, {8, 2042}, {16, 1021}, {32, 255}, {63, 17}};
  for (auto [tl, expected] : checks) EXPECT_EQ(peak(uint8_t(tl), 0x200, 4), expected) << tl;
}

TEST(Opl2Operator, KeyScaleLevelByBlockAndFnum) {
  // D in 0.75 dB steps by top F-number nibble; code 3 (6 dB/oct) attenuates by 4D units.
  const int d_block1[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 4, 5, 6, 7, 8};
  const int d_block4[16] = {0, 0, 8, 13, 16, 19, 21, 23, 24, 26, 27, 28, 29, 30, 31, 32};
  const int d_block7[16] = {0, 24, 32, 37, 40, 43, 45, 47, 48, 50, 51, 52, 53, 54, 55, 56};
  for (int nibble = 0; nibble < 16; ++nibble) {
    uint32_t fnum = uint32_t(nibble) << 6 | 32;  // the low bits keep the phase moving
    EXPECT_EQ(peak(0xC0, fnum, 1), reference_sine(256, 4 * d_block1[nibble])) << nibble;
    EXPECT_EQ(peak(0xC0, fnum, 4), reference_sine(256, 4 * d_block4[nibble])) << nibble;
    EXPECT_EQ(peak(0xC0, fnum, 7), reference_sine(256, 4 * d_block7[nibble])) << nibble;
  }
  // The codes as numbers are not monotonic: 1 is 3 dB/oct, 2 is 1.5 dB/oct.
  EXPECT_EQ(peak(0x00, 0x3C0, 7), 4084);
  EXPECT_EQ(peak(0x40, 0x3C0, 7), reference_sine(256, 112));
  EXPECT_EQ(peak(0x80, 0x3C0, 7), reference_sine(256, 56));
  EXPECT_EQ(peak(0xC0 | 4, 0x3C0, 7), reference_sine(256, 224 + 16));  // KSL adds to TL
}

// The document's whole-chip sequences: channel c with FB, the first 16 non-zero values.
std::vector<int32_t> first_values(int channel, int fb) {
  opl2::Chip chip;
  int m = modulator_offset(channel);
  program_operator(chip, m, Operator{0x21, 0x10, 0xF0, 0x00, 0});
  program_operator(chip, m + 3, Operator{0x21, 0x00, 0xF0, 0x00, 0});
  chip.write_register(uint8_t(0xC0 + channel), uint8_t(fb << 1));
  // The operator registers of channels 0-2 land a sample after their key would.
  render(chip, 2);
  chip.write_register(uint8_t(0xA0 + channel), 0x41);
  chip.write_register(uint8_t(0xB0 + channel), 0x36);
  std::vector<int32_t> values;
  for (int32_t v : render_voice(chip, channel, 100))
    if (v != 0 && values.size() < 16) values.push_back(v);
  return values;
}

TEST(Opl2Operator, FrequencyModulationAndFeedback) {
  const std::vector<int32_t> ch3_fb0 = {2984, 4084, 2788, -13, -2701, -4021, -3667, -2089,
                                        -88, 1713, 2984, 3686, 4008, 4084, 4074, 4074};
  const std::vector<int32_t> ch3_fb5 = {2984, 3902, -389, -4063, -1915, 1268, 2700, 3066,
                                        3050, 2896, 2620, 2216, 1667, 1078, 213, -637};
  const std::vector<int32_t> ch0_fb0 = {463, 3272, 4040, 2442, -464, -3017, -4075, -3445,
                                        -1691, 363, 2110, 3272, 3860, 4074, 4074, 4030};
  const std::vector<int32_t> ch0_fb5 = {463, 3272, 3736, -834, -4085, -1505, 1690, 3016,
                                        3344, 3334, 3192, 2952, 2584, 2070, 1504, 662};
  EXPECT_EQ(first_values(3, 0), ch3_fb0);
  EXPECT_EQ(first_values(3, 5), ch3_fb5);
  for (int c : {4, 5, 6, 7, 8}) EXPECT_EQ(first_values(c, 5), ch3_fb5) << c;
  // Channels 0-2: the modulator runs one sample behind its carrier.
  for (int c : {0, 1, 2}) {
    EXPECT_EQ(first_values(c, 0), ch0_fb0) << c;
    EXPECT_EQ(first_values(c, 5), ch0_fb5) << c;
  }
}

TEST(Opl2Operator, AdditiveConnectionSumsBothOperatorsUnmodulated) {
  const Operator mod{0x22, 0x08, 0xF4, 0x22, 0};  // MULT 2, TL 8, feedback below
  const Operator car{0x21, 0x04, 0xF2, 0x13, 0};
  auto voice = [](const Operator& m, const Operator& c, uint8_t c0) {
    opl2::Chip chip;
    chip.write_register(0x01, 0x20);
    program_operator(chip, modulator_offset(4), m);
    program_operator(chip, carrier_offset(4), c);
    chip.write_register(0xC4, c0);
    key_on(chip, 4, 0x244, 4);
    return render_voice(chip, 4, 3000);
  };
  std::vector<int32_t> both = voice(mod, car, 0x07);  // FB 3, additive
  std::vector<int32_t> mod_alone = voice(mod, silent_modulator(), 0x07);
  std::vector<int32_t> car_alone = voice(silent_modulator(), car, 0x07);
  for (size_t i = 0; i < both.size(); ++i) ASSERT_EQ(both[i], mod_alone[i] + car_alone[i]) << i;
  std::vector<int32_t> fm = voice(mod, car, 0x06);
  EXPECT_NE(fm, both);
  EXPECT_NE(voice(mod, silent_modulator(), 0x01), mod_alone);  // feedback shapes the modulator
}

}  // namespace
