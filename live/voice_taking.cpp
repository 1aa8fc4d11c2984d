#include "live/voice_taking.h"

#include "fm/fm.h"
#include "midi/midi.h"
#include "song/patch_map.h"

namespace live {

namespace {

bool is_note_status(uint8_t status) { return (status & 0xF0) == midi_note_on || (status & 0xF0) == midi_note_off; }

// A key of the channel that no voice sounds: a note-off for it changes nothing.
uint8_t silent_key(uint8_t channel) {
  for (uint8_t k = 0; k < midi_key_count; ++k)
    if (note_voice_map[channel][k][0] == no_voice && note_voice_map[channel][k][1] == no_voice) return k;
  return 0;  // nine voices cannot hold 128 keys
}

}  // namespace

VoiceTaking::VoiceTaking() {
  for (auto& keys : sounding_)
    for (int16_t& key : keys) key = -1;
}

uint8_t VoiceTaking::moved_key(uint8_t channel, uint8_t key, bool note_on) {
  if (channel == percussion_channel) return key;
  if (!note_on) {
    int16_t moved = sounding_[channel][key];
    sounding_[channel][key] = -1;
    return moved >= 0 ? uint8_t(moved) : key;
  }
  int moved = key + shift_[channel_program[channel] & 0x7F];
  // Past the keys, by octaves back, as the import folds them.
  while (moved < 0) moved += 12;
  while (moved >= midi_key_count) moved -= 12;
  sounding_[channel][key] = int16_t(moved);
  return uint8_t(moved);
}

void VoiceTaking::put(uint8_t byte) {
  if (key_held_) {
    key_held_ = false;
    note_complete(key_, byte);
    return;
  }
  // The parser takes this byte as the key of a note message: mid-message whatever its top bit,
  // or between messages a data byte under a note's running status.
  bool key_next = parse_state == await_note_key ||
                  (parse_state == idle && byte < 0x80 && is_note_status(running_status));
  if (key_next && is_note_status(running_status)) {
    key_held_ = true;
    key_ = byte;
    return;
  }
  bool completes_control = parse_state == await_controller_value;
  midi_put(byte);
  if (completes_control &&
      (controller_number == controller_all_notes_off || controller_number == controller_all_sound_off)) {
    for (bool& ended : ended_[current_channel]) ended = false;
  }
}

void VoiceTaking::note_complete(uint8_t key, uint8_t velocity) {
  uint8_t channel = running_status & 0x0F;
  bool note_on = (running_status & 0xF0) == midi_note_on && velocity != 0;
  // A key or velocity of 128 or more (a status byte taken as data) is no note: it goes as it came.
  if (key < midi_key_count && velocity < 0x80) {
    key = moved_key(channel, key, note_on);
    if (note_on) {
      make_room(channel, key);
    } else if (ended_[channel][key]) {
      ended_[channel][key] = false;
      key = silent_key(channel);
    }
  }
  midi_put(key);
  midi_put(velocity);
}

void VoiceTaking::make_room(uint8_t channel, uint8_t key) {
  // The voices the note will ask find_free_voice for: its layers that have an instrument and
  // are not already sounding on a voice of their own.
  unsigned wanted = 0;
  for (uint8_t layer = 0; layer < midi_layer_count; ++layer) {
    uint8_t program = channel == percussion_channel ? drum_program[key] : channel_program[channel];
    if (patch_map[program][layer] == no_voice) continue;
    if (note_voice_map[channel][key][layer] == no_voice) ++wanted;
  }
  auto free_voices = [] {
    unsigned count = 0;
    for (uint8_t v = 0; v < midi_voice_count; ++v) count += voice_busy[v] == 0;
    return count;
  };
  unsigned free = free_voices();
  while (free < wanted) {
    // Whom to end: a note on two voices first (it frees both and loses only a doubling), then
    // the note keyed on longest ago.
    int best_channel = -1, best_key = -1;
    bool best_doubled = false;
    uint16_t best_age = 0;
    for (uint8_t c = 0; c < midi_channel_count; ++c) {
      for (uint8_t k = 0; k < midi_key_count; ++k) {
        if (c == channel && k == key) continue;
        unsigned voices = 0;
        uint16_t age = 0;
        for (uint8_t layer = 0; layer < midi_layer_count; ++layer) {
          uint8_t v = note_voice_map[c][k][layer];
          if (v >= midi_voice_count || !voice_busy[v]) continue;
          ++voices;
          if (voice_age[v] > age) age = voice_age[v];
        }
        if (voices == 0) continue;
        bool doubled = voices > 1;
        if (best_key < 0 || doubled > best_doubled || (doubled == best_doubled && age > best_age)) {
          best_channel = c;
          best_key = k;
          best_doubled = doubled;
          best_age = age;
        }
      }
    }
    if (best_key < 0) return;
    // What its note-off would do, without a byte through the parser, which is mid-message.
    note_event(uint8_t(best_channel), uint8_t(best_key), 0);
    ended_[best_channel][best_key] = true;
    ++notes_taken_;
    unsigned now_free = free_voices();
    if (now_free <= free) return;
    free = now_free;
  }
}

}  // namespace live
