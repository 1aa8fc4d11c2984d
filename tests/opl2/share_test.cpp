// Timed writes, and one chip's work shared among chips that compute some channels each: the
// samples are those of making each write just before its sample and generating in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "opl2/chip.h"
#include "tests/opl2/random_stream.h"

namespace {

using opl2_test::TimedWrite;

// Each write made just before its sample, generating (sums, or samples through the DAC) in
// between.
template <class Sample = int32_t>
std::vector<Sample> one_by_one(opl2::Chip& chip, const std::vector<TimedWrite>& stream, uint64_t length) {
  std::vector<Sample> out(length);
  auto generate = [&chip](Sample* to, size_t n) {
    if constexpr (sizeof(Sample) == sizeof(int16_t))
      chip.generate(to, n);
    else
      chip.generate_sums(to, n);
  };
  uint64_t at = 0;
  for (const TimedWrite& w : stream) {
    generate(out.data() + at, w.sample - at);
    at = w.sample;
    chip.write_register(w.reg, w.value);
  }
  generate(out.data() + at, length - at);
  return out;
}

// The stream handed over as timed writes, in calls of `piece` samples.
std::vector<int32_t> timed(opl2::Chip& chip, const std::vector<TimedWrite>& stream, uint64_t length, uint64_t piece) {
  std::vector<int32_t> sums(length);
  std::vector<opl2::Chip::TimedWrite> writes;
  size_t next = 0;
  for (uint64_t start = 0; start < length; start += piece) {
    uint64_t n = std::min(piece, length - start);
    writes.clear();
    // A write at the piece's end lands after its last sample.
    for (; next < stream.size() && stream[next].sample <= start + n && (stream[next].sample < start + n || start + n == length); ++next)
      writes.push_back({uint32_t(stream[next].sample - start), stream[next].reg, stream[next].value});
    chip.generate_sums(sums.data() + start, n, writes.data(), writes.size());
  }
  return sums;
}

void expect_same_state(const opl2::Chip& a, const opl2::Chip& b) {
  for (int v = 0; v < opl2::voice_count; ++v) EXPECT_EQ(a.voice_output(v), b.voice_output(v)) << "voice " << v;
  for (int s = 0; s < opl2::slot_count; ++s) EXPECT_EQ(a.envelope_level(s), b.envelope_level(s)) << "slot " << s;
  for (int r = 0; r < 256; ++r) EXPECT_EQ(a.register_value(uint8_t(r)), b.register_value(uint8_t(r))) << "register " << r;
  EXPECT_EQ(a.read_status(), b.read_status());
  EXPECT_EQ(a.samples_generated(), b.samples_generated());
}

struct Kind {
  bool timers;
};
const Kind kinds[] = {{false}, {true}};

// A random stream of this kind, and the sums of a whole chip making its writes one by one.
struct Expected {
  std::vector<TimedWrite> stream;
  uint64_t length;
  std::vector<int32_t> sums;
  opl2::Chip chip;
};
Expected expected_for(const Kind& kind, uint64_t seed) {
  std::vector<TimedWrite> stream = opl2_test::random_stream(seed, 3000, kind.timers);
  uint64_t length = stream.back().sample + 500;
  opl2::Chip chip;
  std::vector<int32_t> sums = one_by_one(chip, stream, length);
  return {stream, length, sums, chip};
}

TEST(ChipTimedWrites, LandAsIfMadeOneByOne) {
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(testing::Message() << "timers " << kind.timers);
    auto [stream, length, expected, expected_chip] = expected_for(kind, kind.timers ? 77 : 1234);
    uint64_t audible = 0;
    for (int32_t s : expected) audible += s != 0;
    ASSERT_GT(audible, length / 4);
    for (uint64_t piece : {uint64_t(1000), uint64_t(1) << 40}) {
      opl2::Chip chip;
      std::vector<int32_t> got = timed(chip, stream, length, piece);
      for (uint64_t i = 0; i < length; ++i) ASSERT_EQ(got[i], expected[i]) << "sample " << i << ", pieces of " << piece;
      expect_same_state(chip, expected_chip);
    }
    // generate is generate_sums through the DAC.
    opl2::Chip plain;
    std::vector<int16_t> samples = one_by_one<int16_t>(plain, stream, length);
    for (uint64_t i = 0; i < length; ++i) ASSERT_EQ(samples[i], opl2::dac_output(expected[i])) << "sample " << i;
  }
}

TEST(ChipShares, ThreeSharesAddUpToTheWholeChip) {
  const uint16_t shares[3] = {0x007, 0x038, 0x1C0};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(testing::Message() << "timers " << kind.timers);
    auto [stream, length, expected, whole] = expected_for(kind, kind.timers ? 78 : 1235);
    std::vector<int32_t> total(length, 0);
    for (uint16_t channels : shares) {
      opl2::Chip part;
      part.compute_only(channels);
      std::vector<int32_t> sums = timed(part, stream, length, 8192);
      uint64_t heard = 0;
      for (uint64_t i = 0; i < length; ++i) {
        total[i] += sums[i];
        heard += sums[i] != 0;
      }
      EXPECT_GT(heard, length / 10) << "channels " << channels;
    }
    for (uint64_t i = 0; i < length; ++i) ASSERT_EQ(total[i], expected[i]) << "sample " << i;
  }
}

// Samples [from, to) with the stream's writes among them, in calls of at most 8192 samples; a
// write at `to` waits for the next call.
void timed_range(opl2::Chip& chip, const std::vector<TimedWrite>& stream, uint64_t from, uint64_t to,
                 std::vector<int32_t>& sums) {
  std::vector<opl2::Chip::TimedWrite> writes;
  for (uint64_t start = from; start < to; start += 8192) {
    uint64_t n = std::min<uint64_t>(8192, to - start);
    writes.clear();
    for (const TimedWrite& w : stream)
      if (w.sample >= start && w.sample < start + n) writes.push_back({uint32_t(w.sample - start), w.reg, w.value});
    chip.generate_sums(sums.data() + start, n, writes.data(), writes.size());
  }
}

TEST(ChipShares, ChannelSixTakesSevenAndEightOverBeforeRhythmMode) {
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(testing::Message() << "timers " << kind.timers);
    // Melodic for the first half, with rhythm mode free to come and go after.
    std::vector<TimedWrite> stream = opl2_test::random_stream(kind.timers ? 79 : 1236, 3000, kind.timers);
    const uint64_t middle = stream[stream.size() / 2].sample;
    size_t first_rhythm = stream.size();
    for (size_t i = 0; i < stream.size(); ++i) {
      if (stream[i].reg != 0xBD) continue;
      if (stream[i].sample < middle) stream[i].value &= 0xDF;
      else if (stream[i].value & 0x20 && first_rhythm == stream.size()) first_rhythm = i;
    }
    ASSERT_LT(first_rhythm, stream.size());
    const uint64_t length = stream.back().sample + 500;
    const uint64_t handover = stream[first_rhythm].sample;
    opl2::Chip whole;
    std::vector<int32_t> expected = one_by_one(whole, stream, length);

    // Channels 0-5, channel 6, channels 7-8.
    const uint16_t shares[3] = {0x03F, 0x040, 0x180};
    opl2::Chip parts[3];
    std::vector<int32_t> sums[3];
    for (int k = 0; k < 3; ++k) {
      parts[k].compute_only(shares[k]);
      sums[k].resize(length);
      timed_range(parts[k], stream, 0, handover, sums[k]);
    }
    parts[1].adopt_channels(parts[2], 0x180);
    parts[2].compute_only(0);
    for (int k = 0; k < 3; ++k) timed_range(parts[k], stream, handover, length, sums[k]);

    for (int k = 1; k < 3; ++k) {
      uint64_t heard = 0;
      for (uint64_t i = 0; i < handover; ++i) heard += sums[k][i] != 0;
      EXPECT_GT(heard, handover / 20) << "channels " << shares[k];
    }
    for (uint64_t i = handover; i < length; ++i) ASSERT_EQ(sums[2][i], 0) << "sample " << i;
    for (uint64_t i = 0; i < length; ++i)
      ASSERT_EQ(sums[0][i] + sums[1][i] + sums[2][i], expected[i]) << "sample " << i << ", handover at " << handover;
  }
}

}  // namespace
