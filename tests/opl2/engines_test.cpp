// The fast engine (opl2::Chip) against the plain per-sample model (opl2::ReferenceChip): the
// same random register streams give the same sums, voices, envelopes and status, however the
// fast engine is called, on every path the host runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "opl2/chip.h"
#include "opl2/reference.h"
#include "tests/opl2/random_stream.h"

namespace {

using opl2_test::TimedWrite;

struct Kind {
  const char* name;
  uint64_t seed;
  bool timers;        // timers and CSM in the stream
  bool mutes;         // voices muted and unmuted now and then
  size_t call;        // samples per generate call (0: up to the next write)
  uint32_t looks = 1;  // the state is compared after one call in this many (and after writes)
};

const Kind kinds[] = {
    {"melodic_and_rhythm", 11, false, false, 0},
    {"timers_and_csm", 12, true, false, 0},
    {"muted_voices", 13, false, true, 0},
    {"one_sample_per_call", 14, true, true, 1},
    {"odd_calls", 15, true, false, 37},
    // Calls with nothing in between are served from samples rendered ahead, which a look at
    // the state, a write or a mute anywhere among them must take back.
    {"one_sample_per_call_looked_at_now_and_then", 16, true, true, 1, 13},
    {"odd_calls_looked_at_now_and_then", 17, true, true, 5, 7},
};

class Opl2Engines : public testing::TestWithParam<opl2::EnginePath> {
 protected:
  void SetUp() override {
    if (!opl2::engine_path_supported(GetParam())) GTEST_SKIP() << "the host lacks this path";
  }
  // A chip on the path under test.
  opl2::Chip chip() const {
    opl2::Chip c;
    c.set_engine_path(GetParam());
    return c;
  }
};

// Plays the stream on both engines, comparing every sample and, after the calls, the state.
void expect_equal(const Kind& kind, opl2::Chip fast) {
  std::vector<TimedWrite> stream = opl2_test::random_stream(kind.seed, 1200, kind.timers);
  uint64_t length = stream.back().sample + 3000;
  opl2::ReferenceChip plain;
  opl2_test::Random rng{kind.seed};
  std::vector<int32_t> a, b;
  uint64_t at = 0, audible = 0;
  size_t next = 0;
  while (at < length) {
    for (; next < stream.size() && stream[next].sample <= at; ++next) {
      fast.write_register(stream[next].reg, stream[next].value);
      plain.write_register(stream[next].reg, stream[next].value);
      if (kind.mutes && rng.below(8) == 0) {
        int voice = int(rng.below(opl2::voice_count));
        bool muted = rng.below(2);
        fast.set_voice_muted(voice, muted);
        plain.set_voice_muted(voice, muted);
      }
    }
    uint64_t until = next < stream.size() ? stream[next].sample : length;
    uint64_t n = kind.call ? std::min<uint64_t>(kind.call, until - at) : until - at;
    a.resize(n);
    b.resize(n);
    fast.generate_sums(a.data(), n);
    plain.generate_sums(b.data(), n);
    for (uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(a[i], b[i]) << kind.name << ": sample " << at + i;
      audible += a[i] != 0;
    }
    at += n;
    if (kind.looks > 1 && rng.below(kind.looks) != 0) continue;
    ASSERT_EQ(fast.samples_generated(), plain.samples_generated()) << kind.name << ": at " << at;
    for (int v = 0; v < opl2::voice_count; ++v)
      ASSERT_EQ(fast.voice_output(v), plain.voice_output(v)) << kind.name << ": voice " << v << " at " << at;
    for (int s = 0; s < opl2::slot_count; ++s)
      ASSERT_EQ(fast.envelope_level(s), plain.envelope_level(s)) << kind.name << ": slot " << s << " at " << at;
    ASSERT_EQ(fast.read_status(), plain.read_status()) << kind.name << ": at " << at;
  }
  // A stream that stays quiet would show little.
  EXPECT_GT(audible, length / 4) << kind.name;
}

TEST_P(Opl2Engines, FastEngineGivesThePlainModelsSamples) {
  for (const Kind& kind : kinds) expect_equal(kind, chip());
}

// A caller that asks for one sample at a time (a debugger, a register viewer) gets what a caller
// asking for blocks gets, and so does one that hands the writes over with their samples.
TEST_P(Opl2Engines, OneSampleAtATimeIsTheBlockStream) {
  std::vector<TimedWrite> stream = opl2_test::random_stream(21, 1500, true);
  uint64_t length = stream.back().sample + 2000;
  opl2::Chip blocks = chip(), singles = chip(), timed = chip();
  std::vector<int32_t> a(length), b(length), c(length);
  std::vector<opl2::Chip::TimedWrite> writes;
  uint64_t at = 0;
  for (size_t next = 0; at < length;) {
    for (; next < stream.size() && stream[next].sample <= at; ++next) {
      blocks.write_register(stream[next].reg, stream[next].value);
      singles.write_register(stream[next].reg, stream[next].value);
      writes.push_back({uint32_t(stream[next].sample), stream[next].reg, stream[next].value});
    }
    uint64_t until = next < stream.size() ? stream[next].sample : length;
    blocks.generate_sums(a.data() + at, until - at);
    for (; at < until; ++at) singles.generate_sums(b.data() + at, 1);
  }
  timed.generate_sums(c.data(), length, writes.data(), writes.size());
  for (uint64_t i = 0; i < length; ++i) {
    ASSERT_EQ(b[i], a[i]) << "one at a time, sample " << i;
    ASSERT_EQ(c[i], a[i]) << "timed writes, sample " << i;
  }
}

// A modulator parked with its phase held at 0 or 512 (F-number 0) keeps a feedback history that
// cycles; a long wait must leave it where the plain model leaves it, which the next note shows.
TEST_P(Opl2Engines, HeldPhaseFeedbackHistoryMatchesAfterALongWait) {
  for (int delay = 1; delay <= 4; ++delay) {
    opl2::Chip fast = chip();
    opl2::ReferenceChip plain;
    auto write = [&](uint8_t reg, uint8_t value) {
      fast.write_register(reg, value);
      plain.write_register(reg, value);
    };
    std::vector<int32_t> a(3000), b(3000);
    auto run = [&](size_t n) {
      fast.generate_sums(a.data(), n);
      plain.generate_sums(b.data(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], b[i]) << "delay " << delay << ", sample " << i;
    };
    // MULT 8 at F-number 512, block 7 steps the phase by half a turn; AR 0 keeps both slots silent.
    write(0x20, 0x08);
    write(0x23, 0x01);
    write(0x60, 0x0F);
    write(0x63, 0x0F);
    write(0xC0, 0x0E);  // FB 7, FM
    write(0xA0, 0x00);
    write(0xB0, 0x3E);
    run(size_t(delay));
    write(0xB0, 0x00);  // key off at F-number 0: the phase holds
    run(3000);
    write(0x60, 0xF0);
    write(0x63, 0xF0);
    write(0xA0, 0x44);
    write(0xB0, 0x32);
    run(400);
    bool audible = false;
    for (size_t i = 0; i < 400; ++i) audible |= a[i] != 0;
    EXPECT_TRUE(audible) << "delay " << delay;
  }
}

// A chip whose every slot is parked runs in long blocks; the notes around such a wait, and a
// write made inside one, show whether the phases, feedback histories and noise came out right.
TEST_P(Opl2Engines, AnIdleChipMatchesThePlainModelAcrossLongWaits) {
  for (bool rhythm : {false, true}) {
    opl2::Chip fast = chip();
    opl2::ReferenceChip plain;
    auto write = [&](uint8_t reg, uint8_t value) {
      fast.write_register(reg, value);
      plain.write_register(reg, value);
    };
    uint64_t at = 0;
    std::vector<int32_t> a, b;
    auto run = [&](size_t n) {
      a.resize(n);
      b.resize(n);
      fast.generate_sums(a.data(), n);
      plain.generate_sums(b.data(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], b[i]) << "rhythm " << rhythm << ", sample " << at + i;
      at += n;
      for (int v = 0; v < opl2::voice_count; ++v) ASSERT_EQ(fast.voice_output(v), plain.voice_output(v)) << v;
    };
    auto strike = [&](bool on) {
      for (int c = 0; c < 9; ++c) {
        write(uint8_t(0xA0 + c), uint8_t(0x41 + 29 * c));
        write(uint8_t(0xB0 + c), uint8_t((on ? 0x20 : 0) | (c % 8) << 2 | 1));
      }
      if (rhythm) write(0xBD, on ? 0x7F : 0x60);
    };
    write(0xBD, rhythm ? 0x60 : 0x40);  // deep vibrato: the phases step at every vibrato position
    for (int c = 0; c < 9; ++c) {
      int mod = 8 * (c / 3) + c % 3;
      for (int op : {mod, mod + 3}) {
        write(uint8_t(0x20 + op), uint8_t(0x61 + c % 4));
        write(uint8_t(0x60 + op), 0xF4);
        write(uint8_t(0x80 + op), 0x0E);  // fast release: silent again soon after the key-off
        write(uint8_t(0xE0 + op), uint8_t(c & 3));
      }
      write(uint8_t(0xC0 + c), uint8_t((c % 8) << 1));
    }
    write(0x01, 0x20);
    strike(true);
    run(700);
    strike(false);
    for (size_t n : {3000, 5000, 1, 64, 65, 4000}) run(n);
    // A write in the middle of a long call, as a player's timed writes come.
    opl2::Chip::TimedWrite key{2500, 0xB3, 0x31};
    a.resize(6000);
    fast.generate_sums(a.data(), a.size(), &key, 1);
    b.resize(6000);
    plain.generate_sums(b.data(), 2500);
    plain.write_register(0xB3, 0x31);
    plain.generate_sums(b.data() + 2500, 3500);
    bool audible = false;
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i], b[i]) << "rhythm " << rhythm << ", timed write, sample " << i;
      audible |= a[i] != 0;
    }
    EXPECT_TRUE(audible);
    write(0xB3, 0x11);
    run(3000);
    strike(true);
    run(2000);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Opl2Engines, testing::Values(opl2::EnginePath::scalar, opl2::EnginePath::avx512),
                         [](const testing::TestParamInfo<opl2::EnginePath>& info) {
                           return info.param == opl2::EnginePath::scalar ? "scalar" : "avx512";
                         });

}  // namespace
