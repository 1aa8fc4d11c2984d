// The register-log player: where writes land at the chip's rate for each time base and clock,
// a burst paced like a bus, the same samples as a chip fed by hand, loops and their fade, the
// tail, two chips, the limit.
#include "formats/log_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "formats/imf.h"
#include "formats/vgm.h"
#include "tests/formats/log_bytes.h"

namespace {

using formats::LogPlayer;
using formats::LogWrite;
using formats::RegisterLog;

TEST(ChipSampleAt, FirstChipSampleAtOrAfterTheTickForEachTimeBaseAndClock) {
  struct Case {
    uint64_t tick;
    uint32_t rate, clock;
    uint64_t sample;
  };
  const Case cases[] = {
      {0, 44100, 3579545, 0},
      {1, 44100, 3579545, 2},        // 1.127 samples
      {44100, 44100, 3579545, 49716},  // 49715.9
      {441, 44100, 3579545, 498},    // 497.159
      {1, 1000, 3579545, 50},        // 49.716
      {1, 560, 3579545, 89},         // 88.78
      {1, 700, 3579545, 72},         // 71.02
      {44100, 44100, 3600000, 50000},  // exactly: no rounding up
      {uint64_t(1) << 40, 44100, 3579545, 1239528643754ull},  // ceil(2^40 * 3579545 / 3175200)
  };
  for (const Case& c : cases)
    EXPECT_EQ(formats::chip_sample_at(c.tick, c.rate, c.clock), c.sample) << c.tick << " at " << c.rate << " Hz";
}

// One voice keyed at `on` and released at `off` (VGM ticks), the log `length` ticks long.
RegisterLog note_log(uint64_t on, uint64_t off, uint64_t length, uint8_t chip = 0) {
  RegisterLog log;
  log.format = "VGM";
  log.ticks_per_second = 44100;
  log.played = {{formats::OplType::ym3812, 3579545}};
  if (chip == 1) log.played.push_back(log.played[0]);
  const uint8_t setup[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF4},
                              {0x63, 0xF4}, {0x80, 0x77}, {0x83, 0x77}, {0xA0, 0x98}};
  for (const auto& w : setup) log.writes.push_back({on, chip, w[0], w[1]});
  log.writes.push_back({on, chip, 0xB0, 0x31});
  log.writes.push_back({off, chip, 0xB0, 0x11});
  log.length_ticks = length;
  return log;
}

std::vector<int16_t> play_all(LogPlayer& player) {
  std::vector<int16_t> out;
  std::vector<int16_t> piece(1000 * size_t(player.channels()));
  while (size_t made = player.render(piece.data(), 1000))
    out.insert(out.end(), piece.begin(), piece.begin() + long(made * size_t(player.channels())));
  return out;
}

TEST(LogPlayer, GivesTheSamplesOfAChipWrittenBeforeEachWritesSample) {
  RegisterLog log = note_log(100, 3000, 4410);
  LogPlayer player(log, {});
  std::vector<int16_t> played = play_all(player);

  // The ten writes at tick 100 go out one a sample from ceil(100 * 49715.9 / 44100) = 113 on,
  // the key-off at its own sample.
  std::vector<uint64_t> at;
  for (uint64_t i = 0; i < 10; ++i) at.push_back(113 + i);
  at.push_back(formats::chip_sample_at(3000, 44100, 3579545));
  EXPECT_EQ(player.landing_samples(), at);

  // Frame n is the chip's cycle n: the chip's own first sample, its pipeline's, is left out.
  opl2::Chip chip;
  std::vector<int16_t> expected(played.size() + opl2::latency_samples);
  size_t next = 0;
  for (size_t s = 0; s < expected.size(); ++s) {
    while (next < log.writes.size() && at[next] <= s) {
      chip.write_register(log.writes[next].reg, log.writes[next].value);
      ++next;
    }
    chip.generate(&expected[s], 1);
  }
  EXPECT_EQ(next, log.writes.size());
  EXPECT_EQ(played, std::vector<int16_t>(expected.begin() + opl2::latency_samples, expected.end()));
  EXPECT_EQ(player.music_end_frame(), 4972u);  // ceil(4410 * 49715.9 / 44100)
  // After the end the chip sounds on until 100 ms are silent.
  ASSERT_GT(played.size(), 4972u);
  EXPECT_NE(std::count(played.begin(), played.end(), 0), long(played.size()));
  size_t silent = 0;
  while (silent < played.size() && played[played.size() - 1 - silent] == 0) ++silent;
  EXPECT_EQ(silent, 4972u);
}

TEST(LogPlayer, ABurstGoesOutOneWriteASampleAndLaterWritesAtTheirOwnSamples) {
  struct Case {
    const char* what;
    std::vector<uint64_t> ticks;  // in a time base of the chip's own samples
    std::vector<uint64_t> landed;
    bool two_chips;  // the writes take turns between two chips
  };
  const Case cases[] = {
      {"apart", {0, 1, 5}, {0, 1, 5}, false},
      {"a burst, then a write after it", {7, 7, 7, 7, 20}, {7, 8, 9, 10, 20}, false},
      {"a burst runs into the next writes", {0, 0, 0, 1, 2, 9, 9}, {0, 1, 2, 3, 4, 9, 10}, false},
      {"two chips share the bus", {3, 3, 3}, {3, 4, 5}, true},
  };
  for (const Case& c : cases) {
    RegisterLog log;
    log.ticks_per_second = 49716;
    log.played = {{formats::OplType::ym3812, 49716 * 72}};
    if (c.two_chips) log.played.push_back(log.played[0]);
    for (size_t i = 0; i < c.ticks.size(); ++i)
      log.writes.push_back({c.ticks[i], uint8_t(c.two_chips ? i % 2 : 0), 0x20, uint8_t(i)});
    log.length_ticks = c.ticks.back() + 1;
    EXPECT_EQ(LogPlayer(log, {}).landing_samples(), c.landed) << c.what;
  }
}

// Channel 0 as an additive sine with attack rate 15 on both slots, set up and keyed on in one
// burst; the key-off one second later.
const uint8_t instant_attack[][2] = {{0x20, 0x21}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00}, {0x60, 0xF4}, {0x63, 0xF4},
                                     {0x80, 0x77}, {0x83, 0x77}, {0xA0, 0x98}, {0xC0, 0x01}, {0xB0, 0x31}};

// The burst in one VGM sample, or in IMF records with no delay between them.
log_bytes::Bytes instant_attack_file(bool vgm) {
  log_bytes::Bytes data;
  for (const auto& w : instant_attack) {
    if (vgm) data.insert(data.end(), {0x5A, w[0], w[1]});
    else data.insert(data.end(), {w[0], w[1], 0x00, 0x00});
  }
  if (!vgm) {
    data[data.size() - 2] = 0x30, data[data.size() - 1] = 0x02;  // 560 ticks
    data.insert(data.end(), {0xB0, 0x11, 0x0A, 0x00});
    return data;
  }
  data.insert(data.end(), {0x61, 0x44, 0xAC, 0x5A, 0xB0, 0x11, 0x62, 0x66});  // 44100 samples, 1/60 s
  return log_bytes::vgm(0x151, {{0x50, 3579545}}, data);
}

TEST(LogPlayer, AKeyOnInTheSampleOfItsAttackRateSoundsAsOnAChipWrittenOneWriteASample) {
  using log_bytes::Bytes;
  const Bytes vgm = instant_attack_file(true), imf = instant_attack_file(false);
  struct Case {
    const char* what;
    const Bytes& file;
    bool is_vgm;
  };
  const Case cases[] = {{"VGM, one sample", vgm, true}, {"IMF, zero delays", imf, false}};
  for (const Case& c : cases) {
    RegisterLog log;
    std::string error;
    ASSERT_TRUE(c.is_vgm ? formats::read_vgm(c.file.data(), c.file.size(), log, error)
                         : formats::read_imf(c.file.data(), c.file.size(), 560, log, error))
        << c.what << ": " << error;
    LogPlayer player(log, {});
    std::vector<int16_t> played = play_all(player);

    // The burst by hand, one write before each of the first samples; the key-off at 1 s.
    const size_t burst = std::size(instant_attack), key_off = 49716;
    ASSERT_GT(played.size(), key_off) << c.what;
    opl2::Chip chip;
    std::vector<int16_t> expected(played.size() + opl2::latency_samples);
    for (size_t s = 0; s < expected.size(); ++s) {
      if (s < burst) chip.write_register(instant_attack[s][0], instant_attack[s][1]);
      if (s == key_off) chip.write_register(0xB0, 0x11);
      chip.generate(&expected[s], 1);
    }
    expected.erase(expected.begin(), expected.begin() + opl2::latency_samples);
    int peak = 0;
    for (int16_t sample : played) peak = std::max(peak, std::abs(int(sample)));
    EXPECT_GT(peak, 2000) << c.what;  // a slot frozen at the start of its attack stays near 0
    EXPECT_TRUE(played == expected) << c.what;
  }
}

TEST(LogPlayer, LoopsThenFadesOverTheNextPass) {
  // The loop (ticks 1000-5410) keys the note at its start.
  RegisterLog log = note_log(1000, 3000, 5410);
  log.has_loop = true;
  log.loop_tick = 1000;
  log.loop_write = 0;
  auto frames_at = [](uint64_t tick) { return formats::chip_sample_at(tick, 44100, 3579545); };

  LogPlayer twice(log, {2, 0});
  std::vector<int16_t> two = play_all(twice);
  EXPECT_EQ(two.size(), frames_at(5410 + 4410));  // no fade, no tail
  // The second pass keys the note again: sound right after the first pass ends.
  const size_t second = size_t(frames_at(5410));
  bool sounds = false;
  for (size_t i = second; i < second + 2000; ++i) sounds = sounds || two[i] != 0;
  EXPECT_TRUE(sounds);

  LogPlayer faded(log, {3, 0.05});
  std::vector<int16_t> three = play_all(faded);
  const uint64_t fade_start = frames_at(5410 + 2 * 4410);
  const uint64_t fade = 2486;  // 0.05 s at 49715.9 Hz
  EXPECT_EQ(three.size(), fade_start + fade);
  EXPECT_EQ(faded.music_end_frame(), fade_start + fade);
  // The same as the unfaded loop up to the fade, then scaled down by it.
  LogPlayer unfaded(log, {4, 0});
  std::vector<int16_t> four = play_all(unfaded);
  for (uint64_t i = 0; i < three.size(); ++i) {
    double gain = i < fade_start ? 1.0 : double(fade_start + fade - i) / double(fade);
    ASSERT_EQ(three[i], int16_t(std::nearbyint(four[i] * gain))) << i;
  }
}

TEST(LogPlayer, TwoChipsSoundLeftAndRight) {
  RegisterLog log = note_log(0, 2000, 4410, 1);  // the second chip only
  LogPlayer player(log, {});
  ASSERT_EQ(player.channels(), 2);
  std::vector<int16_t> out = play_all(player);
  bool left = false, right = false;
  for (size_t i = 0; i < out.size(); i += 2) {
    left = left || out[i] != 0;
    right = right || out[i + 1] != 0;
  }
  EXPECT_FALSE(left);
  EXPECT_TRUE(right);
}

TEST(LogPlayer, StopsAtTheLimitAndAtAnEndlessLogsOwnEnd) {
  RegisterLog log = note_log(0, 1, uint64_t(1) << 40);  // a wait of eight centuries
  formats::LogPlayOptions options;
  options.max_frames = 10000;
  LogPlayer player(log, options);
  EXPECT_EQ(play_all(player).size(), 10000u);
  EXPECT_TRUE(player.reached_limit());

  RegisterLog empty;
  empty.played = {{formats::OplType::ym3812, 3579545}};
  LogPlayer silent(empty, {});
  std::vector<int16_t> out = play_all(silent);  // nothing to play: the tail's 100 ms of silence
  EXPECT_EQ(out.size(), 4972u);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 4972);
  EXPECT_FALSE(silent.reached_limit());
}

}  // namespace
