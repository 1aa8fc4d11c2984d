// The conversions a player is opened through: another format's bank into the player's own
// layouts, a MIDI file into a song, a register log read whole.
#include <cctype>

#include "formats/catalog.h"
#include "formats/smf.h"
#include "orbelle/bundled.h"
#include "orbelle/inputs.h"
#include "convert/bank_import.h"
#include "convert/midi_song.h"
#include "notation/bank_format.h"
#include "notation/song_writer.h"

namespace orbelle {

bool carries_patch_map(formats::FileKind kind) {
  return kind == formats::FileKind::op2 || kind == formats::FileKind::wopl || kind == formats::FileKind::ibk;
}

bool convert_bank(const std::string& name, const std::vector<uint8_t>& bytes, bool patch_map,
                  std::vector<uint8_t>& out, std::vector<std::string>& warnings, std::string& error) {
  formats::FileKind kind = formats::file_kind(name, bytes.data(), bytes.size());
  if (!convert::is_bank_format(kind)) {
    out = bytes;
    return true;
  }
  convert::ConversionReport report;
  std::optional<convert::SourceBank> source = convert::read_source_bank(kind, bytes, 0, report, error);
  if (!source) {
    error = name + ": " + error;
    return false;
  }
  convert::ConvertedBank converted = convert::build_bank({*source}, report);
  if (patch_map) {
    notation::PatchImage image = notation::write_patch_image(converted.map);
    out.assign(image.begin(), image.end());
  } else {
    for (const std::string& line : report.lines()) warnings.push_back(name + ": " + line);
    out.assign(converted.bank.begin(), converted.bank.end());
  }
  return true;
}

Opened import_midi_bytes(const std::string& name, const std::vector<uint8_t>& bytes, const orb_config& config) {
  Opened opened;
  formats::SmfReadResult read = formats::read_smf(bytes);
  if (!read.ok) {
    opened.error = name + ": " + read.error;
    return opened;
  }
  for (const std::string& warning : read.warnings) opened.warnings.push_back(name + ": " + warning);
  convert::ImportResult result = convert::import_midi(read.smf);
  if (!result.song) {
    opened.error = name + ": " + result.error;
    return opened;
  }
  for (const std::string& note : result.report.bend_range_notes) opened.warnings.push_back(name + ": " + note);
  std::string dropped = convert::dropped_summary(result.report);
  if (!dropped.empty()) opened.warnings.push_back(name + ": " + dropped);
  // A MIDI file plays with the bundled bank and patch map unless the config chooses others.
  std::vector<uint8_t> song = notation::write_song_bytes(*result.song);
  orb_config with_bundled = config;
  if (!with_bundled.bank && !with_bundled.bank_data) with_bundled.bank = "default";
  if (!with_bundled.patches && !with_bundled.patches_data) with_bundled.patches = "default";
  Opened as_song = open_song_bytes(std::move(song), nullptr, nullptr, with_bundled);
  if (!as_song.ok) return as_song;
  as_song.kind = "midi";
  as_song.warnings.insert(as_song.warnings.begin(), opened.warnings.begin(), opened.warnings.end());
  return as_song;
}

Opened read_log(const std::string& name, const std::vector<uint8_t>& bytes, unsigned imf_rate_hz) {
  Opened opened;
  auto log = std::make_shared<formats::RegisterLog>();
  std::string error;
  if (!formats::read_register_log(name, bytes.data(), bytes.size(), imf_rate_hz, *log, error)) {
    opened.error = name + ": " + error;
    return opened;
  }
  if (!log->refusal.empty()) {
    opened.error = name + ": cannot be played: " + log->refusal;
    return opened;
  }
  for (const std::string& note : log->notes) opened.warnings.push_back(name + ": " + note);
  opened.kind = log->format;
  for (char& c : opened.kind) c = char(std::tolower(static_cast<unsigned char>(c)));
  opened.tags = log->tags;
  opened.log = std::move(log);
  opened.ok = true;
  return opened;
}

}  // namespace orbelle
