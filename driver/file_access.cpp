// File access with the timer suspended: no tick is counted and no chip write is made while a
// file is open.
#include "driver/file_access.h"

#include "platform/files.h"
#include "player/clock.h"
#include "platform/state.h"

PLAYER_STATE int16_t open_file_count = 0;

FILE* open_file(const char* name, const char* mode) {
  if (open_file_count == 0) timer_unhook();
  FILE* file = file_open(name, mode);
  if (!file) {
    // A missing file must not leave the program without its tick.
    if (open_file_count == 0) timer_hook();
    return nullptr;
  }
  ++open_file_count;
  return file;
}

void close_file(FILE* file) {
  if (!file) return;
  fclose(file);
  // A close with no file counted open must not take the count below 0: the timer is already
  // hooked and a second hook would break the alternation with the unhook.
  if (open_file_count <= 0) return;
  --open_file_count;
  if (open_file_count == 0) timer_hook();
}
