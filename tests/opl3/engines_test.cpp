// The fast engine (opl3::Chip) against the plain per-sample model (opl3::ReferenceChip): the
// same random register streams give the same four outputs, voices, envelopes and status,
// however the fast engine is called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "opl3/chip.h"
#include "opl3/reference.h"
#include "tests/opl3/random_stream.h"

namespace {

using opl3_test::TimedWrite;

struct Kind {
  const char* name;
  uint64_t seed;
  opl3_test::StreamMix mix;
  bool mutes;   // voices muted and unmuted now and then
  size_t call;  // frames per generate call (0: up to the next write; 1000: random sizes)
  bool stereo = false;  // the 16-bit A and B words instead of the four sums
};

const Kind kinds[] = {
    {"everything", 31, {}, false, 0},
    {"no_rhythm", 32, {true, false, 3}, false, 0},
    {"new_often", 33, {false, true, 12}, false, 0},
    {"muted_voices", 34, {}, true, 0},
    {"one_frame_per_call", 35, {}, true, 1},
    {"odd_calls", 36, {}, false, 1000},
    {"stereo_words", 37, {}, false, 1000, true},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// Plays the stream on both engines, comparing every frame and, after each call, the state.
void expect_equal(const Kind& kind, int events) {
  std::vector<TimedWrite> stream = opl3_test::random_stream(kind.seed, events, kind.mix);
  uint64_t length = stream.back().sample + 3000;
  opl3::Chip fast;
  opl3::ReferenceChip plain;
  opl3_test::Random rng{kind.seed};
  std::vector<int32_t> a, b;
  uint64_t at = 0, audible = 0;
  size_t next = 0;
  while (at < length) {
    for (; next < stream.size() && stream[next].sample <= at; ++next) {
      fast.write_register(stream[next].reg, stream[next].value);
      plain.write_register(stream[next].reg, stream[next].value);
      if (kind.mutes && rng.below(8) == 0) {
        int voice = int(rng.below(opl3::voice_count));
        bool muted = rng.below(2);
        fast.set_voice_muted(voice, muted);
        plain.set_voice_muted(voice, muted);
      }
    }
    uint64_t until = next < stream.size() ? stream[next].sample : length;
    uint64_t n = until - at;
    if (kind.call == 1000)
      n = std::min<uint64_t>(n, 1 + rng.below(150));
    else if (kind.call)
      n = std::min<uint64_t>(n, kind.call);
    if (kind.stereo) {
      std::vector<int16_t> sa(2 * n), sb(2 * n);
      fast.generate(sa.data(), n);
      plain.generate(sb.data(), n);
      for (uint64_t i = 0; i < 2 * n; ++i) {
        ASSERT_EQ(sa[i], sb[i]) << kind.name << ": frame " << at + i / 2 << " output " << "AB"[i % 2];
        audible += sa[i] != 0 && sa[i] != -1;
      }
    } else {
      a.resize(4 * n);
      b.resize(4 * n);
      fast.generate_sums(a.data(), n);
      plain.generate_sums(b.data(), n);
      for (uint64_t i = 0; i < 4 * n; ++i) {
        ASSERT_EQ(a[i], b[i]) << kind.name << ": frame " << at + i / 4 << " output " << "ABCD"[i % 4];
        audible += a[i] != 0 && a[i] != -1;
      }
    }
    at += n;
    for (int v = 0; v < opl3::voice_count; ++v)
      ASSERT_EQ(fast.voice_output(v), plain.voice_output(v)) << kind.name << ": voice " << v << " at " << at;
    for (int s = 0; s < opl3::slot_count; ++s)
      ASSERT_EQ(fast.envelope_level(s), plain.envelope_level(s)) << kind.name << ": slot " << s << " at " << at;
    ASSERT_EQ(fast.read_status(), plain.read_status()) << kind.name << ": at " << at;
  }
  // A stream that stays quiet would show little.
  EXPECT_GT(audible, length) << kind.name;
}

class Opl3Streams : public testing::TestWithParam<Kind> {};

TEST_P(Opl3Streams, FastEngineGivesThePlainModelsOutputs) { expect_equal(GetParam(), 1500); }

INSTANTIATE_TEST_SUITE_P(Opl3Engines, Opl3Streams, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// An idle chip (every slot released, no phase moving) still adds its slots' 0 and -1 and runs
// its timers: notes with feedback on every waveform and output, released, their F-numbers
// cleared, long silences with a timer running, then notes again.
TEST(Opl3Engines, IdleChipGivesThePlainModelsOutputs) {
  opl3::Chip fast;
  opl3::ReferenceChip plain;
  opl3_test::Random rng{51};
  auto both = [&](uint16_t reg, uint8_t value) {
    fast.write_register(reg, value);
    plain.write_register(reg, value);
  };
  uint64_t at = 0, nonzero = 0;
  auto run = [&](uint64_t n) {
    std::vector<int32_t> a(4 * n), b(4 * n);
    fast.generate_sums(a.data(), n);
    plain.generate_sums(b.data(), n);
    for (uint64_t i = 0; i < 4 * n; ++i) {
      ASSERT_EQ(a[i], b[i]) << "frame " << at + i / 4 << " output " << "ABCD"[i % 4];
      nonzero += a[i] != 0;
    }
    at += n;
    ASSERT_EQ(fast.read_status(), plain.read_status()) << "at " << at;
  };
  both(0x105, 0x01);
  both(0x003, 0xC0);
  both(0x004, 0x02);  // timer 2 runs throughout
  for (int round = 0; round < 6; ++round) {
    for (int c = 0; c < opl3::channel_count; ++c) {
      uint16_t array = uint16_t(c / 9) << 8;
      int k = c % 9, m = 8 * (k / 3) + k % 3;
      for (int op : {m, m + 3}) {
        both(uint16_t(array | (0x20 + op)), 0x21);
        both(uint16_t(array | (0x40 + op)), uint8_t(rng.below(24)));
        both(uint16_t(array | (0x60 + op)), 0xF8);
        both(uint16_t(array | (0x80 + op)), 0x0F);  // quick release
        both(uint16_t(array | (0xE0 + op)), uint8_t(rng.below(8)));
      }
      both(uint16_t(array | (0xC0 + k)), uint8_t(0x10 << rng.below(4) | rng.below(16)));
      both(uint16_t(array | (0xA0 + k)), uint8_t(rng.below(256)));
      both(uint16_t(array | (0xB0 + k)), uint8_t(0x20 | rng.below(32)));
    }
    both(0x104, uint8_t(rng.below(64)));
    run(2000);
    for (int c = 0; c < opl3::channel_count; ++c) both(uint16_t((c / 9) << 8 | (0xB0 + c % 9)), 0x00);
    run(600 + rng.below(50));  // released, phases still moving
    for (int c = 0; c < opl3::channel_count; ++c) both(uint16_t((c / 9) << 8 | (0xA0 + c % 9)), 0x00);
    for (uint64_t n : {1, 2, 3, 5, 40, 3000, 7, 20000}) {
      run(n);
      both(0x004, 0x80);  // the flags again from 0: the timer must go on counting while idle
    }
  }
  EXPECT_GT(nonzero, at);
}

// Writes handed over with their frames give what writes made between calls give.
TEST(Opl3Engines, TimedWritesLandAsWritesBetweenCalls) {
  std::vector<TimedWrite> stream = opl3_test::random_stream(41, 800);
  uint64_t length = stream.back().sample + 2000;
  opl3::Chip timed, called;
  std::vector<int16_t> a(2 * length), b(2 * length);
  std::vector<opl3::Chip::TimedWrite> writes;
  for (const TimedWrite& w : stream) writes.push_back({uint32_t(w.sample), w.reg, w.value});
  timed.generate(a.data(), length, writes.data(), writes.size());
  size_t next = 0;
  for (uint64_t at = 0; at < length;) {
    for (; next < stream.size() && stream[next].sample <= at; ++next) called.write_register(stream[next].reg, stream[next].value);
    uint64_t until = next < stream.size() ? stream[next].sample : length;
    called.generate(b.data() + 2 * at, until - at);
    at = until;
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(std::count(a.begin(), a.end(), 0), std::ptrdiff_t(a.size()));
}

}  // namespace
