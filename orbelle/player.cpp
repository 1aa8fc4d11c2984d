// The player through the C interface: what to play is read and checked here, then a source
// renders it (a song's run on a virtual PC of its own, or a register log on the chip).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "orbelle/inputs.h"
#include "orbelle/orbelle.h"
#include "orbelle/source.h"

// Holds one open tune and lets C callers render, seek, mute and query it. The three open calls
// check the config, load the input and meet in finish_open, which hands out a player only once its
// source has started. Every frame, even one a seek throws away, passes through orb_player_render,
// which keeps frames_out and ended in step with the source. Going back in time or to another entry
// replaces the source with a fresh one built from the kept opened and config, so the mute setters
// write to config as well as to the running source.
struct orb_player {
  orbelle::Opened opened;  // what was read: the kind, tags, warnings, and how to start it
  orb_config config;
  std::unique_ptr<orbelle::Source> source;
  uint64_t frames_out = 0;
  bool ended = false;
  std::vector<int16_t> scratch;  // float renders and seeks
};

namespace {

// A null or zero-sized buffer means the caller wants no message. A longer message is cut to fit
// and still ends in a null.
void put_error(const std::string& message, char* error, size_t error_size) {
  if (!error || error_size == 0) return;
  std::snprintf(error, error_size, "%s", message.c_str());
}

// The values orbtool accepts for the same options.
bool check_config(const orb_config& c, std::string& error) {
  // NaN compares false with both ends of a range, so without this test it would pass the limits
  // below.
  auto finite = [](double v) { return std::isfinite(v); };
  if (c.sample_rate < 1000 || c.sample_rate > 384000)
    error = "sample rate " + std::to_string(c.sample_rate) + " Hz: give 1000 to 384000";
  else if (c.loops < 0 || c.loops > 1000)
    error = "loops " + std::to_string(c.loops) + ": give 1 to 1000, or 0 for the default";
  else if (!finite(c.fade_seconds) || c.fade_seconds > 3600)
    error = "fade: give 0 to 3600 seconds, or a negative number for the default";
  else if (!finite(c.gain_db) || c.gain_db < -96 || c.gain_db > 48)
    error = "gain: give -96 to 48 dB";
  else if (!finite(c.tempo_percent) || c.tempo_percent < 10 || c.tempo_percent > 1000)
    error = "tempo: give 10 to 1000 percent";
  else if (c.entry < 1 || c.entry > 65535)
    error = "entry " + std::to_string(c.entry) + ": entries count from 1";
  else if (!finite(c.max_seconds) || c.max_seconds <= 0)
    error = "max seconds: give a number above 0";
  else if (c.mute_mask > 0x3FFFF || c.solo_mask > 0x3FFFF)
    error = "mute and solo masks: voices 1-18 are bits 0-17";
  else if (c.mute_channel_mask > 0xFFFF || c.solo_channel_mask > 0xFFFF)
    error = "channel mute and solo masks: MIDI channels 1-16 are bits 0-15";
  else if (c.bank_rate < 0 || c.bank_rate > 65535)
    error = "bank rate " + std::to_string(c.bank_rate) + ": give 1 to 65535 ticks a second, or 0 for the default";
  else
    return true;
  return false;
}

// The config to open with: the defaults for none. False, with the message, when it is not usable.
bool usable(const orb_config*& config, orb_config& defaults, char* error, size_t error_size) {
  orb_config_init(&defaults);
  // The caller's pointer may now point at its own defaults, which therefore have to stay in scope
  // until finish_open has copied the config.
  if (!config) config = &defaults;
  std::string problem;
  if (check_config(*config, problem)) return true;
  put_error(problem, error, error_size);
  return false;
}

std::vector<uint8_t> copy_of(const void* data, size_t size) {
  const uint8_t* from = static_cast<const uint8_t*>(data);
  // A null pointer gives an empty vector whatever the size says.
  return from ? std::vector<uint8_t>(from, from + size) : std::vector<uint8_t>();
}

orb_player* finish_open(orbelle::Opened opened, const orb_config* config, char* error, size_t error_size) {
  if (!opened.ok) {
    put_error(opened.error, error, error_size);
    return nullptr;
  }
  // The nothrow form turns a failed allocation into a null and a message, not an exception
  // crossing into C.
  orb_player* player = new (std::nothrow) orb_player;
  if (!player) {
    put_error("out of memory", error, error_size);
    return nullptr;
  }
  player->opened = std::move(opened);
  player->config = *config;
  std::string problem;
  // The source starts from the player's own copies, the same ones restart passes again later.
  player->source = orbelle::start_source(player->opened, player->config, problem);
  if (!player->source) {
    put_error(problem, error, error_size);
    delete player;
    return nullptr;
  }
  return player;
}

// Renders `frames` frames and drops them.
bool skip(orb_player* player, uint64_t frames) {
  // Two samples a frame, so a piece is 4096 frames: skipping 10000 takes 4096, 4096 and 1808. A
  // short piece means the tune ended before the target.
  player->scratch.resize(2 * 4096);
  while (frames > 0) {
    size_t n = size_t(std::min<uint64_t>(frames, 4096));
    if (orb_player_render(player, player->scratch.data(), n) < n) return false;
    frames -= n;
  }
  return true;
}

bool restart(orb_player* player) {
  std::string problem;
  // The old source goes first, so two never run at once; for a song this waits until its thread
  // has been joined.
  player->source.reset();
  player->source = orbelle::start_source(player->opened, player->config, problem);
  player->frames_out = 0;
  player->ended = false;
  return player->source != nullptr;
}

}  // namespace

extern "C" {

const char* orb_version(void) {
// Two macros are needed: the outer one expands the version macros to their numbers before the
// inner one quotes them. 1, 2 and 3 become "1.2.3".
#define ORB_TEXT(x) #x
#define ORB_VERSION_TEXT(a, b, c) ORB_TEXT(a) "." ORB_TEXT(b) "." ORB_TEXT(c)
  return ORB_VERSION_TEXT(ORB_VERSION_MAJOR, ORB_VERSION_MINOR, ORB_VERSION_PATCH);
#undef ORB_VERSION_TEXT
#undef ORB_TEXT
}

void orb_config_init(orb_config* config) {
  // Fields not set below stay zero, which for the masks mutes and solos nothing and for the bank
  // rate asks for the default.
  std::memset(config, 0, sizeof *config);
  config->sample_rate = 48000;
  config->loops = 0;
  config->fade_seconds = -1;
  config->gain_db = 0;
  config->tempo_percent = 100;
  config->entry = 1;
  config->max_seconds = 3600;
}

orb_player* orb_player_open(const char* path, const orb_config* config, char* error, size_t error_size) {
  orb_config defaults;
  if (!usable(config, defaults, error, error_size)) return nullptr;
  if (!path) {
    put_error("no file named", error, error_size);
    return nullptr;
  }
  return finish_open(orbelle::open_path(path, *config), config, error, error_size);
}

orb_player* orb_player_open_song(const void* sng, size_t sng_size, const void* ins, size_t ins_size, const void* pat,
                                 size_t pat_size, const orb_config* config, char* error, size_t error_size) {
  orb_config defaults;
  if (!usable(config, defaults, error, error_size)) return nullptr;
  if (!sng && sng_size > 0) {
    put_error("no song bytes given", error, error_size);
    return nullptr;
  }
  std::vector<uint8_t> bank = copy_of(ins, ins_size), patch_map = copy_of(pat, pat_size);
  // The pointer, not the size, decides whether a bank or patch map counts as given: a non-null one
  // of size 0 is passed on as an empty file.
  return finish_open(orbelle::open_song_bytes(copy_of(sng, sng_size), ins ? &bank : nullptr, pat ? &patch_map : nullptr,
                                              *config),
                     config, error, error_size);
}

orb_player* orb_player_open_memory(const char* name, const void* data, size_t size, const orb_config* config,
                                   char* error, size_t error_size) {
  orb_config defaults;
  if (!usable(config, defaults, error, error_size)) return nullptr;
  if (!data && size > 0) {
    put_error("no bytes given", error, error_size);
    return nullptr;
  }
  return finish_open(orbelle::open_bytes(name ? name : "", copy_of(data, size), *config), config, error, error_size);
}

void orb_player_free(orb_player* player) { delete player; }

size_t orb_player_render(orb_player* player, int16_t* stereo, size_t frames) {
  // Asking for no frames leaves the source untouched, so a song's voice levels from the last real
  // render are kept.
  if (player->ended || frames == 0) return 0;
  size_t made = player->source->render(stereo, frames);
  player->frames_out += made;
  // A tune that ends exactly on a full request is marked ended only by the next call, which makes
  // 0 frames.
  if (made < frames) player->ended = true;
  return made;
}

size_t orb_player_render_float(orb_player* player, float* stereo, size_t frames) {
  constexpr size_t piece = 4096;
  player->scratch.resize(2 * piece);
  size_t done = 0;
  while (done < frames) {
    size_t n = std::min(piece, frames - done);
    size_t made = orb_player_render(player, player->scratch.data(), n);
    // Dividing by 32768 maps -32768 to -1.0 and 32767 to just below 1.0.
    for (size_t i = 0; i < 2 * made; ++i) stereo[2 * done + i] = float(player->scratch[i]) / 32768.0f;
    done += made;
    if (made < n) break;
  }
  return done;
}

double orb_player_position(const orb_player* player) {
  return double(player->frames_out) / double(player->config.sample_rate);
}

double orb_player_length(const orb_player* player) { return player->source->length_seconds(); }

int orb_player_seek(orb_player* player, double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return -1;
  uint64_t target = uint64_t(std::llround(seconds * player->config.sample_rate));
  // Sources only run forward, so an earlier target starts again from frame 0. This also has to
  // come before the subtraction below, which is unsigned. At 48000 Hz, going from 3 s back to 1.5
  // s restarts and skips 72000 frames.
  if (target < player->frames_out && !restart(player)) return -1;
  if (!skip(player, target - player->frames_out)) return -1;
  return 0;
}

int orb_player_sample_rate(const orb_player* player) { return player->config.sample_rate; }

const char* orb_player_kind(const orb_player* player) { return player->opened.kind.c_str(); }

// A song's title lives in its source, so the pointer does not outlast a backward seek or a change
// of entry.
const char* orb_player_title(const orb_player* player) {
  const std::string& title = player->source->title();
  return title.empty() ? player->opened.name.c_str() : title.c_str();
}

const char* orb_player_tag(const orb_player* player, const char* name) {
  if (!name) return nullptr;
  for (const auto& [key, value] : player->opened.tags)
    if (key == name) return value.c_str();
  // Reached only when the tags hold no title of their own.
  if (std::strcmp(name, "title") == 0) return orb_player_title(player);
  return nullptr;
}

size_t orb_player_warning_count(const orb_player* player) { return player->opened.warnings.size(); }

const char* orb_player_warning(const orb_player* player, size_t index) {
  return index < player->opened.warnings.size() ? player->opened.warnings[index].c_str() : nullptr;
}

int orb_player_entry_count(const orb_player* player) { return int(player->source->entry_names().size()); }

int orb_player_entry(const orb_player* player) { return player->ended ? 0 : player->source->entry_now(); }

const char* orb_player_entry_name(const orb_player* player, int entry) {
  const std::vector<std::string>& names = player->source->entry_names();
  // Testing for 1 first keeps a zero or negative entry from becoming a huge index.
  return entry >= 1 && size_t(entry) <= names.size() ? names[size_t(entry - 1)].c_str() : nullptr;
}

int orb_player_seek_entry(orb_player* player, int entry) {
  if (entry < 1 || entry > orb_player_entry_count(player)) return -1;
  // Stored before the restart, which reads it, and kept afterwards: a later backward seek returns
  // to the start of this entry, and positions count from there.
  player->config.entry = entry;
  return restart(player) ? 0 : -1;
}

int orb_player_voice_count(const orb_player* player) { return player->source->voice_count(); }

int orb_player_voice(const orb_player* player, int voice, orb_voice* state) {
  if (voice < 1 || voice > player->source->voice_count() || !state) return -1;
  // Sized for the largest voice count, so any voice that passed the check above has a slot.
  orbelle::VoiceState voices[orbelle::max_voices];
  player->source->voices(voices, orbelle::max_voices);
  const orbelle::VoiceState& v = voices[voice - 1];
  state->channel = v.channel;
  state->program = v.program;
  state->note = v.note;
  state->keyed = v.keyed ? 1 : 0;
  state->level = v.level;
  return 0;
}

void orb_player_set_mute(orb_player* player, unsigned mute_mask) {
  // Bits past voice 18 are dropped here, whereas opening with them is refused. The set sent to the
  // source is worked out from mute and solo together, so changing one keeps the other.
  player->config.mute_mask = mute_mask & 0x3FFFF;
  player->source->set_muted_voices(orbelle::muted_voices(player->config));
}

void orb_player_set_solo(orb_player* player, unsigned solo_mask) {
  player->config.solo_mask = solo_mask & 0x3FFFF;
  player->source->set_muted_voices(orbelle::muted_voices(player->config));
}

void orb_player_set_channel_mute(orb_player* player, unsigned mute_mask) {
  player->config.mute_channel_mask = mute_mask & 0xFFFF;
  player->source->set_muted_midi_channels(orbelle::muted_midi_channels(player->config));
}

void orb_player_set_channel_solo(orb_player* player, unsigned solo_mask) {
  player->config.solo_channel_mask = solo_mask & 0xFFFF;
  player->source->set_muted_midi_channels(orbelle::muted_midi_channels(player->config));
}

}  // extern "C"
