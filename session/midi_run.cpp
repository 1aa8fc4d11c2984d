#include "session/midi_run.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "convert/midi_files.h"
#include "formats/catalog.h"

namespace session {

std::string MidiRun::base_name_for(const std::string& name, messages::Report& report) {
  if (formats::file_kind(name) != formats::FileKind::midi) return name;
  std::optional<convert::ImportResult> imported = convert::import_midi_file(name, report);
  if (!imported) return "";
  std::optional<std::vector<uint8_t>> bank = chosen_bank_bytes("default", report);
  std::optional<std::vector<uint8_t>> patches = chosen_patch_bytes("default", report);
  if (!bank || !patches) return "";
  if (!folder_.make(report, "the imported song")) return "";
  // Named after the MIDI file, so that messages about the run name it; short enough for the
  // player's file-name buffer.
  std::string stem = std::filesystem::path(name).stem().string().substr(0, 40);
  std::string base = folder_.path() + "/" + (stem.empty() || stem[0] == '.' ? "song" : stem);
  if (!convert::write_song_files(base, *imported->song, *bank, *patches, report)) return "";
  return base;
}

}  // namespace session
