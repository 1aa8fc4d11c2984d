#include "tools/lib_midi_files.h"

#include <cstdio>
#include <filesystem>

#include "formats/catalog.h"
#include "tools/lib_bank_choice.h"
#include "tools/lib_bank_rate.h"
#include "tools/lib_demo_files.h"
#include "tools/lib_note_offsets.h"
#include "tools/lib_voice_steal.h"

namespace tools {

std::optional<ImportResult> import_midi_file(const std::string& path, const char* command) {
  std::optional<std::vector<uint8_t>> bytes = read_binary_file(path);
  if (!bytes) return std::nullopt;
  formats::SmfReadResult read = formats::read_smf(*bytes);
  if (!read.ok) {
    std::fprintf(stderr, "%s: %s: %s\n", command, path.c_str(), read.error.c_str());
    return std::nullopt;
  }
  for (const std::string& warning : read.warnings)
    std::fprintf(stderr, "%s: %s: %s\n", command, path.c_str(), warning.c_str());
  ImportResult result = import_midi(read.smf, import_tick_rate, std::filesystem::path(path).stem().string());
  if (!result.song) {
    std::fprintf(stderr, "%s: %s: %s\n", command, path.c_str(), result.error.c_str());
    return std::nullopt;
  }
  for (const std::string& note : result.report.bend_range_notes)
    std::fprintf(stderr, "%s: %s: %s\n", command, path.c_str(), note.c_str());
  std::string dropped = dropped_summary(result.report);
  if (!dropped.empty()) std::fprintf(stderr, "%s: %s: %s\n", command, path.c_str(), dropped.c_str());
  return result;
}

bool write_song_files(const std::string& base, const SongData& song, const std::vector<uint8_t>& bank,
                      const std::vector<uint8_t>& patches) {
  std::vector<uint8_t> song_bytes = write_song_bytes(song);
  return write_binary_file(base + ".sng", song_bytes.data(), song_bytes.size()) &&
         write_binary_file(base + ".ins", bank.data(), bank.size()) &&
         write_binary_file(base + ".pat", patches.data(), patches.size());
}

bool MidiRun::prepare(SongChoice& choice, const char* command) {
  const std::string& name = choice.name;
  if (formats::file_kind(name) != formats::FileKind::midi) return true;
  std::optional<ImportResult> imported = import_midi_file(name, command);
  if (!imported) return false;
  std::string bank_choice = choice.bank.empty() ? "default" : choice.bank;
  std::string patches_choice = choice.patches.empty() ? "default" : choice.patches;
  if (choice.patches.empty() && bank_choice != "default" && carries_patch_map(bank_choice)) patches_choice = bank_choice;
  bool carried_ok = true;
  std::optional<NoteCarriedBank> carried =
      bank_choice == "default" ? std::nullopt : bank_with_note_offsets(bank_choice, command, carried_ok);
  if (!carried_ok) return false;
  std::optional<std::vector<uint8_t>> bank = carried ? carried->bank : chosen_bank_bytes(bank_choice, command);
  std::optional<std::vector<uint8_t>> patches =
      carried && patches_choice == bank_choice ? carried->patches : chosen_patch_bytes(patches_choice, command);
  if (!bank || !patches) return false;
  if (carried) shift_notes(*imported->song, carried->note_shift);
  if (bank_choice == "default") scale_bank_rate(*bank, bundled_bank_rate, imported->song->tempo);
  steal_voices(*imported->song, read_patch_image(*patches));
  if (!folder_.make(command, "the imported song")) return false;
  // Named after the MIDI file, so that messages about the run name it; short enough for the
  // player's file-name buffer.
  std::string stem = std::filesystem::path(name).stem().string().substr(0, 40);
  std::string base = folder_.path() + "/" + (stem.empty() || stem[0] == '.' ? "song" : stem);
  if (!write_song_files(base, *imported->song, *bank, *patches)) return false;
  source_ = name;
  choice = {base, "", ""};
  return true;
}

}  // namespace tools
