/*
 * Turns a MIDI file into a set of song files in a temporary folder and points the caller's choice
 * at them, so that the rest of a run sees an ordinary song. The bank and map are settled before
 * the song is adjusted, because the note shifts and the voice stealing depend on them.
 */
#include "session/midi_run.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "convert/bank_choice.h"
#include "convert/bank_rate.h"
#include "convert/midi_files.h"
#include "convert/note_offsets.h"
#include "convert/voice_steal.h"
#include "formats/catalog.h"
#include "notation/bank_format.h"

namespace session {

bool MidiRun::prepare(SongChoice& choice, messages::Report& report) {
  const std::string& name = choice.name;
  if (formats::file_kind(name) != formats::FileKind::midi) return true;
  std::optional<convert::ImportResult> imported = convert::import_midi_file(name, report);
  if (!imported) return false;
  std::string bank_choice = choice.bank.empty() ? "default" : choice.bank;
  std::string patches_choice = choice.patches.empty() ? "default" : choice.patches;
  if (choice.patches.empty() && bank_choice != "default" && convert::carries_patch_map(bank_choice))
    patches_choice = bank_choice;
  // An empty `carried` is no error by itself: the bank is then read in the ordinary way. The flag
  // alone marks a failure.
  bool carried_ok = true;
  std::optional<convert::NoteCarriedBank> carried =
      bank_choice == "default" ? std::nullopt : convert::bank_with_note_offsets(bank_choice, report, carried_ok);
  if (!carried_ok) return false;
  std::optional<std::vector<uint8_t>> bank = carried ? carried->bank : chosen_bank_bytes(bank_choice, report);
  // When bank and map come from one file, both are taken from `carried`, so that they match the
  // note shifts applied below.
  std::optional<std::vector<uint8_t>> patches =
      carried && patches_choice == bank_choice ? carried->patches : chosen_patch_bytes(patches_choice, report);
  if (!bank || !patches) return false;
  if (carried) convert::shift_notes(*imported->song, carried->note_shift);
  if (bank_choice == "default") convert::scale_bank_rate(*bank, convert::bundled_bank_rate, imported->song->tempo);
  // Runs after shift_notes, so that it works on the notes as they will be played.
  convert::steal_voices(*imported->song, notation::read_patch_image(*patches));
  if (!folder_.make(report, "the imported song")) return false;
  // Named after the MIDI file, so that messages about the run name it; short enough for the
  // player's file-name buffer.
  std::string stem = std::filesystem::path(name).stem().string().substr(0, 40);
  // A file called ".mid" has the stem ".mid", which would make a hidden file, so it becomes
  // "song".
  std::string base = folder_.path() + "/" + (stem.empty() || stem[0] == '.' ? "song" : stem);
  if (!convert::write_song_files(base, *imported->song, *bank, *patches, report)) return false;
  source_ = name;
  // The base name now stands for all three files, so the bank and patch choices are cleared. An
  // earlier failure leaves `choice` untouched.
  choice = {base, "", ""};
  return true;
}

}  // namespace session
