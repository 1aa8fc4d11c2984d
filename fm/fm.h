// The FM driver: the OPL2 register port and chip start-up, the note-to-pitch table, the
// instrument record and bank, voice key-on, key-off and pitch, and the per-tick modulation.
#pragma once
#include <cstdint>
#include "platform/state.h"

// ---------------------------------------------------------------------------------------------
// Chip register map used by the driver (OPL2 published register map).
//   0x01        --x-----  waveform-select enable
//   0x20+slot   avkemmmm  AM, VIB, EG-TYP (sustaining), KSR, MULT
//   0x40+slot   kkllllll  key scale level, total level (attenuation)
//   0x60+slot   aaaadddd  attack rate, decay rate
//   0x80+slot   ssssrrrr  sustain level, release rate
//   0xA0+voice  ffffffff  F-number bits 7-0
//   0xB0+voice  --kbbbff  KEY-ON, block, F-number bits 9-8
//   0xBD        rhythm mode, rhythm keys, tremolo and vibrato depth
//   0xC0+voice  ----fffc  feedback, connection (1 = additive)
//   0xE0+slot   ------ww  waveform
// ---------------------------------------------------------------------------------------------
constexpr uint8_t opl_reg_test = 0x01;
constexpr uint8_t opl_reg_am_vib_eg_ksr_mult = 0x20;
constexpr uint8_t opl_reg_ksl_level = 0x40;
constexpr uint8_t opl_reg_attack_decay = 0x60;
constexpr uint8_t opl_reg_sustain_release = 0x80;
constexpr uint8_t opl_reg_fnum_low = 0xA0;
constexpr uint8_t opl_reg_key_block_fnum_high = 0xB0;
constexpr uint8_t opl_reg_rhythm = 0xBD;
constexpr uint8_t opl_reg_feedback_connection = 0xC0;
constexpr uint8_t opl_reg_waveform = 0xE0;

constexpr uint8_t opl_key_on_bit = 0x20;          // in register 0xB0 + voice
constexpr uint8_t opl_waveform_select_enable = 0x20;  // in register 0x01

constexpr uint16_t opl_select_port = 0x388;  // register number out, status in
constexpr uint16_t opl_data_port = 0x389;
// The chip needs time after each access; the driver paces it with port reads only.
constexpr int opl_select_delay_reads = 16;
constexpr int opl_data_delay_reads = 35;

constexpr int fm_voice_count = 9;
constexpr int fm_instrument_count = 256;
constexpr int fm_operator_slot_count = 0x16;  // slots 0x00..0x15

// ---------------------------------------------------------------------------------------------
// Register port and start-up.
// ---------------------------------------------------------------------------------------------

// Register number in the low byte, value in the high byte: 0x2001 writes 0x20 to register 0x01.
// Does not disable interrupts itself.
void opl_write(uint16_t register_and_value);
inline uint16_t opl_word(uint8_t reg, uint8_t value) { return uint16_t(reg | (value << 8)); }

// Waveform select on, rhythm mode off; runs with interrupts disabled.
void opl_chip_start();

// Pitch words (bits 0-9 F-number, bits 10-12 block) of MIDI notes 0..127; entries 12..107 are
// filled by fm_build_fnum_table, the others stay 0.
extern PLAYER_STATE uint16_t fnum_table[128];
void fm_build_fnum_table();
// fnum_table[index], and 0 for an index outside the table, as for its unfilled ends: bent and
// modulated notes may look past either end.
inline uint16_t fnum_entry(int16_t index) { return (index >= 0 && index < 128) ? fnum_table[index] : 0; }

// Allocates the bank, fills fnum_table, starts the chip. 1 when started, 0 when the bank could
// not be allocated (then nothing else is done).
int16_t fm_init();

// Set as the last step of a successful fm_init; until then fm_tick leaves bank, table and chip
// alone.
extern PLAYER_STATE volatile uint8_t fm_ready;

// ---------------------------------------------------------------------------------------------
// Instrument record: 43 bytes, one byte per field, modulator then carrier.
// ---------------------------------------------------------------------------------------------
struct Instrument {
  uint8_t mod_ksl;                // 0
  uint8_t car_ksl;                // 1
  uint8_t mod_mult;               // 2
  uint8_t car_mult;               // 3
  uint8_t feedback;               // 4
  uint8_t reserved_5;             // 5
  uint8_t mod_attack;             // 6
  uint8_t car_attack;             // 7
  uint8_t mod_sustain_level;      // 8
  uint8_t car_sustain_level;      // 9
  uint8_t mod_sustaining;         // 10
  uint8_t car_sustaining;         // 11
  uint8_t mod_decay;              // 12
  uint8_t car_decay;              // 13
  uint8_t mod_release;            // 14
  uint8_t car_release;            // 15
  uint8_t mod_level;              // 16
  uint8_t car_level;              // 17
  uint8_t mod_am;                 // 18
  uint8_t car_am;                 // 19
  uint8_t mod_vib;                // 20
  uint8_t car_vib;                // 21
  uint8_t mod_ksr;                // 22
  uint8_t car_ksr;                // 23
  uint8_t fm_synthesis;           // 24
  uint8_t mod_waveform;           // 25
  uint8_t car_waveform;           // 26
  uint8_t vibrato_depth;          // 27
  uint8_t vibrato_half_period;    // 28
  uint8_t detune;                 // 29
  uint8_t mod_off_decay;          // 30
  uint8_t car_off_decay;          // 31
  uint8_t mod_off_sustain_level;  // 32
  uint8_t car_off_sustain_level;  // 33
  uint8_t mod_velocity_sens;      // 34
  uint8_t car_velocity_sens;      // 35
  uint8_t sweep_offset;           // 36
  uint8_t sweep_ticks;            // 37
  uint8_t reserved_38[5];         // 38-42
};
static_assert(sizeof(Instrument) == 43, "the bank file holds the record byte for byte");

constexpr uint16_t fm_bank_bytes = 256 * 43;  // 11008

// 256 records, allocated zero-filled by fm_init; null until then (and when fm_init failed).
extern PLAYER_STATE Instrument* instrument_bank;

// ---------------------------------------------------------------------------------------------
// Voices: key-on, key-off and pitch.
// ---------------------------------------------------------------------------------------------
extern PLAYER_STATE uint8_t voice_instrument[fm_voice_count];
extern PLAYER_STATE uint8_t voice_note[fm_voice_count];
extern PLAYER_STATE uint16_t voice_pitch[fm_voice_count];  // note plus bend, before the per-tick effects
extern PLAYER_STATE int16_t voice_bend[fm_voice_count];    // -8192..8191
extern PLAYER_STATE uint16_t voice_age[fm_voice_count];    // ticks since the last key-on
extern PLAYER_STATE uint8_t voice_vibrato_phase[fm_voice_count];
extern PLAYER_STATE uint8_t voice_key_bit[fm_voice_count];    // 0 until the first key-on, then 0x20
extern PLAYER_STATE uint8_t voice_mod_depth[fm_voice_count];  // modulation wheel 0..127 of the channel

extern PLAYER_STATE uint8_t bend_range;  // semitones of a full bend of 8192
extern PLAYER_STATE uint8_t operator_reg20[fm_operator_slot_count];
extern const uint8_t operator_offset[fm_voice_count];  // modulator slot; the carrier is +3
extern const uint8_t velocity_level[128];              // floor(64 sin(pi v / 256))

// Programs the voice from the instrument and silences it; the next fm_tick keys it on.
void fm_key_on(uint8_t instrument, uint8_t voice, uint8_t note, uint8_t velocity);
// The entry point of voice allocation: fm_key_on with its arguments in this order.
void fm_voice_on(uint8_t voice, uint8_t note, uint8_t velocity, uint8_t instrument);
// Switches the voice's envelopes to the instrument's key-off values; KEY-ON stays set.
void fm_key_off(uint8_t voice);
// voice_pitch from voice_note, voice_bend and bend_range; writes no register.
void fm_update_pitch(uint8_t voice);

// ---------------------------------------------------------------------------------------------
// Per-tick modulation: sweep, vibrato and detune, then 0xA0/0xB0 of all nine voices, then ages.
// Called by the timer interrupt with interrupts disabled.
// ---------------------------------------------------------------------------------------------
void fm_tick();

// ---------------------------------------------------------------------------------------------
// Bank file: the 256 records back to back, 11008 bytes. 1 when 256 whole records were
// transferred, else 0.
// ---------------------------------------------------------------------------------------------
int16_t fm_load_bank(const char* file_name);
int16_t fm_save_bank(const char* file_name);
