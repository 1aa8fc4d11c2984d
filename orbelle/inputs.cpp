/*
 * Turns a path or bytes in memory, together with a config, into an Opened, and an Opened into a
 * Source that renders. open_path reads a song's three files itself and passes other kinds to
 * open_bytes, which chooses between the MIDI import and the register log reader. Both a song and
 * the MIDI import get their bank and patch map from open_song_bytes, where the config's choice
 * goes before the files given. Failures come back as text in `error` with `ok` false; start_source
 * does not look at `ok`, so its caller must.
 */
#include "orbelle/inputs.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "bundled/bundled.h"
#include "formats/catalog.h"
#include "orbelle/log_run.h"

namespace orbelle {

namespace {

// Larger than any song, bank or log people keep; a larger file is refused, not read.
constexpr std::streamoff file_size_limit = std::streamoff(256) << 20;

std::string leaf_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A dot in first place is not taken for an extension: "a/b.tar.mid" gives "b.tar", and ".imf"
// stays ".imf".
std::string stem_of(const std::string& name) {
  std::string leaf = leaf_name(name);
  size_t dot = leaf.rfind('.');
  return dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
}

}  // namespace

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::strerror(errno);
    return false;
  }
  // The size is measured by seeking to the end, so that the limit is checked before memory is
  // taken. tellg gives -1 when the position cannot be told, which the first check catches.
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) {
    why = "is not a file that can be read";
    return false;
  }
  if (size > file_size_limit) {
    why = "larger than 256 MB";
    return false;
  }
  in.seekg(0);
  // From here on the old contents of `bytes` are gone, even if the read then fails. An empty file
  // is a success with no bytes, and a read that comes up short of `size` is an error.
  bytes.resize(size_t(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    why = "read error";
    return false;
  }
  return true;
}

namespace {

Opened failed(std::string error) {
  Opened opened;
  opened.error = std::move(error);
  return opened;
}

// The bank or patch map a config chooses (a file, "default", or bytes), in the player's own
// layout. False with `error` when a choice cannot be read; `chosen` stays false when none is made.
bool chosen_file(const char* path, const void* data, size_t size, bool patch_map, std::vector<uint8_t>& out,
                 bool& chosen, std::vector<std::string>& warnings, std::string& error) {
  // Cleared first, because open_song_bytes uses one flag for two calls and would otherwise see the
  // bank's answer as the patch map's. Bytes in memory go before a path.
  chosen = false;
  std::vector<uint8_t> bytes;
  std::string name;
  if (data) {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    bytes.assign(from, from + size);
    name = patch_map ? "patch map" : "bank";
  } else if (path && std::strcmp(path, "default") == 0) {
    // The bundled files skip convert_bank, being in the player's own layout.
    out = patch_map ? bundled::patch_map() : bundled::bank();
    chosen = true;
    return true;
  } else if (path) {
    std::string why;
    if (!read_whole_file(path, bytes, why)) {
      error = std::string(patch_map ? "--patches " : "--bank ") + path + ": cannot read the " +
              (patch_map ? "patch map" : "instrument bank") + " (" + why + ")";
      return false;
    }
    name = path;
  } else {
    // Making no choice is a success; `chosen` stays false and the caller falls back on its own
    // files.
    return true;
  }
  if (!convert_bank(name, bytes, patch_map, out, warnings, error)) return false;
  chosen = true;
  return true;
}

}  // namespace

// A bank or patch map passed in is used when the config chooses none, and is copied as it stands,
// without conversion. When neither gives one, has_bank or has_patch_map stays false and the song
// still opens.
Opened open_song_bytes(std::vector<uint8_t> song, const std::vector<uint8_t>* bank,
                       const std::vector<uint8_t>* patch_map, const orb_config& config) {
  Opened opened;
  opened.kind = "song";
  opened.song.song = std::move(song);
  std::string error;
  bool chosen = false;
  if (!chosen_file(config.bank, config.bank_data, config.bank_size, false, opened.song.bank, chosen,
                   opened.warnings, error))
    return failed(error);
  // Must be stored before the patch map's call below overwrites `chosen`.
  opened.song.has_bank = chosen;
  if (!chosen && bank) {
    opened.song.bank = *bank;
    opened.song.has_bank = true;
  }
  // A bank that carries its own program order and percussion map gives the patch map too.
  const char* patches = config.patches;
  const void* patches_data = config.patches_data;
  size_t patches_size = config.patches_size;
  // A patch map chosen in the config turns this off. Otherwise a bank file whose name tells of a
  // WOPL bank, say, is named as the patch map too, and chosen_file reads it a second time for its
  // map.
  if (!patches && !patches_data && config.bank && std::strcmp(config.bank, "default") != 0 && !config.bank_data &&
      carries_patch_map(formats::file_kind(config.bank)))
    patches = config.bank;
  if (!patches && !patches_data && config.bank_data) {
    // A bank in memory has no name to go by, so its kind is judged from the content with an empty
    // name.
    const uint8_t* from = static_cast<const uint8_t*>(config.bank_data);
    if (carries_patch_map(formats::file_kind("", from, config.bank_size))) {
      patches_data = config.bank_data;
      patches_size = config.bank_size;
    }
  }
  std::vector<std::string> ignored;  // the bank's losses are said once, with the bank
  if (!chosen_file(patches, patches_data, patches_size, true, opened.song.patch_map, chosen, ignored, error))
    return failed(error);
  opened.song.has_patch_map = chosen;
  if (!chosen && patch_map) {
    opened.song.patch_map = *patch_map;
    opened.song.has_patch_map = true;
  }
  opened.ok = true;
  return opened;
}

Opened open_path(const std::string& path, const orb_config& config) {
  formats::FileKind kind = formats::file_kind(path);
  // The kind is judged from the name alone here. An unknown name goes on as a song's base name,
  // since a base name need not have an extension.
  if (kind != formats::FileKind::song && kind != formats::FileKind::unknown) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_whole_file(path, bytes, why)) return failed(path + ": " + why);
    return open_bytes(path, std::move(bytes), config);
  }
  // A song: NAME or NAME.sng, with NAME.ins and NAME.pat beside it.
  std::string base = path.ends_with(".sng") && path.size() > 4 ? path.substr(0, path.size() - 4) : path;
  std::vector<uint8_t> song, bank, patch_map;
  std::string why;
  // Both "tune" and "tune.sng" read tune.sng, tune.ins and tune.pat. Without the .sng the open
  // fails; the other two may be absent, and their `why` is not used.
  if (!read_whole_file(base + ".sng", song, why)) return failed(base + ".sng: cannot read the song (" + why + ")");
  bool has_bank = read_whole_file(base + ".ins", bank, why);
  bool has_patch_map = read_whole_file(base + ".pat", patch_map, why);
  Opened opened = open_song_bytes(std::move(song), has_bank ? &bank : nullptr, has_patch_map ? &patch_map : nullptr,
                                  config);
  if (!opened.ok) return opened;
  if (!opened.song.has_bank)
    opened.warnings.push_back(base + ".ins: no instrument bank; the player plays on without it and every "
                              "instrument is silent");
  if (!opened.song.has_patch_map)
    opened.warnings.push_back(base + ".pat: no patch map; the player plays on without it and each program "
                              "sounds its own instrument");
  opened.name = leaf_name(base);
  return opened;
}

Opened open_bytes(const std::string& name, std::vector<uint8_t> bytes, const orb_config& config) {
  // Judged with the name as given; "input" stands in for an empty name in messages and the title,
  // and has no part in finding the kind.
  formats::FileKind kind = formats::file_kind(name, bytes.data(), bytes.size());
  const std::string shown = name.empty() ? std::string("input") : name;
  Opened opened;
  switch (kind) {
    case formats::FileKind::midi:
      opened = import_midi_bytes(shown, bytes, config);
      break;
    case formats::FileKind::vgm:
    case formats::FileKind::dro:
    case formats::FileKind::imf:
      opened = read_log(shown, bytes, config.imf_rate);
      break;
    default:
      // A kind that is recognised but not handled here, such as a song or a bank, is named in the
      // refusal.
      return failed(shown + ": " +
                    (kind == formats::FileKind::unknown ? std::string("not a MIDI file or a register log")
                                                        : std::string("is ") + formats::file_kind_name(kind) +
                                                              ", not a MIDI file or a register log"));
  }
  if (opened.ok) opened.name = stem_of(shown);
  return opened;
}

std::unique_ptr<Source> start_source(const Opened& opened, const orb_config& config, std::string& error) {
  if (opened.log) return start_log(*opened.log, config, error);
  SongSettings settings;
  settings.rate_hz = config.sample_rate;
  settings.entry = config.entry;
  // A song's defaults are one pass and no fade; start_log sets a log's own, so the log has to
  // branch off before this.
  settings.loops = config.loops > 0 ? config.loops : 1;
  settings.fade_seconds = config.fade_seconds >= 0 ? config.fade_seconds : 0;
  settings.gain_db = config.gain_db;
  settings.tempo_percent = config.tempo_percent;
  // A song has nine voices, so the mask is cut to nine bits. Soloing voice 3 (solo_mask 4) gives
  // 0x3FFFB from muted_voices and 0x1FB here: all but bit 2.
  settings.muted_voices = uint16_t(muted_voices(config) & 0x1FF);
  settings.muted_midi_channels = muted_midi_channels(config);
  settings.dc_filter = config.dac == 0;
  settings.max_seconds = config.max_seconds;
  auto run = std::make_unique<SongRun>(opened.song, settings);
  if (!run->start(error)) return nullptr;
  return run;
}

}  // namespace orbelle
