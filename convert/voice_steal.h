// Voice stealing for imported songs. The player drops a note that finds all nine voices busy;
// a MIDI driver for the chip ends an older note instead. The import does that in the song
// itself: it plays the song list as the player sends it, pass by pass, and where a note would
// find no voice it writes a note-off for an older note into the song, in the note-on's own
// track just before it, so that the player frees that note's voices first.
#pragma once
#include <cstdint>

#include "notation/bank_format.h"
#include "notation/song_writer.h"

namespace convert {

struct StealReport {
  uint64_t notes_ended = 0;      // notes ended early so that a later note sounds
  uint64_t ticks_shortened = 0;  // by how much in all, in song ticks
  uint64_t notes_delayed = 0;    // notes of chords wider than the voices, a tick later
  uint64_t unplaced = 0;         // notes still without a voice: every voice holds a note of the same tick
};

// Ends older notes where the song's notes would find no voice under `patches`. The victim is
// a note whose own note-off comes in the same tick if there is one (ending it costs nothing),
// else one that doubles another sounding note at its pitch (only the doubling is lost), else the
// note keyed longest ago, a two-voice note first among those keyed at the same tick. A note
// keyed in this tick or the one before is never ended, as its key-on may not have reached the
// chip yet: a note of a chord wider than the nine voices waits a tick instead, until the chord
// has been keyed on. The victim's own note-off is then taken out of
// the song (it would end a later strike of the key). Tracks that grow past what a player holds
// are split at a tick, the second part referenced right after the first, which sends the same
// events in the same order.
StealReport steal_voices(notation::SongData& song, const notation::PatchMap& patches);

}  // namespace convert
