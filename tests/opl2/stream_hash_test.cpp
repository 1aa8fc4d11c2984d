// Long pseudo-random register streams pinned by hash: every output sample, every voice's output,
// every slot's envelope level and the status register, folded at each step. The hashes were
// recorded from the plain per-sample model (opl2::ReferenceChip gives them too), so any
// shortcut that changes one value anywhere in these streams fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "opl2/chip.h"
#include "tests/opl2/stream_hash.h"

namespace {

using opl2_test::Hash;
using opl2_test::Random;

void fold_state(Hash& hash, const opl2::Chip& chip) {
  for (int v = 0; v < opl2::voice_count; ++v) hash.add(uint32_t(chip.voice_output(v)));
  for (int s = 0; s < opl2::slot_count; ++s) hash.add(uint32_t(chip.envelope_level(s)));
  hash.add(chip.read_status());
}

// What a stream stresses, beyond random writes to every register.
struct StreamKind {
  const char* name;
  uint64_t seed;
  int events;
  bool rhythm;          // toggles rhythm mode and drum keys often
  bool timers;          // runs the timers, with CSM now and then
  bool long_gaps;       // leaves room for envelopes to finish and park
  bool one_at_a_time;   // renders sample by sample, folding the state after each
};

// A register write biased toward the ones that make sound.
void random_write(opl2::Chip& chip, Random& rng, const StreamKind& kind) {
  uint32_t pick = rng.below(100);
  int slot_offset = int(rng.below(22));  // includes the holes
  int channel = int(rng.below(16));  // includes the aliases and undecoded offsets
  if (pick < 25) {
    // Key changes: on, off, retrigger, with new pitch.
    uint8_t b0 = uint8_t(rng.below(256));
    if (channel == 0xD && !kind.rhythm) b0 &= 0xDF;  // 0xBD
    if (rng.below(3) == 0) chip.write_register(uint8_t(0xA0 + channel), uint8_t(rng.below(256)));
    chip.write_register(uint8_t(0xB0 + channel), b0);
  } else if (pick < 60) {
    static const uint8_t groups[] = {0x20, 0x40, 0x60, 0x80, 0xE0};
    uint8_t value = uint8_t(rng.below(256));
    chip.write_register(uint8_t(groups[rng.below(5)] + slot_offset), value);
  } else if (pick < 68) {
    chip.write_register(uint8_t(0xC0 + channel), uint8_t(rng.below(256)));
  } else if (pick < 74) {
    chip.write_register(uint8_t(0xA0 + channel), uint8_t(rng.below(256)));
  } else if (pick < 82) {
    uint8_t bd = uint8_t(rng.below(256));
    if (!kind.rhythm) bd &= 0xDF;
    chip.write_register(0xBD, bd);
  } else if (pick < 86) {
    chip.write_register(0x01, uint8_t(rng.below(2) ? 0x20 : rng.below(256)));
  } else if (pick < 90) {
    uint8_t r08 = uint8_t(rng.below(256));
    if (!kind.timers) r08 &= 0x7F;
    chip.write_register(0x08, r08);
  } else if (pick < 96) {
    if (kind.timers) {
      uint8_t value = uint8_t(rng.below(256));
      chip.write_register(uint8_t(0x02 + rng.below(2)), value);
      chip.write_register(0x04, uint8_t(rng.below(256)));
    } else {
      chip.write_register(uint8_t(0x60 + slot_offset), uint8_t(rng.below(256)));
    }
  } else if (pick < 98) {
    bool muted = rng.below(3) == 0;
    chip.set_voice_muted(int(rng.below(opl2::voice_count)), muted);
  } else {
    // A stray write anywhere, through the ports.
    chip.write(0, uint8_t(rng.below(256)));
    chip.write(1, uint8_t(rng.below(256)));
  }
}

struct StreamResult {
  uint64_t hash;
  uint64_t samples;
  uint64_t audible;  // samples that are not 0
};

StreamResult run_stream(const StreamKind& kind) {
  opl2::Chip chip;
  Random rng{kind.seed};
  Hash hash;
  uint64_t audible = 0;
  std::vector<int16_t> out;
  for (int e = 0; e < kind.events; ++e) {
    int burst = 1 + int(rng.below(4));
    for (int w = 0; w < burst; ++w) random_write(chip, rng, kind);
    uint32_t gap_kind = rng.below(10);
    size_t gap = gap_kind < 3 ? rng.below(3)
                 : gap_kind < 7 ? 1 + rng.below(200)
                 : gap_kind < 9 ? 200 + rng.below(3000)
                                : (kind.long_gaps ? 20000 + rng.below(60000) : 3000 + rng.below(3000));
    if (kind.long_gaps && gap >= 20000 && rng.below(2) == 0) {
      // Everything released, so that the slots finish and park.
      for (int c = 0; c < 9; ++c)
        chip.write_register(uint8_t(0xB0 + c), uint8_t(chip.register_value(uint8_t(0xB0 + c)) & 0xDF));
      chip.write_register(0xBD, uint8_t(chip.register_value(0xBD) & 0xE0));
      if (rng.below(2) == 0) {
        for (int offset = 0; offset < 0x16; ++offset)
          chip.write_register(uint8_t(0x80 + offset), uint8_t(chip.register_value(uint8_t(0x80 + offset)) | 0x0C));
      }
    }
    if (kind.one_at_a_time) {
      for (size_t i = 0; i < gap; ++i) {
        int16_t sample;
        chip.generate(&sample, 1);
        hash.add(uint16_t(sample));
        audible += sample != 0;
        fold_state(hash, chip);
      }
    } else {
      out.resize(gap);
      chip.generate(out.data(), gap);
      for (int16_t s : out) {
        hash.add(uint16_t(s));
        audible += s != 0;
      }
      fold_state(hash, chip);
    }
  }
  hash.add(uint32_t(chip.samples_generated()));
  return {hash.value, chip.samples_generated(), audible};
}

struct Case {
  StreamKind kind;
  uint64_t expected;
};

const Case cases[] = {
    {{"melodic", 1, 900, false, false, false, false}, 0xa22f3f56c523e4aaull},
    {{"melodic_parking", 2, 500, false, false, true, false}, 0xbd640400fe362ba4ull},
    {{"rhythm", 3, 900, true, false, false, false}, 0x1b32a021d2e9a2ecull},
    {{"rhythm_parking", 4, 500, true, false, true, false}, 0x904ffb9ed9d54a30ull},
    {{"timers_csm", 5, 900, true, true, false, false}, 0xdf07959ec8751d99ull},
    {{"sample_by_sample", 6, 700, true, true, false, true}, 0x3525b9af59cbff1bull},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.kind.name; }

class Opl2StreamHash : public testing::TestWithParam<Case> {};

TEST_P(Opl2StreamHash, RendersAsRecorded) {
  const Case& c = GetParam();
  StreamResult got = run_stream(c.kind);
  // A stream that stays quiet would pin little.
  EXPECT_GT(got.audible, got.samples / 10) << c.kind.name << ": mostly silent";
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(got.hash));
  EXPECT_EQ(c.expected, got.hash) << c.kind.name << ": rendered " << text << " in " << got.samples << " samples, "
                                  << got.audible << " audible";
}

INSTANTIATE_TEST_SUITE_P(Streams, Opl2StreamHash, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.kind.name); });

}  // namespace
