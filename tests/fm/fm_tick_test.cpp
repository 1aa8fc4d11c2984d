// The per-tick modulation: sweep, vibrato, detune, fold, the 0xA0/0xB0 writes and the ages.
#include "platform/cpu.h"
#include "tests/fm/fm_fixture.h"

namespace {

using fm_test::ChipWrite;
using fm_test::FmTest;

class TickTest : public FmTest {
 protected:
  // A sounding note on voice 0 with the given instrument and nothing else changed.
  void key_on(const Instrument& ins, uint8_t note, uint8_t mod_depth = 0) {
    if (!fm_ready) start_driver();
    instrument_bank[1] = ins;
    bend_range = 2;
    voice_mod_depth[0] = mod_depth;
    fm_key_on(1, 0, note, 100);
    chip.writes.clear();
  }
  std::vector<uint16_t> words_of_ticks(int ticks) {
    std::vector<uint16_t> words;
    for (int i = 0; i < ticks; ++i) {
      fm_tick();
      words.push_back(written_word(0));
    }
    return words;
  }
  static Instrument plain() {
    Instrument ins{};
    ins.sweep_offset = 32;
    return ins;
  }
};

// Every tick writes 0xA0 + v then 0xB0 + v for voices 0 to 8, and ages every voice.
TEST_F(TickTest, WritesTheEighteenPitchRegistersInVoiceOrder) {
  key_on(plain(), 69);
  voice_age[5] = 65535;
  fm_tick();
  ASSERT_EQ(chip.writes.size(), 18u);
  for (int v = 0; v < 9; ++v) {
    EXPECT_EQ(chip.writes[2 * v].reg, 0xA0 + v);
    EXPECT_EQ(chip.writes[2 * v + 1].reg, 0xB0 + v);
  }
  EXPECT_EQ(chip.writes[0].value, 0x44);
  EXPECT_EQ(chip.writes[1].value, 0x32);
  EXPECT_EQ(voice_age[0], 1);
  EXPECT_EQ(voice_age[1], 1);
  EXPECT_EQ(voice_age[5], 0) << "the age wraps";
}

// Called from the timer interrupt, the pass never enables interrupts itself.
TEST_F(TickTest, RunsEntirelyWithTheInterruptFlagAsItFindsIt) {
  key_on(plain(), 69);
  cpu_disable_interrupts();
  fm_tick();
  EXPECT_FALSE(pc.interrupt_flag);
  cpu_enable_interrupts();
  for (const ChipWrite& w : chip.writes) EXPECT_FALSE(w.interrupts_enabled);
}

TEST_F(TickTest, NoEffectsWritesThePitchWordUnchanged) {
  key_on(plain(), 69);
  for (uint16_t w : words_of_ticks(10)) EXPECT_EQ(w, 4676);
  EXPECT_EQ(voice_vibrato_phase[0], 0);
}

TEST_F(TickTest, VibratoIsATriangleScaledByTheModulationWheel) {
  Instrument ins = plain();
  ins.vibrato_depth = 16;
  ins.vibrato_half_period = 4;
  key_on(ins, 69, 64);
  const int vibrato[] = {-32, -16, 0, 16, 32, 16, 0, -16, -32, -16, 0, 16, 32, 16, 0, -16, -32};
  std::vector<uint16_t> words = words_of_ticks(17);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], 4676 + vibrato[i]) << "tick " << i;
  // The first tick: word 4644.
  EXPECT_EQ(chip.writes[0], (ChipWrite{0xA0, 0x24, false}));
  EXPECT_EQ(chip.writes[1], (ChipWrite{0xB0, 0x32, false}));
}

TEST_F(TickTest, VibratoWithoutTheModulationWheelIsSilentButItsPhaseRuns) {
  Instrument ins = plain();
  ins.vibrato_depth = 16;
  ins.vibrato_half_period = 4;
  key_on(ins, 69, 0);
  for (uint16_t w : words_of_ticks(5)) EXPECT_EQ(w, 4676);
  EXPECT_EQ(voice_vibrato_phase[0], 5);
}

// A half period above 128 never reaches 2P in 8 bits: the phase wraps from 255 to 0.
TEST_F(TickTest, LongVibratoPhaseWrapsAt256) {
  Instrument ins = plain();
  ins.vibrato_depth = 1;
  ins.vibrato_half_period = 200;
  key_on(ins, 69, 0);
  words_of_ticks(255);
  EXPECT_EQ(voice_vibrato_phase[0], 255);
  fm_tick();
  EXPECT_EQ(voice_vibrato_phase[0], 0);
}

TEST_F(TickTest, DetuneAddsThirtySecondsOfTheNextSemitone) {
  Instrument ins = plain();
  ins.detune = 16;
  key_on(ins, 69);
  for (uint16_t w : words_of_ticks(3)) EXPECT_EQ(w, 4693);
  EXPECT_EQ(chip.writes[0], (ChipWrite{0xA0, 0x55, false}));
  EXPECT_EQ(chip.writes[1], (ChipWrite{0xB0, 0x32, false}));
}

TEST_F(TickTest, SweepFromAnOctaveBelowShrinksToNothing) {
  Instrument ins = plain();
  ins.sweep_offset = 0;
  ins.sweep_ticks = 4;
  key_on(ins, 69);
  std::vector<uint16_t> expected = {3652, 3738, 4504, 4590, 4676, 4676, 4676};
  EXPECT_EQ(words_of_ticks(7), expected);
}

TEST_F(TickTest, SweepFromAboveStartsAtItsOffset) {
  Instrument ins = plain();
  ins.sweep_offset = 48;
  ins.sweep_ticks = 8;
  key_on(ins, 60);
  EXPECT_EQ(words_of_ticks(1)[0], 4612);
}

// After the age wraps from 65535 to 0 the sweep plays again.
TEST_F(TickTest, SweepReturnsWhenTheAgeWraps) {
  Instrument ins = plain();
  ins.sweep_offset = 0;
  ins.sweep_ticks = 4;
  key_on(ins, 69);
  voice_age[0] = 65535;
  EXPECT_EQ(words_of_ticks(1)[0], 4676);
  EXPECT_EQ(voice_age[0], 0);
  std::vector<uint16_t> expected = {3652, 3738, 4504, 4590, 4676};
  EXPECT_EQ(words_of_ticks(5), expected);
}

// fold moves a word whose F-number has left 344..688 by one block.
TEST_F(TickTest, FoldMovesWordsBackIntoTheBand) {
  key_on(plain(), 69);
  struct Case {
    uint16_t pitch, written;
  };
  for (Case c : {Case{4 * 1024 + 700, 5 * 1024 + 356}, Case{4 * 1024 + 300, 3 * 1024 + 644},
                 Case{4 * 1024 + 688, 4 * 1024 + 688}, Case{4 * 1024 + 344, 4 * 1024 + 344},
                 Case{4 * 1024 + 689, 5 * 1024 + 345}, Case{4 * 1024 + 343, 3 * 1024 + 687}}) {
    voice_pitch[0] = c.pitch;
    EXPECT_EQ(words_of_ticks(1)[0], c.written) << "pitch " << c.pitch;
  }
}

// Words that one fold would push out of blocks 0..7 stay in the end block and never set the
// KEY-ON bit: a voice never keyed on writes 0 and 0, the lowest note moved down keeps block 0
// below F-number 344, the highest moved up keeps block 7 above 688, and a word past either end
// of the chip's range is held at that end.
TEST_F(TickTest, WordsOutsideTheBlockRangeNeverReachTheKeyOnBit) {
  key_on(plain(), 69);
  fm_tick();
  for (int v = 1; v < 9; ++v) {
    EXPECT_EQ(registers.registers[0xA0 + v], 0) << "voice " << v;
    EXPECT_EQ(registers.registers[0xB0 + v], 0) << "voice " << v;
  }
  struct Case {
    const char* what;
    uint16_t pitch;
    uint8_t sweep_offset, sweep_ticks;
    uint16_t written;
  };
  const Case cases[] = {
      {"block 0, F-number 344, swept down by 172", 344, 16, 50, 344 - 172},
      {"block 7, F-number 651, swept up by 172", 7 * 1024 + 651, 48, 50, 7 * 1024 + 651 + 172},
      {"block 0, F-number 0, swept down by 344 below the chip's range", 0, 0, 50, 0},
      // Sums that borrow from or carry into the block bits and fold back into blocks 0..7
      // keep the 16-bit result.
      {"block 0, F-number 100, swept down by 344", 100, 0, 50, 436},
      {"block 7, F-number 1000, swept up by 344", 7 * 1024 + 1000, 64, 50, 7 * 1024 + 664},
      {"a stored word beyond block 7", 0xF123, 32, 0, 0x1FFF},
  };
  for (const Case& c : cases) {
    instrument_bank[1].sweep_offset = c.sweep_offset;
    instrument_bank[1].sweep_ticks = c.sweep_ticks;
    voice_age[0] = 0;
    voice_pitch[0] = c.pitch;
    fm_tick();
    EXPECT_EQ(written_word(0), c.written) << c.what;
    EXPECT_EQ(registers.registers[0xB0] & 0xE0, 0x20) << c.what;
  }
}

// Notes whose vibrato and detune distances reach past the table read 0 there; the pass stays
// inside the table for every note.
TEST_F(TickTest, EffectsOfTheHighestNotesStayInsideTheTable) {
  Instrument ins = plain();
  ins.vibrato_depth = 16;
  ins.vibrato_half_period = 4;
  ins.detune = 16;
  for (int note = 100; note < 128; ++note) {
    key_on(ins, uint8_t(note), 127);
    words_of_ticks(8);
    EXPECT_EQ(registers.registers[0xB0] & 0xE0, 0x20) << "note " << note;
  }
  // Note 110: the table holds 0 for it and its neighbours, so no term moves the word 0.
  key_on(ins, 110, 127);
  EXPECT_EQ(words_of_ticks(1)[0], 0);
}

}  // namespace

namespace {

// Products are 16 bits wide as on the player's home machine: an octave's sweep over more than
// 95 ticks wraps (-344 * 100 reads 31136), and the word still lands in the chip's range.
TEST_F(TickTest, SweepProductsWrapIn16Bits) {
  Instrument ins = plain();
  ins.sweep_offset = 0;
  ins.sweep_ticks = 100;
  key_on(ins, 69);
  // 4676 + 31136 / 100 = 4987 (F-number 891), folded one block up: block 5, F-number 547.
  EXPECT_EQ(words_of_ticks(1)[0], 5 * 1024 + 547);
}

}  // namespace
