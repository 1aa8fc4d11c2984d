// The MIDI interpreter: a byte-stream parser with running status, voice allocation over the
// chip's nine FM voices with two instrument layers per note and a percussion channel, and the
// pitch-bend and modulation controllers. Everything runs in the main flow, called from the
// player; the timer interrupt never calls in here.
#pragma once
#include <cstdint>
#include "platform/state.h"

// ---- Parser -------------------------------------------------------------------------------

// States of the parser; `parse_state` holds one of these codes.
enum ParseState : uint8_t {
  idle = 0,                     // between messages
  await_note_key = 1,           // after 0x80, 0x90, 0xA0
  await_note_velocity = 2,      // after the key
  await_controller_number = 4,  // after 0xB0
  await_controller_value = 5,   // after the controller number
  await_program = 6,            // after 0xC0
  await_pressure = 7,           // after 0xD0
  await_bend_lsb = 8,           // after 0xE0
  await_bend_msb = 9,           // after the low 7 bits
  in_sysex = 10,                // after 0xF0, until 0xF7
};

// Message kinds: the high nibble of a status byte.
constexpr uint8_t midi_note_off = 0x80;
constexpr uint8_t midi_note_on = 0x90;
constexpr uint8_t midi_key_pressure = 0xA0;
constexpr uint8_t midi_control_change = 0xB0;
constexpr uint8_t midi_program_change = 0xC0;
constexpr uint8_t midi_channel_pressure = 0xD0;
constexpr uint8_t midi_pitch_bend = 0xE0;
constexpr uint8_t midi_sysex_start = 0xF0;
constexpr uint8_t midi_sysex_end = 0xF7;
// Dropped between messages, so that it never disturbs running status.
constexpr uint8_t midi_undefined_fd = 0xFD;

// Control change numbers the interpreter acts on.
constexpr uint8_t controller_modulation_wheel = 1;
constexpr uint8_t controller_all_sound_off = 120;
constexpr uint8_t controller_reset_all = 121;
constexpr uint8_t controller_all_notes_off = 123;

extern PLAYER_STATE uint8_t parse_state;        // a ParseState code
extern PLAYER_STATE uint8_t running_status;     // last channel status byte, kept whole; 0 before the first
extern PLAYER_STATE uint8_t current_channel;    // channel of the message being assembled
extern PLAYER_STATE uint8_t note_key;           // key byte of a note message in progress
extern PLAYER_STATE uint8_t controller_number;  // controller of a control change in progress
extern PLAYER_STATE uint8_t bend_lsb;           // low 7 bits of a pitch bend in progress

// Feeds one byte of the MIDI stream to the interpreter.
void midi_put(uint8_t byte);

// ---- Voice allocation ---------------------------------------------------------------------

constexpr uint8_t midi_channel_count = 16;
constexpr uint8_t midi_key_count = 128;
constexpr uint8_t midi_layer_count = 2;  // layer A (0) and layer B (1) of a program
constexpr uint8_t midi_voice_count = 9;  // the chip's melodic voices
constexpr uint8_t percussion_channel = 9;
constexpr uint8_t no_voice = 0xFF;        // in `note_voice_map`
constexpr uint8_t no_channel = 16;        // in `voice_channel`
constexpr uint8_t no_free_voice = 9;      // from `find_free_voice`

extern PLAYER_STATE uint8_t voice_busy[midi_voice_count];     // 1 from allocation to release
extern PLAYER_STATE uint8_t voice_channel[midi_voice_count];  // channel the voice sounded last, or 16
extern PLAYER_STATE uint8_t note_voice_map[midi_channel_count][midi_key_count][midi_layer_count];
extern PLAYER_STATE uint8_t channel_program[midi_channel_count];

// A note message; velocity 0 releases the key. A key or velocity of 128 or more (a status
// byte taken as data) is not a note: the message is dropped.
void note_event(uint8_t channel, uint8_t key, uint8_t velocity);
// The free voice keyed on longest ago (the highest among equals), or 9 when all are busy.
uint8_t find_free_voice();
void all_notes_off(uint8_t channel);  // control change 123
void all_sound_off(uint8_t channel);  // control change 120: leaves `note_voice_map` alone
void reset_voice_map();
// Start-up of the interpreter and the FM driver; the result is that of `fm_init`.
int16_t midi_init();

// ---- Controllers --------------------------------------------------------------------------

extern PLAYER_STATE int16_t channel_bend[midi_channel_count];  // -8192..8191 for 7-bit data; 0 = centre
extern PLAYER_STATE uint8_t channel_mod[midi_channel_count];   // modulation wheel, normally 0..127

// A pitch bend with its two data bytes in the order received.
void set_pitch_bend(uint8_t channel, uint8_t lsb, uint8_t msb);
void set_modulation(uint8_t channel, uint8_t value);  // control change 1
void reset_controllers(uint8_t channel);              // control change 121
