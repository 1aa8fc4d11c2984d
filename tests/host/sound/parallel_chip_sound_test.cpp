// The render's threads produce the samples of the one-thread chain: the same stream through
// ChipSound and through ParallelChipSound (no threads of its own, one chip thread, or three,
// four or five sharing the channels) gives the same output, the same status reads and the same
// tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/host/devices.h"
#include "platform/host/sound/chip_sound.h"
#include "platform/host/sound/parallel_chip_sound.h"
#include "tests/host/sound/sound_test_support.h"
#include "tests/opl2/random_stream.h"

namespace {

using sound_test::CollectingOutput;

struct Played {
  std::vector<int16_t> samples;
  std::vector<uint8_t> statuses;
  uint64_t tail = 0;
};

// The stream as the virtual PC hands it over: each write at the osc where its sample starts, the
// clock run on between bursts, and a status read before every burst.
template <class Sound>
Played play(Sound& sound, CollectingOutput& out, const std::vector<opl2_test::TimedWrite>& stream) {
  Played played;
  uint64_t last = 0;
  for (const opl2_test::TimedWrite& w : stream) {
    uint64_t osc = w.sample * host::osc_per_opl_sample;
    if (w.sample != last) {
      played.statuses.push_back(sound.read_status(osc));
      sound.sink().run_until(osc);
      last = w.sample;
    }
    sound.sink().write(osc, w.reg, w.value);
  }
  played.tail = sound.finish((last + 100) * host::osc_per_opl_sample);
  played.samples = out.samples;
  return played;
}

// Rhythm mode held off for the first half of a stream, so that five chips run channel 6 apart
// from 7-8 for a while before channel 6's chip takes them over.
void melodic_first_half(std::vector<opl2_test::TimedWrite>& stream) {
  const uint64_t middle = stream[stream.size() / 2].sample;
  for (opl2_test::TimedWrite& w : stream)
    if (w.reg == 0xBD && w.sample < middle) w.value &= 0xDF;
}

TEST(ParallelChipSound, EqualsTheOneThreadChainSampleForSample) {
  for (bool timers : {false, true}) {
    // Long enough for many chunks; the timers make status reads wait for the chips.
    std::vector<opl2_test::TimedWrite> stream = opl2_test::random_stream(timers ? 5 : 6, timers ? 800 : 2000, timers);
    melodic_first_half(stream);
    // The song ends with every key released, so that the tail ends on silence.
    uint64_t end = stream.back().sample + 1;
    for (uint8_t c = 0; c < 9; ++c) stream.push_back({end, uint8_t(0xB0 + c), 0});
    stream.push_back({end, 0xBD, 0});

    CollectingOutput one_out(sound::chip_rate_whole_hz, 1);
    sound::ChipSound one(one_out);
    Played expected = play(one, one_out, stream);
    ASSERT_GT(expected.samples.size(), 100000u);

    for (int threads : {0, 1, 3, 4, 5}) {
      SCOPED_TRACE(testing::Message() << "timers " << timers << ", chip threads " << threads);
      CollectingOutput out(sound::chip_rate_whole_hz, 1);
      sound::ParallelChipSound parallel(out, threads);
      Played got = play(parallel, out, stream);
      EXPECT_EQ(got.statuses, expected.statuses);
      EXPECT_EQ(got.tail, expected.tail);
      ASSERT_EQ(got.samples.size(), expected.samples.size());
      for (size_t i = 0; i < got.samples.size(); ++i) ASSERT_EQ(got.samples[i], expected.samples[i]) << "sample " << i;
    }
  }
}

// Muted channels and a level reach the render's threads as they reach the one-thread chain;
// muting every channel silences the drums of rhythm mode too.
TEST(ParallelChipSound, MutesAndLevelsAsTheOneThreadChainDoes) {
  std::vector<opl2_test::TimedWrite> stream = opl2_test::random_stream(7, 1500, false);
  melodic_first_half(stream);
  uint64_t end = stream.back().sample + 1;
  for (uint8_t c = 0; c < 9; ++c) stream.push_back({end, uint8_t(0xB0 + c), 0});
  stream.push_back({end, 0xBD, 0});
  const sound::Level level{0.7, end / 2, end / 4};

  for (uint16_t muted : {uint16_t(0x084), uint16_t(0x1FF)}) {
    CollectingOutput one_out(sound::chip_rate_whole_hz, 1);
    sound::ChipSound one(one_out);
    one.set_muted_channels(muted);
    one.set_level(level);
    Played expected = play(one, one_out, stream);
    bool silent = std::all_of(expected.samples.begin(), expected.samples.end(), [](int16_t v) { return v == 0; });
    EXPECT_EQ(silent, muted == 0x1FF);

    for (int threads : {0, 3, 4, 5}) {
      SCOPED_TRACE(testing::Message() << "muted " << muted << ", chip threads " << threads);
      CollectingOutput out(sound::chip_rate_whole_hz, 1);
      sound::ParallelChipSound parallel(out, threads);
      parallel.set_muted_channels(muted);
      parallel.set_level(level);
      Played got = play(parallel, out, stream);
      EXPECT_EQ(got.samples, expected.samples);
    }
  }
}

}  // namespace
