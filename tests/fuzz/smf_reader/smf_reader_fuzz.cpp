// Feeds any bytes to the MIDI file reader, writes what it read and reads that back, imports
// it, and plays the song out as a MIDI file again. The imported song must keep within what a
// song file holds, and nothing may read or write outside a buffer (the sanitizers watch).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "convert/midi_song.h"
#include "formats/smf.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "smf reader fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::SmfReadResult read = formats::read_smf(data, size);
  if (!read.ok) {
    check(!read.error.empty(), "a refusal without a reason");
    return 0;
  }
  // A copy written and read back holds the same tracks and events.
  formats::SmfReadResult again = formats::read_smf(formats::write_smf(read.smf));
  check(again.ok, "a written file does not read back");
  check(again.smf == read.smf, "a written file reads back otherwise");

  convert::ImportResult result = convert::import_midi(read.smf);
  if (!result.song) return 0;
  notation::Diagnostics diagnostics;
  notation::check_song(*result.song, "fuzz", diagnostics);
  check(diagnostics.ok(), "an imported song breaks the song file's limits");
  notation::PatchMap patches;
  convert::count_voiceless_notes(*result.song, patches);
  formats::write_smf(convert::export_midi(*result.song));
  return 0;
}
