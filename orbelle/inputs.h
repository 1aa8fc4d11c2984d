// What a player is opened on, read and checked before anything plays: a song's three files, a
// MIDI file imported as a song, or a register log.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/catalog.h"
#include "formats/register_log.h"
#include "orbelle/orbelle.h"
#include "orbelle/song_run.h"
#include "orbelle/source.h"

namespace orbelle {

struct Opened {
  bool ok = false;
  std::string error;     // when not ok: what orbtool would say, without its command
  std::string kind;      // "song", "midi", "vgm", "dro" or "imf"
  std::string name;      // the file's name without its folder, for a title when nothing else gives one
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::string> warnings;
  SongFiles song;                               // a song or an imported MIDI file
  std::shared_ptr<formats::RegisterLog> log;    // a register log
};

// The whole file, or false with why not, in the words orbtool uses.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& why);

// A path as orbtool takes it: a song's base name or .sng, a MIDI file, a register log.
Opened open_path(const std::string& path, const orb_config& config);
// A song's files in memory; a missing bank or patch map is taken from the config, if it names one.
Opened open_song_bytes(std::vector<uint8_t> song, const std::vector<uint8_t>* bank,
                       const std::vector<uint8_t>* patch_map, const orb_config& config);
// A MIDI file or a register log in memory, its kind read from the content.
Opened open_bytes(const std::string& name, std::vector<uint8_t> bytes, const orb_config& config);

// The conversions behind them. A bank of another format becomes the player's .ins bytes, or its
// .pat bytes (`patch_map`); the player's own files are taken as they stand.
bool carries_patch_map(formats::FileKind kind);
bool convert_bank(const std::string& name, const std::vector<uint8_t>& bytes, bool patch_map,
                  std::vector<uint8_t>& out, std::vector<std::string>& warnings, std::string& error);
Opened import_midi_bytes(const std::string& name, const std::vector<uint8_t>& bytes, const orb_config& config);
Opened read_log(const std::string& name, const std::vector<uint8_t>& bytes, unsigned imf_rate_hz);

// The voices the config's mute and solo masks silence, as --mute and --solo do: bit v for voice
// v + 1, 1-18 (voices past 9 are an OPL3 log's).
inline uint32_t muted_voices(const orb_config& config) {
  return (config.mute_mask | (config.solo_mask ? ~config.solo_mask : 0u)) & 0x3FFFF;
}

// The MIDI channels the config's channel masks silence: bit c for channel c + 1.
inline uint16_t muted_midi_channels(const orb_config& config) {
  return uint16_t((config.mute_channel_mask | (config.solo_channel_mask ? ~config.solo_channel_mask : 0u)) & 0xFFFF);
}

// A source that renders what was opened with the config; none, with `error`, when it cannot play.
std::unique_ptr<Source> start_source(const Opened& opened, const orb_config& config, std::string& error);

}  // namespace orbelle
