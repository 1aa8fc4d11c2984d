// The MIDI byte parser: assembles channel messages across calls with running status, skips
// system-exclusive data, and carries each message out on its last data byte.
#include "midi/midi.h"
#include "platform/state.h"

PLAYER_STATE uint8_t parse_state = idle;
PLAYER_STATE uint8_t running_status = 0;
PLAYER_STATE uint8_t current_channel = 0;
PLAYER_STATE uint8_t note_key = 0;
PLAYER_STATE uint8_t controller_number = 0;
PLAYER_STATE uint8_t bend_lsb = 0;

static void complete_control_change(uint8_t value) {
  switch (controller_number) {
    case controller_modulation_wheel:
      set_modulation(current_channel, value);
      break;
    case controller_all_sound_off:
      all_sound_off(current_channel);
      break;
    case controller_reset_all:
      reset_controllers(current_channel);
      break;
    case controller_all_notes_off:
      all_notes_off(current_channel);
      break;
    default:  // bank select, volume, pan, sustain and the rest have no effect
      break;
  }
}

// One data byte of the message in progress, whatever its top bit: a status byte in the
// middle of a message is taken as data, and the parser does not resynchronise on it.
static void put_data(uint8_t byte) {
  switch (parse_state) {
    case await_note_key:
      note_key = byte;
      parse_state = await_note_velocity;
      break;
    case await_note_velocity:
      parse_state = idle;
      if ((running_status & 0xF0) == midi_note_on) {
        note_event(current_channel, note_key, byte);
      } else if ((running_status & 0xF0) == midi_note_off) {
        // A note off releases its note whatever its release velocity.
        note_event(current_channel, note_key, 0);
      }  // polyphonic key pressure has no effect
      break;
    case await_controller_number:
      controller_number = byte;
      parse_state = await_controller_value;
      break;
    case await_controller_value:
      parse_state = idle;
      complete_control_change(byte);
      break;
    case await_program:
      // Takes effect at the channel's next note on.
      channel_program[current_channel] = byte;
      parse_state = idle;
      break;
    case await_pressure:
      parse_state = idle;
      break;
    case await_bend_lsb:
      bend_lsb = byte;
      parse_state = await_bend_msb;
      break;
    case await_bend_msb:
      parse_state = idle;
      set_pitch_bend(current_channel, bend_lsb, byte);
      break;
    case in_sysex:
      // Only the closing byte ends the skipping; no other status byte does.
      if (byte == midi_sysex_end) parse_state = idle;
      break;
    default:
      // Not a state this parser enters; treat the stream as between messages again.
      parse_state = idle;
      break;
  }
}

void midi_put(uint8_t byte) {
  if (parse_state != idle) {
    put_data(byte);
    return;
  }
  if (byte == midi_undefined_fd) return;
  if (byte == midi_sysex_start) {
    parse_state = in_sysex;  // running status and channel survive the skipped message
    return;
  }
  bool is_status = byte >= 0x80;
  if (is_status) running_status = byte;

  current_channel = running_status & 0x0F;
  switch (running_status & 0xF0) {
    case midi_note_off:
    case midi_note_on:
    case midi_key_pressure:
      parse_state = await_note_key;
      break;
    case midi_control_change:
      parse_state = await_controller_number;
      break;
    case midi_program_change:
      parse_state = await_program;
      break;
    case midi_channel_pressure:
      parse_state = await_pressure;
      break;
    case midi_pitch_bend:
      parse_state = await_bend_lsb;
      break;
    default:  // system messages 0xF1..0xFF, or no status seen yet: data bytes are dropped
      break;
  }
  if (is_status || parse_state == idle) return;
  put_data(byte);
}
