// Note offsets of other formats' banks carried by a song's notes. A voice of an OP2 or WOPL bank
// may play its notes some semitones away from the key; our record has no such field, and only
// whole octaves over multiples with exact counterparts go into its tone. A MIDI import can move
// the notes instead: the notes of a channel by the offset of the program that sounds them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/bank_import.h"
#include "messages/report.h"
#include "notation/song_writer.h"

namespace convert {

// How a program's offsets are carried: `notes` semitones by the notes, and what is left to each
// voice's multiples.
struct NoteShift {
  int notes = 0;
  int first = 0;
  int second = 0;
};

// Both voices through the multiples where they carry them exactly; otherwise the first voice's
// offset through the notes and the second's rest through its multiples, or the second's through
// the notes where that leaves the first exact.
NoteShift choose_note_shift(const SourceProgram& program);

// A bank for a MIDI import: `bank` and `patches` as our .ins and .pat bytes, and the note shift
// of each melodic program.
struct NoteCarriedBank {
  std::vector<uint8_t> bank;
  std::vector<uint8_t> patches;
  std::array<int8_t, 128> note_shift{};
};

// Converts `path` when it is a bank of another format (nothing when it is not, or an error:
// `ok` false, said), with its losses said as warnings.
std::optional<NoteCarriedBank> bank_with_note_offsets(const std::string& path, messages::Report& report, bool& ok);
// The same for a bank's bytes, its kind read from them and its name.
std::optional<NoteCarriedBank> bank_bytes_with_note_offsets(const std::string& name, const std::vector<uint8_t>& bytes,
                                                            messages::Report& report, bool& ok);

struct NoteShiftReport {
  uint64_t notes_moved = 0;  // melodic note-ons played at another key
  uint64_t folded = 0;       // moved past 0-127, and folded back by octaves
};

// Moves the melodic notes of every channel by the shift of the program the channel plays at the
// moment (a note-off by its note-on's shift), as the song list plays them.
NoteShiftReport shift_notes(notation::SongData& song, const std::array<int8_t, 128>& shift);

}  // namespace convert
