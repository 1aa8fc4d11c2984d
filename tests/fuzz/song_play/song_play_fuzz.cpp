// Plays any bytes as a song on the virtual PC: the input is written as the song file, the
// instrument bank and the patch map alike, and the program runs on it for at most one second of
// virtual time (a few hundred ticks), with no port trace. A crash, a sanitizer report, a run the
// machine cannot end, or a block left allocated aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/file_access.h"
#include "driver/host_run.h"
#include "fm/fm.h"
#include "platform/heap.h"
#include "platform/host/machine.h"
#include "player/clock.h"
#include "player/player.h"
#include "song/patch_map.h"
#include "song/song.h"
#include "tests/fuzz/reader_input.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "song play fuzz: %s\n", what);
    std::abort();
  }
}

// A process runs the program once; each input here gets the start values of what a run reads
// and builds, so that one input's song never leaks into the next.
void reset_player() {
  while (song_list.next) delete_song_entry((SongEntry*)song_list.next);
  while (sequence_list.next) delete_sequence((Sequence*)sequence_list.next);
  while (track_list.next) delete_track((Track*)track_list.next);
  next_node_id = 0;
  song_dirty = 0;
  heap_free(instrument_bank);
  instrument_bank = nullptr;
  fm_ready = 0;
  tempo = 70;
  tempo_scale = 100;
  clock_bars = 8;
  clock_beats_per_bar = 4;
  clock_ticks_per_beat = 32;
  clock_reset();
  saved_timer_vector = nullptr;
  open_file_count = 0;
  for (int p = 0; p < 256; ++p) {
    patch_map[p][0] = p < 128 ? uint8_t(p) : 0;
    patch_map[p][1] = p < 128 ? 0xFF : 0;
  }
  std::memset(drum_program, 0, sizeof drum_program);
  std::memset(drum_pitch, 0, sizeof drum_pitch);
  std::memset(last_program, player_no_program, sizeof last_program);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = fuzz::input_path("song_play", "");
  for (const char* extension : {".sng", ".ins", ".pat"})
    check(fuzz::write_input(base + extension, data, size), "cannot write the input files");

  reset_player();
  long blocks = host::heap_live_blocks();
  host_run::Options run;
  run.arguments = {"orbelle", base};
  run.limit_osc = host::osc_hz;
  host_run::Result result = host_run::run_orbelle(run);
  check(result.status == 0, "the run did not end with status 0");
  // The limit's stop and the machine's grace bound every run, whatever the song holds.
  check(result.end_osc - result.start_osc <= host::osc_hz + host::Machine::stop_grace_osc + host::osc_hz / 10,
        "the run went on past its limit");
  reset_player();
  check(host::heap_live_blocks() == blocks, "blocks left allocated");

  for (const char* extension : {".sng", ".ins", ".pat"}) std::remove((base + extension).c_str());
  return 0;
}
