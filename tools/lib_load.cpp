// Loading a song's three files as the run sequence does.
#include "tools/lib_load.h"

#include <cstdio>

#include "fm/fm.h"
#include "midi/midi.h"
#include "player/clock.h"
#include "song/patch_map.h"
#include "song/song.h"

namespace tools {

namespace {
constexpr uint16_t start_rate_hz = 70;  // the rate the run sequence sets right after hooking

bool opens_for_reading(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}
}  // namespace

SongFileNames song_file_names(const std::string& base_name) {
  return {base_name + ".sng", base_name + ".ins", base_name + ".pat"};
}

LoadedSong load_song(host::Machine& pc, const std::string& base_name) {
  LoadedSong loaded;
  loaded.names = song_file_names(base_name);
  host::install_machine(&pc);
  timer_hook();
  timer_set_rate(start_rate_hz);
  loaded.start_result = midi_init();

  loaded.song_result = read_song_file(loaded.names.song.c_str(), &song_list);
  loaded.song_found = loaded.song_result != song_read_no_file;
  // The bank reader's result does not tell a missing file from a short one.
  loaded.bank_found = opens_for_reading(loaded.names.bank);
  loaded.bank_result = fm_load_bank(loaded.names.bank.c_str());
  loaded.patch_map_result = read_patch_map(loaded.names.patch_map.c_str());
  loaded.patch_map_found = loaded.patch_map_result != -1;
  return loaded;
}

void report_load_problems(const LoadedSong& loaded, const char* command) {
  const char* name;
  if (loaded.start_result != 1)
    std::fprintf(stderr, "%s: the FM driver did not start (no memory for the bank)\n", command);
  name = loaded.names.song.c_str();
  if (!loaded.song_found)
    std::fprintf(stderr, "%s: %s: song file not found\n", command, name);
  else if (loaded.song_result == song_read_out_of_memory)
    std::fprintf(stderr, "%s: %s: out of memory; the song is loaded only in part\n", command,
                 name);
  name = loaded.names.bank.c_str();
  if (!loaded.bank_found)
    std::fprintf(stderr, "%s: %s: instrument bank not found; every instrument is silent\n",
                 command, name);
  else if (loaded.bank_result != 1 && loaded.start_result == 1)
    std::fprintf(stderr, "%s: %s: holds fewer than 256 whole instruments\n", command, name);
  name = loaded.names.patch_map.c_str();
  if (!loaded.patch_map_found)
    std::fprintf(stderr, "%s: %s: patch map not found; each program plays its own instrument\n",
                 command, name);
}

}  // namespace tools
