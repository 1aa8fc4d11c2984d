// Loading a song's three files into the player's globals, on a virtual PC, as a run does.
#pragma once
#include <cstdint>
#include <string>

#include "messages/report.h"
#include "platform/host/machine.h"

namespace session {

// The names of the three files of a base name, built as the run sequence builds them: the base
// name with ".sng", ".ins" and ".pat" appended.
struct SongFileNames {
  std::string song;
  std::string bank;
  std::string patch_map;
};
SongFileNames song_file_names(const std::string& base_name);
bool fits_file_name_buffer(const std::string& file_name);

struct LoadedSong {
  SongFileNames names;
  // Found: the name fits the player's file-name buffer and the file opens for reading. The
  // player reads no file whose name does not fit.
  bool song_found = false;
  bool bank_found = false;
  bool patch_map_found = false;
  int16_t song_result = -1;       // read_song_file: 0, -1 not opened, -2 out of memory
  int16_t bank_result = 0;        // fm_load_bank: 1 when all 256 instruments were read
  int16_t patch_map_result = -1;  // read_patch_map: 0, or -1 not opened
  int16_t start_result = 0;       // midi_init (that is fm_init): 1 when the driver started
};

// Installs `pc` and brings the player to where its run sequence plays: the timer hooked at 70
// ticks per second, the MIDI interpreter and the FM driver started, then the song file, the
// instrument bank and the patch map read with the player's own readers, in that order, each
// opened and closed through the player's file access. The player's state is global, so a
// process loads one song; `pc` must outlive everything that uses that state.
LoadedSong load_song(host::Machine& pc, const std::string& base_name);

// Warns, naming the file, of what the player could not read whole: a song cut short by the
// heap, a bank of fewer than 256 instruments. (Missing files are said by SongFiles.)
void report_load_problems(const LoadedSong& loaded, messages::Report& report);

}  // namespace session
