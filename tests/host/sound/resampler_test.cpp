// The one rate conversion: the chip's own rate passes through, other rates get the length and
// the pitch they should, and the result does not depend on how the input is split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/host/sound/resampler.h"
#include "tests/host/sound/sound_test_support.h"

namespace {

using sound::Resampler;

std::vector<int16_t> convert(Resampler& resampler, const std::vector<int16_t>& in, size_t piece) {
  std::vector<int16_t> out;
  for (size_t at = 0; at < in.size(); at += piece) {
    resampler.process(in.data() + at, std::min(piece, in.size() - at), out);
  }
  resampler.finish(out);
  return out;
}

TEST(Resampler, TheChipsOwnRateIsKeptSampleForSample) {
  Resampler resampler(sound::chip_rate_whole_hz);
  ASSERT_EQ(resampler.error(), "");
  EXPECT_TRUE(resampler.passes_through());
  std::vector<int16_t> in = {0, 1, -1, 32767, -32768, 1234, -4085, 4084};
  EXPECT_EQ(convert(resampler, in, 3), in);
}

TEST(Resampler, OutputLengthFollowsTheRateRatio) {
  // Two seconds of a 1 kHz tone: the output lasts as long, whatever the rate.
  std::vector<int16_t> in = sound_test::sine(1000, sound::chip_rate_hz, 99432, 8000);
  for (int rate : {8000, 22050, 44100, 48000, 96000}) {
    SCOPED_TRACE(rate);
    Resampler resampler(rate);
    ASSERT_EQ(resampler.error(), "");
    std::vector<int16_t> out = convert(resampler, in, 4096);
    double expected = double(in.size()) * rate / sound::chip_rate_hz;
    EXPECT_NEAR(double(out.size()), expected, 1.0);
  }
}

TEST(Resampler, ToneKeepsItsFrequencyAndLevel) {
  // A tone of known pitch comes out at the same pitch and with the same peak.
  struct Case {
    double tone_hz;
    int rate_hz;
  };
  for (Case c : {Case{440.0, 44100}, Case{1000.0, 48000}, Case{3520.0, 44100}, Case{55.0, 22050}}) {
    SCOPED_TRACE(c.tone_hz);
    std::vector<int16_t> in = sound_test::sine(c.tone_hz, sound::chip_rate_hz, 49716, 10000);
    Resampler resampler(c.rate_hz);
    std::vector<int16_t> out = convert(resampler, in, 1000);
    EXPECT_NEAR(sound_test::measured_frequency_hz(out, c.rate_hz, 500), c.tone_hz, c.tone_hz * 1e-5);
    int16_t peak = 0;
    for (size_t i = 500; i + 500 < out.size(); ++i) peak = std::max<int16_t>(peak, out[i]);
    EXPECT_NEAR(peak, 10000, 30);
  }
}

TEST(Resampler, OtherInputRatesAndTwoChannelsKeepPitchAndStayApart) {
  // A chip at 4 MHz makes 55555.6 samples a second: a tone of 440 Hz at that rate stays 440 Hz.
  const double input_hz = 4000000.0 / 72;
  std::vector<int16_t> tone = sound_test::sine(440.0, input_hz, 55556, 10000);
  std::vector<int16_t> stereo;
  for (int16_t sample : tone) stereo.insert(stereo.end(), {sample, int16_t(0)});
  Resampler mono(44100, input_hz), two(44100, input_hz, 2);
  ASSERT_EQ(two.error(), "");
  EXPECT_FALSE(Resampler(sound::chip_rate_whole_hz, input_hz).passes_through());
  std::vector<int16_t> left_alone = convert(mono, tone, 1000);
  std::vector<int16_t> both = convert(two, stereo, 2000);
  ASSERT_EQ(both.size(), 2 * left_alone.size());
  std::vector<int16_t> left, right;
  for (size_t i = 0; i < both.size(); i += 2) left.push_back(both[i]), right.push_back(both[i + 1]);
  EXPECT_EQ(left, left_alone);  // the left channel is converted as if alone
  EXPECT_EQ(std::count(right.begin(), right.end(), 0), long(right.size()));
  EXPECT_NEAR(sound_test::measured_frequency_hz(left, 44100, 500), 440.0, 440.0 * 1e-5);
}

TEST(Resampler, ToneAboveTheNewNyquistIsRemoved) {
  // 23 kHz is above 22.05 kHz: a high-quality filter leaves (almost) nothing of it.
  std::vector<int16_t> in = sound_test::sine(23000, sound::chip_rate_hz, 20000, 16000);
  Resampler resampler(44100);
  std::vector<int16_t> out = convert(resampler, in, 512);
  int peak = 0;
  for (size_t i = 500; i + 500 < out.size(); ++i) peak = std::max(peak, std::abs(int(out[i])));
  EXPECT_LT(peak, 16);
}

TEST(Resampler, OutputDoesNotDependOnHowTheInputIsSplit) {
  std::vector<int16_t> in = sound_test::sine(777, sound::chip_rate_hz, 30000, 12000);
  for (size_t i = 0; i < in.size(); i += 97) in[i] = int16_t(-in[i]);  // some roughness
  Resampler whole(44100);
  std::vector<int16_t> reference = convert(whole, in, in.size());
  for (size_t piece : {1u, 7u, 256u, 4097u}) {
    SCOPED_TRACE(piece);
    Resampler split(44100);
    EXPECT_EQ(convert(split, in, piece), reference);
  }
}

TEST(Resampler, RejectsARateThatIsNotPositive) {
  Resampler resampler(0);
  EXPECT_NE(resampler.error(), "");
  std::vector<int16_t> out;
  int16_t sample = 5;
  resampler.process(&sample, 1, out);
  resampler.finish(out);
  EXPECT_TRUE(out.empty());
}

TEST(Resampler, FloatToPcmRoundsToNearestAndClips) {
  struct Case {
    float in;
    int16_t out;
  };
  for (Case c : {Case{0.0f, 0}, Case{1.0f / 32768, 1}, Case{-1.0f / 32768, -1}, Case{0.4f / 32768, 0},
                 Case{0.6f / 32768, 1}, Case{-0.6f / 32768, -1}, Case{1.0f, 32767}, Case{1.5f, 32767},
                 Case{-1.0f, -32768}, Case{-2.0f, -32768}, Case{32766.0f / 32768, 32766}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sound::to_pcm16(c.in), c.out);
  }
}

TEST(Resampler, BlockConversionEqualsTheOneSampleForm) {
  // Beyond both rails, on and between whole numbers, ties and near ties; odd lengths leave a tail.
  std::vector<float> in;
  for (float x : {32767.5f, 32766.5f, -32767.5f, -32768.5f, 0.5f, -0.5f, 1.5f, 2.5f, 3e9f, -3e9f}) in.push_back(x / 32768);
  for (int i = -70000; i <= 70000; i += 7) in.push_back(float(i) / 65536.0f);
  for (size_t n : {in.size(), size_t(13), size_t(7)}) {
    SCOPED_TRACE(n);
    std::vector<int16_t> block(n);
    sound::to_pcm16(in.data(), n, block.data());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(block[i], sound::to_pcm16(in[i])) << in[i] * 32768;
  }
}

}  // namespace
