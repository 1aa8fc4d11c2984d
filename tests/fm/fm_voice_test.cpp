// Voice key-on, key-off and pitch.
#include <cmath>

#include "tests/fm/fm_fixture.h"

namespace {

using fm_test::ChipWrite;
using fm_test::FmTest;

// Every field with a distinct value, so that each register shows where its bits came from.
Instrument sample_instrument() {
  Instrument i{};
  i.mod_ksl = 1;
  i.car_ksl = 2;
  i.mod_mult = 3;
  i.car_mult = 5;
  i.feedback = 6;
  i.mod_attack = 0xA;
  i.car_attack = 0xB;
  i.mod_sustain_level = 4;
  i.car_sustain_level = 7;
  i.mod_sustaining = 1;
  i.car_sustaining = 0;
  i.mod_decay = 2;
  i.car_decay = 9;
  i.mod_release = 8;
  i.car_release = 3;
  i.mod_level = 30;
  i.car_level = 40;
  i.mod_am = 0;
  i.car_am = 1;
  i.mod_vib = 1;
  i.car_vib = 0;
  i.mod_ksr = 0;
  i.car_ksr = 1;
  i.fm_synthesis = 1;
  i.mod_waveform = 1;
  i.car_waveform = 2;
  i.mod_off_decay = 0xC;
  i.car_off_decay = 0xD;
  i.mod_off_sustain_level = 0xE;
  i.car_off_sustain_level = 0xF;
  i.mod_velocity_sens = 16;
  i.car_velocity_sens = 32;
  i.sweep_offset = 32;
  return i;
}

TEST(VelocityLevel, EqualsItsFormulaAndTheTellingRows) {
  for (int v = 0; v < 128; ++v)
    EXPECT_EQ(velocity_level[v], int(std::floor(64.0 * std::sin(M_PI * v / 256.0)))) << "velocity " << v;
  struct Row {
    int velocity, level;
  };
  for (Row r : {Row{0, 0}, Row{1, 0}, Row{2, 1}, Row{16, 12}, Row{32, 24}, Row{64, 45}, Row{96, 59},
                Row{100, 60}, Row{112, 62}, Row{113, 62}})
    EXPECT_EQ(velocity_level[r.velocity], r.level) << "velocity " << r.velocity;
  for (int v = 114; v < 128; ++v) EXPECT_EQ(velocity_level[v], 63) << v;
}

TEST(OperatorOffset, IsTheChipsSlotAssignment) {
  const uint8_t expected[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
  for (int v = 0; v < 9; ++v) EXPECT_EQ(operator_offset[v], expected[v]) << "voice " << v;
}

// Key-on of voice 4 (modulator slot 9, carrier slot 12), velocity 64 (level 45): the sixteen
// writes in order, all with interrupts disabled, and interrupts enabled afterwards.
TEST_F(FmTest, KeyOnMakesItsSixteenWritesInOrderWithInterruptsDisabled) {
  start_driver();
  instrument_bank[7] = sample_instrument();
  bend_range = 2;
  fm_key_on(7, 4, 69, 64);
  std::vector<ChipWrite> expected = {
      {0x80 + 12, 0xFF, false}, {0x60 + 12, 0xFF, false}, {0x80 + 9, 0xFF, false}, {0x60 + 9, 0xFF, false},
      {0xB4, 0x00, false},
      // carrier: mult 5 | KSR | AM; ksl 2, level 40 - 32*45/64 = 18; attack B decay 9; SL 7 RR 3
      {0x20 + 12, 0x95, false}, {0x40 + 12, 0x80 | 18, false}, {0x60 + 12, 0xB9, false},
      {0x80 + 12, 0x73, false}, {0xE0 + 12, 0x02, false},
      // modulator: mult 3 | EG-TYP | VIB; ksl 1, level 30 - 16*45/64 = 19; attack A decay 2; SL 4 RR 8
      {0x20 + 9, 0x63, false}, {0x40 + 9, 0x40 | 19, false}, {0x60 + 9, 0xA2, false},
      {0x80 + 9, 0x48, false}, {0xE0 + 9, 0x01, false},
      // feedback 6, frequency modulation
      {0xC4, 0x0C, false}};
  EXPECT_EQ(chip.writes, expected);
  for (const ChipWrite& w : chip.writes) EXPECT_FALSE(w.interrupts_enabled);
  EXPECT_TRUE(pc.interrupt_flag);

  EXPECT_EQ(operator_reg20[12], 0x95);
  EXPECT_EQ(operator_reg20[9], 0x63);
  EXPECT_EQ(voice_instrument[4], 7);
  EXPECT_EQ(voice_note[4], 69);
  EXPECT_EQ(voice_key_bit[4], 0x20);
  EXPECT_EQ(voice_pitch[4], 4676);
}

// Key-on resets the voice's age and vibrato phase; KEY-ON reaches the chip only with the next tick.
TEST_F(FmTest, KeyOnLeavesKeyOnOffUntilTheNextTick) {
  start_driver();
  instrument_bank[0] = sample_instrument();
  voice_age[2] = 500;
  voice_vibrato_phase[2] = 9;
  registers.registers[0xB2] = 0x3F;
  fm_key_on(0, 2, 60, 100);
  EXPECT_EQ(voice_age[2], 0);
  EXPECT_EQ(voice_vibrato_phase[2], 0);
  EXPECT_EQ(registers.registers[0xB2], 0x00);
  fm_tick();
  EXPECT_EQ(registers.registers[0xB2], 0x20 | (4440 >> 8));
  EXPECT_EQ(registers.registers[0xA2], 4440 & 0xFF);
}

TEST_F(FmTest, VoiceOnIsKeyOnWithItsArgumentsReordered) {
  start_driver();
  instrument_bank[3] = sample_instrument();
  fm_voice_on(5, 62, 127, 3);
  EXPECT_EQ(voice_instrument[5], 3);
  EXPECT_EQ(voice_note[5], 62);
  EXPECT_EQ(chip.writes.size(), 16u);
  EXPECT_EQ(chip.writes[4], (ChipWrite{0xB5, 0x00, false}));
}

// The level written to register 0x40 of each operator for the velocity scaling rules.
TEST_F(FmTest, VelocityScalesTheOperatorLevels) {
  start_driver();
  struct Case {
    const char* what;
    uint8_t fm_synthesis, car_level, car_sens, mod_level, mod_sens, velocity;
    uint8_t car_t, mod_t;
  };
  const Case cases[] = {
      {"carrier, velocity 64", 1, 40, 32, 0, 0, 64, 18, 0},
      {"carrier, velocity 100", 1, 40, 32, 0, 0, 100, 10, 0},
      {"carrier below 0 becomes 0", 1, 20, 32, 0, 0, 100, 0, 0},
      {"carrier above 63 becomes 0", 1, 70, 0, 0, 0, 100, 0, 0},
      {"carrier without sensitivity", 1, 40, 0, 0, 0, 127, 40, 0},
      {"fm modulator scaled like the carrier", 1, 0, 0, 40, 32, 64, 0, 18},
      {"additive modulator, velocity 1", 0, 0, 0, 10, 99, 1, 0, 63},
      {"additive modulator, velocity 64", 0, 0, 0, 10, 99, 64, 0, 26},
      {"additive modulator, velocity 127", 0, 0, 0, 10, 99, 127, 0, 11},
  };
  for (const Case& c : cases) {
    Instrument ins{};
    ins.fm_synthesis = c.fm_synthesis;
    ins.car_level = c.car_level;
    ins.car_velocity_sens = c.car_sens;
    ins.mod_level = c.mod_level;
    ins.mod_velocity_sens = c.mod_sens;
    instrument_bank[1] = ins;
    fm_key_on(1, 0, 60, c.velocity);
    EXPECT_EQ(registers.registers[0x43], c.car_t) << c.what;
    EXPECT_EQ(registers.registers[0x40], c.mod_t) << c.what;
    EXPECT_EQ(registers.registers[0xC0], c.fm_synthesis ? 0 : 1) << c.what;
  }
}

// Stored bytes wider than their fields are not masked: the 8-bit arithmetic decides.
TEST_F(FmTest, WideInstrumentBytesSpillAsIn8BitArithmetic) {
  start_driver();
  Instrument ins{};
  ins.car_mult = 0x3F;       // runs into EG-TYP and KSR
  ins.car_ksl = 5;           // 5 << 6 keeps 0x40
  ins.car_level = 63;
  ins.car_attack = 0x1F;     // 0x1F << 4 keeps 0xF0
  ins.car_decay = 0x12;      // added, not OR'ed: 0xF0 + 0x12 keeps 0x02
  ins.mod_level = 100;       // additive: 63 - (-37 * 63) / 64 = 63 + 36 = 99, into the key-scale bits
  ins.feedback = 0x85;       // 0x85 << 1 keeps 0x0A
  ins.fm_synthesis = 0;
  instrument_bank[0] = ins;
  fm_key_on(0, 1, 60, 127);
  EXPECT_EQ(registers.registers[0x20 + 4], 0x3F);
  EXPECT_EQ(registers.registers[0x40 + 4], 0x40 | 63);
  EXPECT_EQ(registers.registers[0x60 + 4], 0x02);
  EXPECT_EQ(registers.registers[0x40 + 1], 99);
  EXPECT_EQ(registers.registers[0xC1], 0x0B);
}

// Key-off: six writes with interrupts disabled; EG-TYP is cleared on the chip but kept in
// operator_reg20, and the voice keeps its KEY-ON bit.
TEST_F(FmTest, KeyOffSwitchesToTheOffEnvelopeWithInterruptsDisabled) {
  start_driver();
  instrument_bank[7] = sample_instrument();
  instrument_bank[7].car_sustaining = 1;
  fm_key_on(7, 4, 69, 64);
  chip.writes.clear();
  fm_key_off(4);
  std::vector<ChipWrite> expected = {
      {0x60 + 12, 0xBD, false}, {0x60 + 9, 0xAC, false}, {0x80 + 12, 0xF3, false},
      {0x80 + 9, 0xE8, false}, {0x20 + 12, 0x95, false}, {0x20 + 9, 0x43, false}};
  EXPECT_EQ(chip.writes, expected);
  for (const ChipWrite& w : chip.writes) EXPECT_FALSE(w.interrupts_enabled);
  EXPECT_TRUE(pc.interrupt_flag);
  EXPECT_EQ(operator_reg20[12], 0xB5);
  EXPECT_EQ(operator_reg20[9], 0x63);
  EXPECT_EQ(voice_key_bit[4], 0x20);

  chip.writes.clear();
  fm_key_off(4);
  EXPECT_EQ(chip.writes, expected) << "a repeated key-off writes the same values";
}

TEST_F(FmTest, KeyOffOfAVoiceNeverKeyedOnUsesInstrumentZero) {
  start_driver();
  instrument_bank[0] = sample_instrument();
  fm_key_off(8);  // modulator slot 18, carrier 21
  std::vector<ChipWrite> expected = {
      {0x60 + 21, 0xBD, false}, {0x60 + 18, 0xAC, false}, {0x80 + 21, 0xF3, false},
      {0x80 + 18, 0xE8, false}, {0x20 + 21, 0x00, false}, {0x20 + 18, 0x00, false}};
  EXPECT_EQ(chip.writes, expected);
}

// Arguments outside the voices, notes and velocities make no write and change no state.
TEST_F(FmTest, OutOfRangeArgumentsAreIgnored) {
  start_driver();
  instrument_bank[0] = sample_instrument();
  fm_key_on(0, 9, 60, 100);
  fm_key_on(0, 255, 60, 100);
  fm_key_on(0, 0, 128, 100);
  fm_key_on(0, 0, 60, 128);
  fm_key_off(9);
  fm_update_pitch(9);
  EXPECT_TRUE(chip.writes.empty());
  EXPECT_EQ(voice_key_bit[0], 0);
  EXPECT_EQ(voice_note[0], 0);
}

struct PitchCase {
  uint8_t note;
  int16_t bend;
  uint8_t range;
  uint16_t word;
};

TEST_F(FmTest, PitchWordsOfBentNotes) {
  fm_build_fnum_table();
  const PitchCase cases[] = {
      {69, 0, 2, 4676},     {69, 2048, 2, 4693},  {69, -2048, 2, 4660}, {69, 4096, 2, 4710},
      {69, 8191, 2, 4746},  {69, -8192, 2, 4612}, {71, 4096, 1, 4765},  {72, -4096, 1, 4766},
      {71, 8191, 2, 5484},  {72, -8192, 2, 4710},
      // B3 bent up by nearly a semitone stays in block 3, at F-number 687.
      {59, 8191, 1, 3072 + 687},
  };
  for (const PitchCase& c : cases) {
    voice_note[3] = c.note;
    voice_bend[3] = c.bend;
    bend_range = c.range;
    fm_update_pitch(3);
    EXPECT_EQ(voice_pitch[3], c.word) << "note " << int(c.note) << " bend " << c.bend << " range " << int(c.range);
  }
}

// Bent indices that leave the table read 0 there instead of memory beside it; inside the table
// the arithmetic is as for any other note.
TEST_F(FmTest, PitchOfIndicesAtAndPastTheTableEnds) {
  fm_build_fnum_table();
  const PitchCase cases[] = {
      // upward from 127: the neighbour 128 reads 0, d = 0 - 0 = 0
      {127, 4096, 2, 0},
      // 120 + 12 semitones wraps the 8-bit index to -125: both neighbours outside, word 0
      {120, 8191, 12, 0},
      // downward from 0: the index wraps to -1, neighbours -2 and -1 both 0
      {0, -4096, 2, 0},
      // 107 up by half a semitone: d = 0 - 7819 = 0xE175, above 680, less 680; q = 4096 * 57037 / 8192
      {107, 2048, 2, uint16_t(7819 + (4096u * uint16_t(0xE175 - 680)) / 8192)},
  };
  for (const PitchCase& c : cases) {
    voice_note[0] = c.note;
    voice_bend[0] = c.bend;
    bend_range = c.range;
    fm_update_pitch(0);
    EXPECT_EQ(voice_pitch[0], c.word) << "note " << int(c.note) << " bend " << c.bend;
  }
}

}  // namespace
