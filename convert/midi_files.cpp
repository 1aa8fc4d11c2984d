/*
 * Takes a MIDI file from disk to an imported song, and writes a song out as three files. The path
 * version reads the bytes and hands them on; the bytes version parses, then converts, and stops at
 * the first failure with an error and no result. Warnings pass through the same report, each led
 * by the file's name.
 */
#include "convert/midi_files.h"

#include <filesystem>

#include "files/whole_file.h"
#include "formats/smf.h"

namespace convert {

std::optional<ImportResult> import_midi_file(const std::string& path, messages::Report& report) {
  std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(path, report);
  if (!bytes) return std::nullopt;
  return import_midi_bytes(path, *bytes, report);
}

std::optional<ImportResult> import_midi_bytes(const std::string& name, const std::vector<uint8_t>& bytes,
                                              messages::Report& report) {
  formats::SmfReadResult read = formats::read_smf(bytes);
  if (!read.ok) {
    report.error(name + ": " + read.error);
    return std::nullopt;
  }
  for (const std::string& warning : read.warnings) report.warning(name + ": " + warning);
  // The title falls back on the stem: "songs/demo.mid" gives "demo", while messages keep the full
  // name.
  ImportResult result = import_midi(read.smf, import_tick_rate, std::filesystem::path(name).stem().string());
  if (!result.song) {
    report.error(name + ": " + result.error);
    return std::nullopt;
  }
  for (const std::string& note : result.report.bend_range_notes) report.warning(name + ": " + note);
  std::string dropped = dropped_summary(result.report);
  if (!dropped.empty()) report.warning(name + ": " + dropped);
  return result;
}

bool write_song_files(const std::string& base, const notation::SongData& song, const std::vector<uint8_t>& bank,
                      const std::vector<uint8_t>& patches, messages::Report& report) {
  std::vector<uint8_t> song_bytes = notation::write_song_bytes(song);
  // The first failed write stops the rest, and files already written stay.
  return files::write_binary_file(base + ".sng", song_bytes.data(), song_bytes.size(), report) &&
         files::write_binary_file(base + ".ins", bank.data(), bank.size(), report) &&
         files::write_binary_file(base + ".pat", patches.data(), patches.size(), report);
}

}  // namespace convert
