// Streams of musical notes pinned by hash: instruments with slow and fast attack, decay, sustain
// and release, keyed on and off on every channel, rendered in calls of every length so that
// envelope steps, state changes and key events fall anywhere in the engine's blocks. Every
// sample and, after each call, every voice's output, every slot's envelope level and the status
// are folded in. The hashes were recorded from the plain per-sample model (opl2::ReferenceChip
// gives them too), so a shortcut that changes one value anywhere in these streams fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "opl2/chip.h"
#include "tests/opl2/stream_hash.h"

namespace {

using opl2_test::Hash;
using opl2_test::Random;

struct NoteStream {
  const char* name;
  uint64_t seed;
  int notes;
  bool rhythm;     // drums keyed alongside channels 0-5
  bool csm;        // timer 1 running in CSM mode now and then
};

// A rate nibble that music uses: mostly moderate, now and then 0 (hold) or 15 (instant).
uint8_t musical_rate(Random& rng) {
  uint32_t pick = rng.below(20);
  if (pick == 0) return 0;
  if (pick == 1) return 15;
  return uint8_t(2 + rng.below(12));
}

constexpr uint8_t operator_offsets[18] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                          0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

void program_operator(opl2::Chip& chip, Random& rng, uint8_t offset) {
  uint32_t multiple = rng.below(16);
  uint32_t am = rng.below(4) == 0 ? 0x80 : 0;
  uint32_t vib = rng.below(4) == 0 ? 0x40 : 0;
  uint32_t sustained = rng.below(2) ? 0x20 : 0;
  uint32_t ksr = rng.below(2) ? 0x10 : 0;
  chip.write_register(uint8_t(0x20 + offset), uint8_t(multiple | am | vib | sustained | ksr));
  uint32_t ksl = rng.below(4);
  uint32_t level = rng.below(48);
  chip.write_register(uint8_t(0x40 + offset), uint8_t(ksl << 6 | level));
  uint32_t attack = musical_rate(rng);
  uint32_t decay = musical_rate(rng);
  chip.write_register(uint8_t(0x60 + offset), uint8_t(attack << 4 | decay));
  uint32_t sustain = rng.below(16);
  uint32_t release = musical_rate(rng);
  chip.write_register(uint8_t(0x80 + offset), uint8_t(sustain << 4 | release));
  chip.write_register(uint8_t(0xE0 + offset), uint8_t(rng.below(4)));
}

uint64_t run_notes(const NoteStream& kind, uint64_t& audible, uint64_t& samples) {
  opl2::Chip chip;
  Random rng{kind.seed};
  Hash hash;
  audible = 0;
  chip.write_register(0x01, 0x20);
  chip.write_register(0xBD, uint8_t(0xC0 | (kind.rhythm ? 0x20 : 0)));
  for (uint8_t offset : operator_offsets) program_operator(chip, rng, offset);
  for (int c = 0; c < 9; ++c) chip.write_register(uint8_t(0xC0 + c), uint8_t(rng.below(16)));
  std::vector<int16_t> out;
  int melodic = kind.rhythm ? 6 : 9;
  for (int n = 0; n < kind.notes; ++n) {
    uint32_t pick = rng.below(16);
    int c = int(rng.below(uint32_t(melodic)));
    uint8_t b0 = chip.register_value(uint8_t(0xB0 + c));
    if (pick < 7) {
      // A new note: key off, new pitch, key on.
      uint32_t fnum = 0x100 + rng.below(0x300);
      chip.write_register(uint8_t(0xB0 + c), uint8_t(b0 & 0xDF));
      chip.write_register(uint8_t(0xA0 + c), uint8_t(fnum));
      chip.write_register(uint8_t(0xB0 + c), uint8_t(0x20 | rng.below(8) << 2 | fnum >> 8));
    } else if (pick < 11) {
      chip.write_register(uint8_t(0xB0 + c), uint8_t(b0 & 0xDF));  // release
    } else if (pick < 12) {
      int slot = int(rng.below(18));
      program_operator(chip, rng, operator_offsets[slot]);  // a new instrument on one slot
    } else if (pick < 13) {
      chip.write_register(uint8_t(0xC0 + c), uint8_t(rng.below(16)));
    } else if (pick < 14) {
      // A bend: new pitch without a key change.
      chip.write_register(uint8_t(0xA0 + c), uint8_t(rng.below(256)));
    } else if (pick < 15) {
      if (kind.rhythm) {
        chip.write_register(0xBD, uint8_t(0xE0 | rng.below(32)));
      } else {
        uint8_t value = uint8_t(rng.below(64));
        chip.write_register(uint8_t(0x40 + operator_offsets[rng.below(18)]), value);
      }
    } else {
      if (kind.csm && rng.below(2) == 0) {
        chip.write_register(0x02, uint8_t(200 + rng.below(56)));
        chip.write_register(0x08, 0x80);
        chip.write_register(0x04, uint8_t(rng.below(2) ? 0x01 : 0x00));
      } else {
        bool muted = rng.below(4) == 0;
        chip.set_voice_muted(int(rng.below(opl2::voice_count)), muted);
      }
    }
    // The time to the next event, rendered in calls of any length.
    uint32_t gap_kind = rng.below(8);
    size_t gap = gap_kind < 2 ? rng.below(16) : gap_kind < 6 ? 16 + rng.below(800) : 800 + rng.below(12000);
    while (gap > 0) {
      size_t call = std::min<size_t>(gap, 1 + rng.below(rng.below(2) ? 9 : 150));
      out.resize(call);
      chip.generate(out.data(), call);
      for (int16_t s : out) {
        hash.add(uint16_t(s));
        audible += s != 0;
      }
      for (int v = 0; v < opl2::voice_count; ++v) hash.add(uint32_t(chip.voice_output(v)));
      for (int s = 0; s < opl2::slot_count; ++s) hash.add(uint32_t(chip.envelope_level(s)));
      hash.add(chip.read_status());
      gap -= call;
    }
  }
  samples = chip.samples_generated();
  hash.add(uint32_t(samples));
  return hash.value;
}

struct Case {
  NoteStream kind;
  uint64_t expected;
};

const Case cases[] = {
    {{"notes", 11, 1000, false, false}, 0x692ee1018bbfa10bull},
    {{"notes_rhythm", 12, 1000, true, false}, 0x8a2c8be5198908beull},
    {{"notes_csm", 13, 800, false, true}, 0xfd017c5d73d25051ull},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.kind.name; }

class Opl2NoteStreamHash : public testing::TestWithParam<Case> {};

TEST_P(Opl2NoteStreamHash, RendersAsRecorded) {
  const Case& c = GetParam();
  uint64_t audible = 0, samples = 0;
  uint64_t got = run_notes(c.kind, audible, samples);
  // A stream that stays quiet would pin little.
  EXPECT_GT(audible, samples / 4) << c.kind.name << ": mostly silent";
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(got));
  EXPECT_EQ(c.expected, got) << c.kind.name << ": rendered " << text << " in " << samples << " samples, " << audible
                             << " audible";
}

INSTANTIATE_TEST_SUITE_P(Streams, Opl2NoteStreamHash, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.kind.name); });

}  // namespace
