#include <cstring>

#include "driver/run_sequence.h"
#include "fm/fm.h"
#include "song/patch_map.h"
#include "song/song.h"

namespace {

// What goes before the base name of each kind of file.
const char song_name_prefix[] = "";
const char bank_name_prefix[] = "";
const char patch_map_name_prefix[] = "";

// prefix + base name + extension into the buffer; 0, with the buffer untouched, when the name
// and its NUL would not fit.
int16_t build_file_name(char* buffer, const char* prefix, const char* base_name, const char* extension) {
  size_t length = strlen(prefix) + strlen(base_name) + strlen(extension);
  if (length >= file_name_bytes) return 0;
  strcpy(buffer, prefix);
  strcat(buffer, base_name);
  strcat(buffer, extension);
  return 1;
}

}  // namespace

int16_t load_song_files(const char* base_name, SongEntry* head) {
  char file_name[file_name_bytes];
  if (build_file_name(file_name, song_name_prefix, base_name, ".sng")) read_song_file(file_name, head);
  if (build_file_name(file_name, bank_name_prefix, base_name, ".ins")) fm_load_bank(file_name);
  int16_t result = -1;
  if (build_file_name(file_name, patch_map_name_prefix, base_name, ".pat")) result = read_patch_map(file_name);
  return result;
}
