#include "driver/run_sequence.h"
#include "midi/midi.h"
#include "platform/console.h"
#include "player/clock.h"
#include "player/player.h"

namespace {
const char usage_text[] = "\nUsage: orbelle <filename>\n";
constexpr int usage_status = 1;
constexpr uint16_t start_rate_hz = 70;
}  // namespace

int orbelle_main(int argc, char** argv) {
  if (argc != 2) {
    console_print(usage_text);
    return usage_status;
  }
  timer_hook();
  timer_set_rate(start_rate_hz);
  midi_init();
  load_song_files(argv[1], &song_list);
  play_song(&song_list);
  timer_unhook();
  return 0;
}
