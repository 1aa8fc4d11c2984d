// What the page's script needs beside the C interface. A song's program runs on a fiber (see
// orbelle/handoff.h), and a call that swaps to it returns to the script before it completes, its
// work finished but its return value lost: the calls that may swap hand their results back
// through memory instead. And a configuration filled by value, since the script does not lay out
// C structures itself.
#include <cstring>

#include "orbelle/orbelle.h"

extern "C" {

// One configuration for the next open; the fields are those of orb_config, in its order.
orb_config* web_config(int sample_rate, int loops, double fade_seconds, double gain_db, double tempo_percent,
                       int entry, const void* bank_data, size_t bank_size, const void* patches_data,
                       size_t patches_size, unsigned mute_mask, unsigned solo_mask, unsigned imf_rate,
                       double max_seconds) {
  static orb_config config;
  orb_config_init(&config);
  config.sample_rate = sample_rate;
  config.loops = loops;
  config.fade_seconds = fade_seconds;
  config.gain_db = gain_db;
  config.tempo_percent = tempo_percent;
  config.entry = entry;
  config.bank_data = bank_data;
  config.bank_size = bank_size;
  config.patches_data = patches_data;
  config.patches_size = patches_size;
  config.mute_mask = mute_mask;
  config.solo_mask = solo_mask;
  config.imf_rate = imf_rate;
  config.max_seconds = max_seconds;
  return &config;
}

void web_open_song(const void* sng, size_t sng_size, const void* ins, size_t ins_size, const void* pat,
                   size_t pat_size, const orb_config* config, char* error, size_t error_size, orb_player** out) {
  *out = orb_player_open_song(sng, sng_size, ins, ins_size, pat, pat_size, config, error, error_size);
}

void web_open_memory(const char* name, const void* data, size_t size, const orb_config* config, char* error,
                     size_t error_size, orb_player** out) {
  *out = orb_player_open_memory(name, data, size, config, error, error_size);
}

void web_render(orb_player* player, int16_t* stereo, size_t frames, size_t* made) {
  *made = orb_player_render(player, stereo, frames);
}

void web_render_float(orb_player* player, float* stereo, size_t frames, size_t* made) {
  *made = orb_player_render_float(player, stereo, frames);
}

void web_seek_entry(orb_player* player, int entry, int* result) { *result = orb_player_seek_entry(player, entry); }

void web_seek(orb_player* player, double seconds, int* result) { *result = orb_player_seek(player, seconds); }

// A voice (1-9, or 1-18 for a YMF262 log) as five numbers: channel, program, note, keyed, and the level in millionths.
int web_voice(const orb_player* player, int voice, int* out) {
  orb_voice state;
  if (orb_player_voice(player, voice, &state) != 0) return -1;
  out[0] = state.channel;
  out[1] = state.program;
  out[2] = state.note;
  out[3] = state.keyed;
  out[4] = int(state.level * 1e6);
  return 0;
}

}  // extern "C"
