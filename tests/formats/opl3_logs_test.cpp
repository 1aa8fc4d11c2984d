// Logs of the YMF262 and of two YM3812s, built byte by byte, read and played: each render is the
// chips' own output when driven by hand with the same writes where the player lands them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/log_player.h"
#include "formats/register_log.h"
#include "tests/formats/log_bytes.h"

namespace {

using formats::LogPlayer;
using formats::RegisterLog;
using log_bytes::Bytes;

struct Write {
  uint8_t chip;
  uint16_t reg;
  uint8_t value;
};

// A 4-operator voice (channels 0 and 3, FM-AM) on A, and a two-operator voice of the second
// array (channel 9) on B alone, with NEW set.
const std::vector<Write> opl3_song = {
    {0, 0x105, 0x01}, {0, 0x104, 0x01},
    {0, 0x020, 0x01}, {0, 0x023, 0x02}, {0, 0x028, 0x01}, {0, 0x02B, 0x01},
    {0, 0x040, 0x18}, {0, 0x043, 0x10}, {0, 0x048, 0x14}, {0, 0x04B, 0x00},
    {0, 0x060, 0xF3}, {0, 0x063, 0xF3}, {0, 0x068, 0xF3}, {0, 0x06B, 0xF3},
    {0, 0x080, 0x45}, {0, 0x083, 0x45}, {0, 0x088, 0x45}, {0, 0x08B, 0x45},
    {0, 0x0E0, 0x05}, {0, 0x0C0, 0x1E}, {0, 0x0C3, 0x11},
    {0, 0x120, 0x01}, {0, 0x123, 0x01}, {0, 0x140, 0x20}, {0, 0x143, 0x00}, {0, 0x160, 0xF5},
    {0, 0x163, 0xF5}, {0, 0x180, 0x35}, {0, 0x183, 0x35}, {0, 0x1E3, 0x06}, {0, 0x1C0, 0x20},
    {0, 0x0A0, 0x81}, {0, 0x0B0, 0x2D}, {0, 0x1A0, 0x41}, {0, 0x1B0, 0x32},
};

// The same two-operator note on each of two YM3812s, an octave apart.
std::vector<Write> two_chip_song() {
  std::vector<Write> writes;
  for (uint8_t chip : {0, 1}) {
    for (auto [reg, value] : std::vector<std::pair<uint16_t, uint8_t>>{
             {0x20, 0x01}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF4}, {0x63, 0xF4},
             {0x80, 0x77}, {0x83, 0x77}, {0xA0, 0x98}, {0xB0, uint8_t(chip ? 0x35 : 0x31)}})
      writes.push_back({chip, reg, value});
  }
  return writes;
}

// A VGM of the writes 3 ticks apart (apart at the chip's rate too), then 2000 ticks to the end.
Bytes vgm_of(const std::vector<Write>& writes, bool opl3, bool dual) {
  Bytes data;
  for (const Write& w : writes) {
    uint8_t command = opl3 ? uint8_t(0x5E + (w.reg >> 8)) : uint8_t(0x5A);
    data.insert(data.end(), {uint8_t(command + (w.chip ? 0x50 : 0)), uint8_t(w.reg), w.value, 0x72});
  }
  data.insert(data.end(), {0x61, 0xD0, 0x07, 0x66});
  uint32_t clock = (opl3 ? 14318180u : 3579545u) | (dual ? 0x40000000u : 0u);
  return log_bytes::vgm(0x151, {{opl3 ? 0x5Cu : 0x50u, clock}}, data);
}

// A DRO 2.0 of hardware type `hardware`: the writes 1 ms apart, then 50 ms to the end; the top
// bit of a code is the second chip, or the second register array.
Bytes dro20_of(const std::vector<Write>& writes, uint8_t hardware) {
  Bytes codemap, pairs;
  for (const Write& w : writes) {
    uint8_t low = uint8_t(w.reg);
    size_t code = 0;
    while (code < codemap.size() && codemap[code] != low) ++code;
    if (code == codemap.size()) codemap.push_back(low);
    pairs.insert(pairs.end(), {uint8_t(code | ((w.chip | w.reg >> 8) << 7)), w.value, 0x7E, 0x00});
  }
  pairs.insert(pairs.end(), {0x7E, 49});
  Bytes file = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0};
  log_bytes::put32(file, 12, uint32_t(pairs.size() / 2));
  log_bytes::put32(file, 16, uint32_t(writes.size() + 50));
  file.insert(file.end(), {hardware, 0, 0, 0x7E, 0x7F, uint8_t(codemap.size())});
  return log_bytes::cat({file, codemap, pairs});
}

// A DRO 0.1 of an OPL3: 0x02 and 0x03 select the register array, each write 1 ms after the last.
Bytes dro01_opl3_of(const std::vector<Write>& writes) {
  Bytes data;
  int array = 0;
  for (const Write& w : writes) {
    if ((w.reg >> 8) != array) data.push_back(uint8_t(0x02 + (array = w.reg >> 8)));
    data.insert(data.end(), {0x04, uint8_t(w.reg), w.value, 0x00, 0x00});
  }
  data.insert(data.end(), {0x00, 49});
  Bytes file = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0, 0, 1, 0};
  log_bytes::put32(file, 12, uint32_t(writes.size() + 50));
  log_bytes::put32(file, 16, uint32_t(data.size()));
  log_bytes::put32(file, 20, 1);
  return log_bytes::cat({file, data});
}

RegisterLog read(const std::string& name, const Bytes& bytes) {
  RegisterLog log;
  std::string error;
  EXPECT_TRUE(formats::read_register_log(name, bytes.data(), bytes.size(), 0, log, error)) << error;
  EXPECT_TRUE(log.refusal.empty()) << log.refusal;
  return log;
}

std::vector<int16_t> play(LogPlayer& player, size_t frames) {
  std::vector<int16_t> out(frames * size_t(player.channels()));
  size_t made = 0;
  while (made < frames) {
    size_t n = player.render(out.data() + made * size_t(player.channels()), std::min<size_t>(frames - made, 777));
    if (n == 0) break;
    made += n;
  }
  out.resize(made * size_t(player.channels()));
  return out;
}

// Frames 0..frames of YMF262s written by hand at the player's landing samples: each side the
// sum of the chips' own words, clamped. `muted` voices are muted on every chip.
std::vector<int16_t> opl3_by_hand(const std::vector<Write>& writes, const std::vector<uint64_t>& at, size_t frames,
                                  int chips, std::vector<int> muted = {}) {
  std::vector<opl3::Chip> chip(static_cast<size_t>(chips));
  for (opl3::Chip& c : chip)
    for (int v : muted) c.set_voice_muted(v, true);
  std::vector<int16_t> out(2 * frames);
  size_t next = 0;
  for (size_t s = 0; s < frames; ++s) {
    for (; next < writes.size() && at[next] <= s; ++next) chip[writes[next].chip].write_register(writes[next].reg, writes[next].value);
    int32_t sum[2] = {};
    for (opl3::Chip& c : chip) {
      int16_t frame[2];
      c.generate(frame, 1);
      sum[0] += frame[0], sum[1] += frame[1];
    }
    out[2 * s] = opl3::output_word(sum[0]);
    out[2 * s + 1] = opl3::output_word(sum[1]);
  }
  return out;
}

TEST(Opl3Logs, VgmAndDroOfTheYmf262PlayOnItAsChipsWrittenByHand) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a.vgm", vgm_of(opl3_song, true, false)},
      {"a.dro", dro20_of(opl3_song, 2)},
      {"b.dro", dro01_opl3_of(opl3_song)},
  };
  for (const Case& c : cases) {
    RegisterLog log = read(c.name, c.bytes);
    ASSERT_TRUE(formats::plays_opl3(log)) << c.name;
    EXPECT_TRUE(formats::log_sets_new(log));
    ASSERT_EQ(log.writes.size(), opl3_song.size()) << c.name;
    LogPlayer player(log, {});
    ASSERT_EQ(player.channels(), 2);
    const std::vector<uint64_t> at = player.landing_samples();
    const size_t frames = size_t(player.music_end_frame());
    std::vector<int16_t> played = play(player, frames);
    ASSERT_EQ(played.size(), 2 * frames) << c.name;
    std::vector<int16_t> expected = opl3_by_hand(opl3_song, at, frames, 1);
    int left = 0, right = 0;
    for (size_t i = 0; i < frames; ++i) {
      ASSERT_EQ(played[2 * i], expected[2 * i]) << c.name << " frame " << i << " left";
      ASSERT_EQ(played[2 * i + 1], expected[2 * i + 1]) << c.name << " frame " << i << " right";
      left += played[2 * i] != 0, right += played[2 * i + 1] != played[2 * i];
    }
    // Both voices sound, and the sides differ: channel 9 is heard on B alone.
    EXPECT_GT(left, 1000) << c.name;
    EXPECT_GT(right, 1000) << c.name;
  }
}

TEST(Opl3Logs, AFourOperatorVoiceIsMutedByItsFirstChannel) {
  RegisterLog log = read("a.vgm", vgm_of(opl3_song, true, false));
  struct Case {
    uint32_t mask;
    std::vector<int> muted;
  } cases[] = {
      {1u << 0, {0}},   // voice 1: the 4-operator pair
      {1u << 3, {}},    // voice 4 is the pair's second channel: nothing of its own
      {1u << 9, {9}},   // voice 10: the second array's first channel
  };
  for (const Case& c : cases) {
    LogPlayer player(log, {});
    player.set_muted_voices(c.mask);
    const std::vector<uint64_t> at = player.landing_samples();
    const size_t frames = size_t(player.music_end_frame());
    EXPECT_EQ(play(player, frames), opl3_by_hand(opl3_song, at, frames, 1, c.muted)) << c.mask;
  }
}

TEST(Opl3Logs, TwoYmf262sMixIntoTheSameTwoSides) {
  std::vector<Write> writes = opl3_song;
  for (const Write& w : opl3_song) writes.push_back({1, w.reg, uint8_t(w.reg == 0x0B0 ? 0x31 : w.value)});
  RegisterLog log = read("d.vgm", vgm_of(writes, true, true));
  ASSERT_EQ(log.played.size(), 2u);
  LogPlayer player(log, {});
  const std::vector<uint64_t> at = player.landing_samples();
  const size_t frames = size_t(player.music_end_frame());
  EXPECT_EQ(play(player, frames), opl3_by_hand(writes, at, frames, 2));
}

TEST(Opl3Logs, TwoYm3812sOfAVgmOrADualDroSoundLeftAndRight) {
  const std::vector<Write> writes = two_chip_song();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"two.vgm", vgm_of(writes, false, true)},
      {"two.dro", dro20_of(writes, 1)},
  };
  for (const Case& c : cases) {
    RegisterLog log = read(c.name, c.bytes);
    ASSERT_EQ(log.played.size(), 2u) << c.name;
    EXPECT_FALSE(formats::plays_opl3(log));
    LogPlayer player(log, {});
    ASSERT_EQ(player.channels(), 2);
    const std::vector<uint64_t> at = player.landing_samples();
    const size_t frames = size_t(player.music_end_frame());
    std::vector<int16_t> played = play(player, frames);
    // Frame n is each chip's cycle n: their pipeline's first sample is left out.
    opl2::Chip chips[2];
    size_t next = 0;
    for (size_t s = 0; s < frames + opl2::latency_samples; ++s) {
      for (; next < writes.size() && at[next] <= s; ++next) chips[writes[next].chip].write_register(uint8_t(writes[next].reg), writes[next].value);
      for (int k = 0; k < 2; ++k) {
        int16_t sample;
        chips[k].generate(&sample, 1);
        if (s >= opl2::latency_samples) {
          ASSERT_EQ(played[2 * (s - opl2::latency_samples) + size_t(k)], sample) << c.name << " frame " << s << " chip " << k;
        }
      }
    }
    int differ = 0;
    for (size_t i = 0; i < frames; ++i) differ += played[2 * i] != played[2 * i + 1];
    EXPECT_GT(differ, 1000) << c.name;  // an octave apart
  }
}

}  // namespace
