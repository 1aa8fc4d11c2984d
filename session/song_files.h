// The files a song command reads, from names as people type them: NAME, NAME.sng, or a path to
// either; the bank and patch map beside the song, or the ones --bank and --patches choose.
//
// The player itself reads BASE.sng, BASE.ins and BASE.pat. When other files are chosen (or the
// song's name is too long for the player's file-name buffer) the run reads them from a
// temporary folder: the song linked in, the chosen bank and patch map written there in the
// player's layouts. The run and its trace stay the player's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/report.h"
#include "session/load.h"

namespace session {

// --bank none, --patches none: the run reads no such file, as the player that finds none.
inline constexpr char none_choice[] = "none";

struct SongChoice {
  std::string name;     // as typed
  std::string bank;     // --bank: empty for the file beside the song, "default", "none", or a file
  std::string patches;  // --patches: likewise
  // A run that plays: a bank or patch map missing beside the song is the bundled one, with a
  // warning that says so. Without it (info) the player's own reading is shown: none.
  bool bundled_when_missing = false;
};

// The bundled General MIDI bank (".ins") or patch map (".pat") as a file, for messages and for
// people to copy: the demo's, beside the installed program's data (PREFIX/share/orbelle) or, in a
// build tree, in the build's demo folder; empty when neither has it. The programs themselves use
// the copies compiled into them (bundled/).
std::string bundled_file(const char* extension);

// The bytes of a bank chosen with --bank, in the player's .ins layout, and of a patch map chosen
// with --patches, in its .pat layout: "default" is the bundled one, any other choice a file.
// Other formats are converted here. None after an error, said.
std::optional<std::vector<uint8_t>> chosen_bank_bytes(const std::string& choice, messages::Report& report);
std::optional<std::vector<uint8_t>> chosen_patch_bytes(const std::string& choice, messages::Report& report);

// A folder of its own under the system's temporary folder, removed with everything in it when
// this object goes.
class TemporaryFolder {
 public:
  TemporaryFolder() = default;
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();
  // Makes the folder; false when it cannot be made, said as the folder for `what`.
  bool make(messages::Report& report, const char* what);
  // Empty until made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class SongFiles {
 public:
  // Finds the song and the files the run reads. A song that is missing, unreadable or not a
  // file, and a chosen bank or patch map that cannot be read, are errors: false, said. A bank
  // or patch map missing beside the song is a warning: the player plays on without it.
  bool prepare(const SongChoice& choice, messages::Report& report);

  // The base name the player is given.
  const std::string& base_name() const { return base_name_; }
  // The files as the user knows them, for messages: the song, and the bank and patch map read.
  const SongFileNames& shown() const { return shown_; }

 private:
  std::string base_name_;
  SongFileNames shown_;
  TemporaryFolder folder_;  // when one is used
};

// The base name for a name as typed: NAME.sng loses its extension; anything else stays.
std::string song_base_name(const std::string& name);

}  // namespace session
