// Loading a song's three files as the run sequence does.
#include "session/load.h"

#include <cstdio>

#include "driver/run_sequence.h"
#include "fm/fm.h"
#include "midi/midi.h"
#include "player/clock.h"
#include "song/patch_map.h"
#include "song/song.h"

namespace session {

namespace {
constexpr uint16_t start_rate_hz = 70;  // the rate the run sequence sets right after hooking

// Opens and closes the file again at once, so the bank reader afterwards starts from a fresh open.
bool opens_for_reading(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}
}  // namespace

bool fits_file_name_buffer(const std::string& file_name) {
  // The comparison is strict because size() leaves out the NUL: a name of exactly file_name_bytes
  // characters would need one byte more.
  return file_name.size() < file_name_bytes;  // with its NUL
}

SongFileNames song_file_names(const std::string& base_name) {
  return {base_name + ".sng", base_name + ".ins", base_name + ".pat"};
}

LoadedSong load_song(host::Machine& pc, const std::string& base_name) {
  LoadedSong loaded;
  loaded.names = song_file_names(base_name);
  // The machine comes before the timer and driver calls, which act on global state and are not
  // handed `pc`.
  host::install_machine(&pc);
  timer_hook();
  timer_set_rate(start_rate_hz);
  loaded.start_result = midi_init();

  const SongFileNames& names = loaded.names;
  // A name that does not fit leaves its fields at their defaults, so the file counts as not found.
  if (fits_file_name_buffer(names.song)) {
    loaded.song_result = read_song_file(names.song.c_str(), &song_list);
    // Running out of memory still counts as found, which lets report_load_problems tell a partial
    // song from a missing one.
    loaded.song_found = loaded.song_result != song_read_no_file;
  }
  if (fits_file_name_buffer(names.bank)) {
    // The bank reader's result does not tell a missing file from a short one.
    loaded.bank_found = opens_for_reading(names.bank);
    loaded.bank_result = fm_load_bank(names.bank.c_str());
  }
  if (fits_file_name_buffer(names.patch_map)) {
    loaded.patch_map_result = read_patch_map(names.patch_map.c_str());
    loaded.patch_map_found = loaded.patch_map_result != -1;
  }
  return loaded;
}

void report_load_problems(const LoadedSong& loaded, messages::Report& report) {
  const SongFileNames& names = loaded.names;
  if (loaded.start_result != 1)
    report.warning("the FM driver did not start (no memory for the bank)");
  if (loaded.song_found && loaded.song_result == song_read_out_of_memory)
    report.warning(names.song + ": out of memory; the song is loaded only in part");
  // After a failed start the bank's result is not held against the file; the first warning has
  // already given the cause.
  if (loaded.bank_found && loaded.bank_result != 1 && loaded.start_result == 1)
    report.warning(names.bank + ": holds fewer than 256 whole instruments");
}

}  // namespace session
