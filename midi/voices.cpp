// Voice allocation: sixteen channels share the chip's nine voices, each note on up to two of
// them (one per layer of its program), and the percussion channel picks program and pitch per
// key. The note map remembers which voice sounds which channel, key and layer, so that the
// release finds its voices.
#include <cstring>

#include "fm/fm.h"
#include "midi/midi.h"
#include "song/patch_map.h"
#include "platform/state.h"

static_assert(midi_voice_count == fm_voice_count, "one entry per FM voice");

PLAYER_STATE uint8_t voice_busy[midi_voice_count];
PLAYER_STATE uint8_t voice_channel[midi_voice_count];
PLAYER_STATE uint8_t note_voice_map[midi_channel_count][midi_key_count][midi_layer_count];
PLAYER_STATE uint8_t channel_program[midi_channel_count];

// A key or velocity byte of 128 or more only arrives when a status byte landed in the middle
// of a message. Such a message is not a note: it is dropped whole, so no table of 128 keys or
// velocities is ever indexed past its end, and on and off stay symmetric (no note can sound
// at such a key, so there is nothing for its note off to release).
static bool is_data_byte(uint8_t value) { return value < 0x80; }

static void note_on(uint8_t channel, uint8_t key, uint8_t velocity) {
  // The note to sound; the map always records the key. A percussion pitch of 128 or more from
  // the patch map is no note either, and is dropped like a key of 128 or more, before any voice
  // is taken.
  uint8_t note = channel == percussion_channel ? drum_pitch[key] : key;
  if (!is_data_byte(note)) return;
  for (uint8_t layer = 0; layer < midi_layer_count; ++layer) {
    uint8_t program = channel == percussion_channel ? drum_program[key] : channel_program[channel];
    uint8_t instrument = patch_map[program][layer];
    if (instrument == no_instrument) continue;

    uint8_t voice = note_voice_map[channel][key][layer];
    if (voice != no_voice) {
      // Struck again without a release: cut it and sound it again on the same voice.
      fm_key_off(voice);
    } else {
      voice = find_free_voice();
      // Nothing free: this layer and every later one stay silent and unrecorded.
      if (voice == no_free_voice) return;
      voice_busy[voice] = 1;
    }
    voice_channel[voice] = channel;
    note_voice_map[channel][key][layer] = voice;
    voice_bend[voice] = channel_bend[channel];
    voice_mod_depth[voice] = channel_mod[channel];

    fm_voice_on(voice, note, velocity, instrument);
  }
}

static void note_off(uint8_t channel, uint8_t key) {
  // The release acts on whatever the map names; the program is not consulted.
  for (uint8_t layer = 0; layer < midi_layer_count; ++layer) {
    uint8_t voice = note_voice_map[channel][key][layer];
    if (voice == no_voice) continue;
    fm_key_off(voice);
    note_voice_map[channel][key][layer] = no_voice;
    voice_busy[voice] = 0;  // the voice keeps its channel while it fades
  }
}

void note_event(uint8_t channel, uint8_t key, uint8_t velocity) {
  if (channel >= midi_channel_count || !is_data_byte(key) || !is_data_byte(velocity)) return;
  if (velocity == 0) {
    note_off(channel, key);
  } else {
    note_on(channel, key, velocity);
  }
}

uint8_t find_free_voice() {
  uint8_t best_voice = no_free_voice;
  uint16_t best_age = 0;
  for (uint8_t voice = 0; voice < midi_voice_count; ++voice) {
    // ">=" so that among free voices of equal age the highest-numbered one wins.
    if (voice_busy[voice] == 0 && voice_age[voice] >= best_age) {
      best_voice = voice;
      best_age = voice_age[voice];
    }
  }
  return best_voice;
}

// Frees every voice that sounds a note of the channel. Voices already released are not keyed
// off again and keep their channel.
static void free_sounding_voices(uint8_t channel) {
  for (uint8_t voice = 0; voice < midi_voice_count; ++voice) {
    if (voice_channel[voice] == channel && voice_busy[voice] != 0) {
      fm_key_off(voice);
      voice_channel[voice] = no_channel;
      voice_busy[voice] = 0;
    }
  }
}

void all_sound_off(uint8_t channel) {
  if (channel >= midi_channel_count) return;
  free_sounding_voices(channel);
}

void all_notes_off(uint8_t channel) {
  if (channel >= midi_channel_count) return;
  free_sounding_voices(channel);
  memset(note_voice_map[channel], no_voice, sizeof note_voice_map[channel]);
}

void reset_voice_map() {
  memset(note_voice_map, no_voice, sizeof note_voice_map);
  for (uint8_t voice = 0; voice < midi_voice_count; ++voice) voice_channel[voice] = no_channel;
}

int16_t midi_init() {
  reset_voice_map();
  bend_range = 2;  // a full bend moves the pitch by two semitones
  return fm_init();
}
