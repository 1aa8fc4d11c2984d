// The per-tick modulation: each voice's sweep, vibrato and detune on top of its pitch word,
// folded back into the chip's block and F-number range and written with KEY-ON.
#include "fm/fm.h"

namespace {

// Every table F-number lies in 344..651; F-number 688 in one block is 344 in the next, so a
// word is moved by a block step of 1024 less 344 to stay in the 344..688 band.
constexpr int16_t band_low_fnum = 344;
constexpr int16_t band_high_fnum = 688;
constexpr int16_t block_step_in_difference = 680;
// Highest pitch word the chip can take: block 7, F-number 1023. Bit 13 upwards would reach the
// KEY-ON bit and the unused bits of register 0xB0.
constexpr int32_t highest_pitch_word = 0x1FFF;

// Products are formed in 16 bits, as on the player's home machine.
int16_t mul16(int16_t a, int16_t b) { return int16_t(int32_t(a) * int32_t(b)); }

int16_t table_distance(int16_t upper, int16_t lower) {
  int16_t span = int16_t(upper - lower);
  if (span > block_step_in_difference) span = int16_t(span - block_step_in_difference);
  return span;
}

// Adds one term and makes at most one block correction. While the result stays within blocks
// 0..7 this is exactly the 16-bit wrapping sum and fold. A word that would leave them (the
// word 0 of a voice never keyed on, the lowest or highest octave pushed past the chip's range,
// a word already out of range) keeps the unfolded sum, held within 0..0x1FFF, so that it never
// reaches the KEY-ON bit: the chip plays F-numbers below 344 in block 0 and above 688 in
// block 7 as the pitches they are.
uint16_t add_and_fold(uint16_t word, int16_t term) {
  int32_t sum = int32_t(word) + term;
  int16_t fnum = int16_t(sum & 0x3FF);
  int32_t folded = sum;
  if (fnum > band_high_fnum)
    folded = sum + block_step_in_difference;
  else if (fnum < band_low_fnum)
    folded = sum - block_step_in_difference;
  if (folded >= 0 && folded <= highest_pitch_word) return uint16_t(folded);
  if (sum < 0) return 0;
  if (sum > highest_pitch_word) return uint16_t(highest_pitch_word);
  return uint16_t(sum);
}

}  // namespace

void fm_tick() {
  // The timer may tick before the driver has started: no bank, no table, no chip set-up yet.
  if (!fm_ready) return;
  for (uint8_t v = 0; v < fm_voice_count; ++v) {
    const Instrument& ins = instrument_bank[voice_instrument[v]];
    const int16_t n = voice_note[v];
    const int16_t note_word = int16_t(fnum_entry(n));

    int16_t vibrato = 0;
    const int16_t half_period = ins.vibrato_half_period;
    if (half_period != 0) {
      int16_t span = table_distance(int16_t(fnum_entry(int16_t(n + 4))), note_word);
      int16_t amplitude = int16_t(mul16(ins.vibrato_depth, span) >> 4);
      int16_t phase = voice_vibrato_phase[v];
      int16_t tri = phase < half_period ? phase : int16_t(2 * half_period - phase);
      tri = int16_t(tri - half_period / 2);
      vibrato = int16_t(mul16(amplitude, tri) / half_period);
      phase = int16_t((phase + 1) & 0xFF);
      if (phase == 2 * half_period) phase = 0;
      voice_vibrato_phase[v] = uint8_t(phase);
      vibrato = int16_t(mul16(voice_mod_depth[v], vibrato) / 128);
    }

    int16_t detune = 0;
    if (ins.detune != 0) {
      int16_t span1 = table_distance(int16_t(fnum_entry(int16_t(n + 1))), note_word);
      detune = int16_t(mul16(ins.detune, span1) >> 5);
    }

    // The sweep starts (offset - 32) / 32 of an octave's 344 F-number units away and shrinks
    // linearly to nothing at age sweep_ticks.
    int16_t sweep = 0;
    if (ins.sweep_offset != 32 && voice_age[v] < ins.sweep_ticks) {
      sweep = int16_t(mul16(int16_t(ins.sweep_offset - 32), band_low_fnum) / 32);
      sweep = int16_t(mul16(sweep, int16_t(ins.sweep_ticks - voice_age[v])) / ins.sweep_ticks);
    }

    uint16_t word = voice_pitch[v];
    word = add_and_fold(word, sweep);
    word = add_and_fold(word, vibrato);
    word = add_and_fold(word, detune);

    opl_write(opl_word(uint8_t(opl_reg_fnum_low + v), uint8_t(word & 0xFF)));
    opl_write(opl_word(uint8_t(opl_reg_key_block_fnum_high + v), uint8_t(voice_key_bit[v] | (word >> 8))));
    voice_age[v] = uint16_t(voice_age[v] + 1);
  }
}
