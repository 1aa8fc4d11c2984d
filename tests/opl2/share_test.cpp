// Sharing one chip's work among chips that compute some channels each: their sums add up to the
// whole chip's, sample for sample, even when the writes they are told cannot matter land early.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "opl2/chip.h"
#include "tests/opl2/random_stream.h"

namespace {

using opl2_test::TimedWrite;

// Plays the stream on a chip; a write that the chip says cannot change its output lands at
// once instead of at its sample when `early` is set, as the render's threads do it.
std::vector<int32_t> sums_of(opl2::Chip& chip, const std::vector<TimedWrite>& stream, uint64_t length, bool early) {
  std::vector<int32_t> sums(length);
  uint64_t at = 0;
  for (const TimedWrite& w : stream) {
    if (!early || chip.computes_register(w.reg)) {
      chip.generate_sums(sums.data() + at, w.sample - at);
      at = w.sample;
    }
    chip.write_register(w.reg, w.value);
  }
  chip.generate_sums(sums.data() + at, length - at);
  return sums;
}

TEST(ChipShares, ThreeSharesAddUpToTheWholeChip) {
  const uint16_t shares[3] = {0x007, 0x038, 0x1C0};
  for (bool quirks : {true, false}) {
    for (bool timers : {false, true}) {
      SCOPED_TRACE(testing::Message() << "quirks " << quirks << ", timers " << timers);
      std::vector<TimedWrite> stream = opl2_test::random_stream(timers ? 77 : 1234, 3000, timers);
      uint64_t length = stream.back().sample + 500;
      opl2::Quirks q{quirks, quirks};

      opl2::Chip whole(q);
      std::vector<int32_t> expected = sums_of(whole, stream, length, false);
      // generate is generate_sums through the DAC.
      opl2::Chip plain(q);
      std::vector<int16_t> samples(length);
      uint64_t at = 0;
      for (const TimedWrite& w : stream) {
        plain.generate(samples.data() + at, w.sample - at);
        at = w.sample;
        plain.write_register(w.reg, w.value);
      }
      plain.generate(samples.data() + at, length - at);
      uint64_t audible = 0;
      for (uint64_t i = 0; i < length; ++i) {
        ASSERT_EQ(samples[i], opl2::dac_output(expected[i])) << "sample " << i;
        audible += samples[i] != 0;
      }
      ASSERT_GT(audible, length / 4);

      std::vector<int32_t> total(length, 0);
      for (uint16_t channels : shares) {
        opl2::Chip part(q);
        part.compute_only(channels);
        std::vector<int32_t> sums = sums_of(part, stream, length, true);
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
}

TEST(ChipShares, RegistersAreOwnedByTheirChannels) {
  opl2::Chip first;
  first.compute_only(0x001);  // channel 0: slots 0 and 3
  opl2::Chip drums;
  drums.compute_only(0x040);  // channel 6 brings 7 and 8 with it
  struct Case {
    uint8_t reg;
    bool first, drums;
  };
  const Case cases[] = {
      {0x01, true, true},  {0x04, true, true},  {0x08, true, true},  {0xBD, true, true},
      {0x20, true, false}, {0x43, true, false}, {0x45, false, false}, {0x68, false, false}, {0x8B, false, false},
      {0x90, false, true}, {0xF5, false, true}, {0x86, false, false}, {0x96, false, false},
      {0xA2, false, false}, {0xA0, true, false}, {0xB8, false, true}, {0xC6, false, true},  {0xA9, true, false},
      {0xBE, true, false}, {0xAC, false, false}, {0xD0, false, false}, {0xE0, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first.computes_register(c.reg), c.first) << std::hex << int(c.reg);
    EXPECT_EQ(drums.computes_register(c.reg), c.drums) << std::hex << int(c.reg);
  }
}

}  // namespace
