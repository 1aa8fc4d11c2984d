// The ROMs, the operator's magnitude rule, the DAC rule and the noise generator, against the
// document's check values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "opl2/chip.h"
#include "opl2/tables.h"
#include "tests/opl2/chip_fixture.h"

namespace {

using opl2::tables::exponent;
using opl2::tables::logsin;

TEST(Opl2Tables, RomsFollowTheirFormulasAndCheckValues) {
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(logsin[i], std::lround(-std::log2(std::sin((i + 0.5) * M_PI / 512)) * 256)) << i;
    EXPECT_EQ(exponent[i], std::lround((std::exp2(i / 256.0) - 1) * 1024)) << i;
  }
  const int logsin_checks[][2] = {{0, 2137}, {1, 1731}, {2, 1543}, {3, 1419}, {4, 1326}, {16, 846}, {32, 598},
                                  {64, 352}, {127, 129}, {128, 127}, {192, 29}, {224, 7}, {240, 2}, {250, 0}, {255, 0}};
  for (auto [i, v] : logsin_checks) EXPECT_EQ(logsin[i], v) << i;
  const int exp_checks[][2] = {{0, 0}, {1, 3}, {2, 6}, {16, 45}, {64, 194}, {127, 420},
                               {128, 424}, {192, 698}, {250, 991}, {254, 1013}, {255, 1018}};
  for (auto [i, v] : exp_checks) EXPECT_EQ(exponent[i], v) << i;
}

TEST(Opl2Tables, MagnitudeForLogValue) {
  const int checks[][2] = {{0, 4084},    {1, 4074},   {8, 3998},   {255, 2048}, {256, 2042}, {512, 1021},
                           {1024, 255},  {2048, 15},  {2137, 12},  {3071, 1},   {3072, 0},   {4095, 0}};
  for (auto [x, mag] : checks) EXPECT_EQ(opl2::tables::magnitude[x], mag) << x;
}

TEST(Opl2Tables, SineWaveformValuesAtPhaseAndAttenuation) {
  const auto& sine = opl2::tables::waveforms[0];
  auto value = [&](int phase, int att) {
    uint16_t w = sine[phase];
    uint32_t x = std::min<uint32_t>((w & 0xFFF) + 8 * att, 4095);
    int32_t mag = opl2::tables::magnitude[x];
    return (w & opl2::tables::wave_negative) ? ~mag : mag;
  };
  const int by_phase[][2] = {{0, 12}, {128, 2896}, {256, 4084}, {512, -13}, {768, -4085}};
  for (auto [phase, v] : by_phase) EXPECT_EQ(value(phase, 0), v) << phase;
  const int by_att[][2] = {{0, 4084},  {1, 3998}, {2, 3912}, {8, 3434}, {16, 2888}, {32, 2042},
                           {64, 1021}, {128, 255}, {256, 15}, {383, 1}, {384, 0},   {511, 0}};
  for (auto [att, v] : by_att) EXPECT_EQ(value(256, att), v) << att;
}

TEST(Opl2Tables, DacKeepsTenSignificantBits) {
  const int32_t checks[][2] = {{0, 0},         {-1, -1},       {511, 511},     {512, 512},     {513, 512},
                               {-512, -512},   {-513, -514},   {1023, 1022},   {1025, 1024},   {4084, 4080},
                               {-4085, -4088}, {8168, 8160},   {16383, 16352}, {16385, 16384}, {32767, 32704},
                               {40000, 32704}, {-32768, -32768}, {-40000, -32768}};
  for (auto [sum, out] : checks) EXPECT_EQ(opl2::dac_output(sum), out) << sum;

  // The block form, on runs long enough for its wide path and with a tail beside it.
  std::vector<int32_t> sums;
  for (auto [sum, out] : checks) sums.push_back(sum);
  for (int32_t sum = -70001; sum <= 70001; sum += 13) sums.push_back(sum);
  sums.insert(sums.end(), {INT32_MIN, INT32_MAX, -32769, 32768, 3});
  std::vector<int16_t> block(sums.size());
  opl2::dac_output(sums.data(), sums.size(), block.data());
  for (size_t i = 0; i < std::size(checks); ++i) EXPECT_EQ(block[i], checks[i][1]) << checks[i][0];
  for (size_t i = 0; i < sums.size(); ++i) ASSERT_EQ(block[i], opl2::dac_output(sums[i])) << sums[i];
}

TEST(Opl2Tables, NoiseSequenceAndPeriod) {
  const char* expected = "0000000000000000000000100000000100000000100001000100000000100001";
  uint32_t noise = 1;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(char('0' + ((noise >> 22) & 1)), expected[i]) << i;
    noise = opl2::next_noise(noise);
  }
  // A maximal 23-bit sequence: back to the start after 2^23 - 1 steps, not before.
  noise = 1;
  uint32_t steps = 0;
  do {
    noise = opl2::next_noise(noise);
    ++steps;
  } while (noise != 1 && steps < (1u << 23));
  EXPECT_EQ(steps, (1u << 23) - 1);
  EXPECT_EQ(opl2::next_noise(0), 1u);  // an empty register fills with 1s
}

}  // namespace
