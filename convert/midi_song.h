// Standard MIDI Files and songs, both ways: a file's events placed on the song ticks of the
// timer's real rate, folded into what the player understands and cut into sequences that the
// song format holds; and a song's list played out into a format 1 file.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/smf.h"
#include "notation/bank_format.h"
#include "notation/song_writer.h"

namespace convert {

// Timer ticks per second of an imported song: half a tick is 2.5 ms at most.
constexpr uint16_t import_tick_rate = 200;

// The timer's real rate for a song's tick rate, as the fraction osc / (12 * divisor) Hz.
struct TickClock {
  uint32_t divisor = 0;  // what the player programs for the rate
  explicit TickClock(uint16_t rate);
  double seconds(uint64_t tick) const;
};

struct ImportReport {
  uint64_t file_notes = 0;     // note-ons in the file
  uint64_t notes = 0;          // note-ons that reach the song
  uint64_t silent_notes = 0;   // left out: channel volume or expression was 0
  std::map<std::string, uint64_t> dropped;  // what the player has no use for, by kind
  std::vector<std::string> bend_range_notes;  // per channel, where a bend range could not be kept
  double largest_timing_error = 0;  // seconds, between an event's time in the file and its tick
  double mean_timing_error = 0;
  uint64_t song_ticks = 0;
  size_t sequences = 0;
  size_t tracks = 0;
};

struct ImportResult {
  std::optional<notation::SongData> song;  // none: `error` says why
  std::string error;
  ImportReport report;
};

// The song's title is the file's own, its first track's name, else `file_title` (the file's name);
// every sequence name carries it.
ImportResult import_midi(const formats::Smf& smf, uint16_t tick_rate = import_tick_rate,
                         const std::string& file_title = "");

// "dropped: 12 aftertouch, 3 controller 10 (pan)", or empty when nothing was dropped.
std::string dropped_summary(const ImportReport& report);

// Notes the player would drop for want of a free voice, as its voice allocation decides with
// this patch map: a note whose first sounding layer finds no voice is silent, and a second
// layer that finds none is lost alone.
struct VoiceReport {
  uint64_t notes = 0;
  uint64_t silent = 0;       // no voice for the note at all
  uint64_t layers_lost = 0;  // two-layer notes that sounded one layer only
  unsigned most_voices = 0;  // voices busy at once, at most
};
VoiceReport count_voiceless_notes(const notation::SongData& song, const notation::PatchMap& patches);

// The song list played out as the player plays it: one track per channel after a tempo track,
// the program selections that reach the player at each sequence start, repeats unrolled and
// muted references left out. A MIDI tick is a song tick.
formats::Smf export_midi(const notation::SongData& song);

}  // namespace convert
