// Voice key-on, key-off and pitch: programming one voice from an instrument and a note.
#include "fm/fm.h"
#include "platform/cpu.h"
#include "platform/state.h"

PLAYER_STATE uint8_t voice_instrument[fm_voice_count];
PLAYER_STATE uint8_t voice_note[fm_voice_count];
PLAYER_STATE uint16_t voice_pitch[fm_voice_count];
PLAYER_STATE int16_t voice_bend[fm_voice_count];
PLAYER_STATE uint16_t voice_age[fm_voice_count];
PLAYER_STATE uint8_t voice_vibrato_phase[fm_voice_count];
PLAYER_STATE uint8_t voice_key_bit[fm_voice_count];
PLAYER_STATE uint8_t voice_mod_depth[fm_voice_count];

PLAYER_STATE uint8_t bend_range;
PLAYER_STATE uint8_t operator_reg20[fm_operator_slot_count];

// The chip's slot assignment of each voice's first operator.
const uint8_t operator_offset[fm_voice_count] = {0, 1, 2, 8, 9, 10, 16, 17, 18};

// floor(64 * sin(pi * v / 256)): a loudness curve that rises fast at low velocities.
const uint8_t velocity_level[128] = {
    0,  0,  1,  2,  3,  3,  4,  5,  6,  7,  7,  8,  9,  10, 10, 11,
    12, 13, 14, 14, 15, 16, 17, 17, 18, 19, 20, 20, 21, 22, 23, 23,
    24, 25, 25, 26, 27, 28, 28, 29, 30, 30, 31, 32, 32, 33, 34, 34,
    35, 36, 36, 37, 38, 38, 39, 39, 40, 41, 41, 42, 42, 43, 44, 44,
    45, 45, 46, 46, 47, 47, 48, 48, 49, 49, 50, 50, 51, 51, 52, 52,
    53, 53, 54, 54, 54, 55, 55, 56, 56, 56, 57, 57, 57, 58, 58, 58,
    59, 59, 59, 59, 60, 60, 60, 61, 61, 61, 61, 61, 62, 62, 62, 62,
    62, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

namespace {

// A raw difference of two pitch words above this crosses into the next block: it carries the
// block step 1024 less the F-number span 344 of an octave.
constexpr uint16_t block_step_in_difference = 680;

constexpr uint8_t reg20_ksr = 0x10;
constexpr uint8_t reg20_eg_typ = 0x20;
constexpr uint8_t reg20_vib = 0x40;
constexpr uint8_t reg20_am = 0x80;

uint8_t operator_reg20_value(uint8_t mult, uint8_t ksr, uint8_t sustaining, uint8_t vib, uint8_t am) {
  uint8_t value = mult;
  if (ksr) value |= reg20_ksr;
  if (sustaining) value |= reg20_eg_typ;
  if (vib) value |= reg20_vib;
  if (am) value |= reg20_am;
  return value;
}

// Attenuation lowered by velocity in proportion to the sensitivity; out of the field's range
// it falls back to 0 (loudest).
uint8_t sensitive_level(uint8_t level, uint8_t sensitivity, uint8_t velocity_lvl) {
  int16_t t = int16_t(level - (sensitivity * velocity_lvl) / 64);
  if (t < 0 || t > 63) t = 0;
  return uint8_t(t);
}

uint8_t reg_pair(uint8_t high_nibble, uint8_t low_nibble) {
  return uint8_t((high_nibble << 4) + low_nibble);
}

uint16_t neighbour_distance(uint16_t upper, uint16_t lower) {
  uint16_t d = uint16_t(upper - lower);
  if (d > block_step_in_difference) d = uint16_t(d - block_step_in_difference);
  return d;
}

}  // namespace

void fm_key_on(uint8_t instrument, uint8_t voice, uint8_t note, uint8_t velocity) {
  // Arguments outside the voices, notes and velocities would index past the tables; such a
  // call does nothing, and neither does one without a bank.
  if (voice >= fm_voice_count || note > 127 || velocity > 127 || !instrument_bank) return;
  const Instrument& ins = instrument_bank[instrument];
  const uint8_t mod = operator_offset[voice];
  const uint8_t car = uint8_t(mod + 3);

  voice_instrument[voice] = instrument;
  const uint8_t level = velocity_level[velocity];
  voice_note[voice] = note;
  voice_age[voice] = 0;
  voice_vibrato_phase[voice] = 0;

  cpu_disable_interrupts();
  // Fastest envelope and KEY-ON off, so that the previous note stops before the new one starts.
  opl_write(opl_word(uint8_t(opl_reg_sustain_release + car), 0xFF));
  opl_write(opl_word(uint8_t(opl_reg_attack_decay + car), 0xFF));
  opl_write(opl_word(uint8_t(opl_reg_sustain_release + mod), 0xFF));
  opl_write(opl_word(uint8_t(opl_reg_attack_decay + mod), 0xFF));
  opl_write(opl_word(uint8_t(opl_reg_key_block_fnum_high + voice), 0x00));

  uint8_t car20 = operator_reg20_value(ins.car_mult, ins.car_ksr, ins.car_sustaining, ins.car_vib, ins.car_am);
  operator_reg20[car] = car20;
  opl_write(opl_word(uint8_t(opl_reg_am_vib_eg_ksr_mult + car), car20));
  opl_write(opl_word(uint8_t(opl_reg_ksl_level + car),
                     uint8_t((ins.car_ksl << 6) | sensitive_level(ins.car_level, ins.car_velocity_sens, level))));
  opl_write(opl_word(uint8_t(opl_reg_attack_decay + car), reg_pair(ins.car_attack, ins.car_decay)));
  opl_write(opl_word(uint8_t(opl_reg_sustain_release + car), reg_pair(ins.car_sustain_level, ins.car_release)));
  opl_write(opl_word(uint8_t(opl_reg_waveform + car), ins.car_waveform));

  uint8_t mod20 = operator_reg20_value(ins.mod_mult, ins.mod_ksr, ins.mod_sustaining, ins.mod_vib, ins.mod_am);
  operator_reg20[mod] = mod20;
  opl_write(opl_word(uint8_t(opl_reg_am_vib_eg_ksr_mult + mod), mod20));
  uint8_t mod_t;
  if (ins.fm_synthesis) {
    // The modulator shapes the carrier's tone: velocity brightens it.
    mod_t = sensitive_level(ins.mod_level, ins.mod_velocity_sens, level);
  } else {
    // The modulator is heard: velocity takes it from silent (63) towards its own level.
    mod_t = uint8_t(int16_t(63 - ((63 - ins.mod_level) * level) / 64));
  }
  opl_write(opl_word(uint8_t(opl_reg_ksl_level + mod), uint8_t((ins.mod_ksl << 6) | mod_t)));
  opl_write(opl_word(uint8_t(opl_reg_attack_decay + mod), reg_pair(ins.mod_attack, ins.mod_decay)));
  opl_write(opl_word(uint8_t(opl_reg_sustain_release + mod), reg_pair(ins.mod_sustain_level, ins.mod_release)));
  opl_write(opl_word(uint8_t(opl_reg_waveform + mod), ins.mod_waveform));

  opl_write(opl_word(uint8_t(opl_reg_feedback_connection + voice),
                     uint8_t((ins.feedback << 1) | (ins.fm_synthesis ? 0 : 1))));
  voice_key_bit[voice] = opl_key_on_bit;
  fm_update_pitch(voice);
  cpu_enable_interrupts();
}

void fm_voice_on(uint8_t voice, uint8_t note, uint8_t velocity, uint8_t instrument) {
  fm_key_on(instrument, voice, note, velocity);
}

void fm_key_off(uint8_t voice) {
  if (voice >= fm_voice_count || !instrument_bank) return;
  const Instrument& ins = instrument_bank[voice_instrument[voice]];
  const uint8_t mod = operator_offset[voice];
  const uint8_t car = uint8_t(mod + 3);

  cpu_disable_interrupts();
  opl_write(opl_word(uint8_t(opl_reg_attack_decay + car), reg_pair(ins.car_attack, ins.car_off_decay)));
  opl_write(opl_word(uint8_t(opl_reg_attack_decay + mod), reg_pair(ins.mod_attack, ins.mod_off_decay)));
  opl_write(opl_word(uint8_t(opl_reg_sustain_release + car), reg_pair(ins.car_off_sustain_level, ins.car_release)));
  opl_write(opl_word(uint8_t(opl_reg_sustain_release + mod), reg_pair(ins.mod_off_sustain_level, ins.mod_release)));
  // Without EG-TYP the envelope no longer holds its sustain level: the note fades with KEY-ON set.
  opl_write(opl_word(uint8_t(opl_reg_am_vib_eg_ksr_mult + car), uint8_t(operator_reg20[car] & ~reg20_eg_typ)));
  opl_write(opl_word(uint8_t(opl_reg_am_vib_eg_ksr_mult + mod), uint8_t(operator_reg20[mod] & ~reg20_eg_typ)));
  cpu_enable_interrupts();
}

void fm_update_pitch(uint8_t voice) {
  if (voice >= fm_voice_count) return;
  const uint8_t n = voice_note[voice];
  const int16_t b = voice_bend[voice];
  uint16_t word;
  if (b == 0) {
    word = fnum_entry(n);
  } else {
    int32_t p = int32_t(b > 0 ? b : -int32_t(b)) * bend_range;
    uint8_t s = uint8_t(p / 8192);
    uint16_t r = uint16_t(p % 8192);
    if (b > 0) {
      int16_t i = int8_t(uint8_t(n + s));
      uint16_t lower = fnum_entry(i);
      uint16_t d = neighbour_distance(fnum_entry(int16_t(i + 1)), lower);
      uint16_t q = uint16_t((uint32_t(r) * d) / 8192);
      word = uint16_t(lower + q);
    } else {
      int16_t i = int8_t(uint8_t(n - s));
      uint16_t lower = fnum_entry(int16_t(i - 1));
      uint16_t d = neighbour_distance(fnum_entry(i), lower);
      uint16_t q = uint16_t((uint32_t(r) * d) / 8192);
      word = uint16_t(lower + uint16_t(d - q));
    }
  }
  // One 16-bit store: the tick may read the word at any moment.
  voice_pitch[voice] = word;
}
