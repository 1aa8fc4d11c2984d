/*
 * Splits each melodic program's note offsets in two: semitones for the song's notes, and a rest
 * for the voices' multiples. The bank functions build the bank from the rests and return the
 * semitones as a table by program. shift_notes applies such a table to a song in place, following
 * program selections and pairs of note-on and note-off. The bank and the shifted song belong
 * together, since the bank alone lacks the semitones given to the notes.
 */
#include "convert/note_offsets.h"

#include <unordered_map>

#include "formats/catalog.h"
#include "files/whole_file.h"

namespace convert {

using namespace notation;

namespace {

constexpr int channels = 16;
constexpr int percussion = 9;

// `voice` is a copy, so trying the octave shift here leaves the program's own voice as it was.
bool multiples_carry(formats::OplVoice voice, int offset) {
  return offset == 0 || (offset % 12 == 0 && shift_octaves(voice, offset / 12));
}

}  // namespace

NoteShift choose_note_shift(const SourceProgram& program) {
  const SourceVoice& a = program.voices[0];
  const SourceVoice& b = program.voices[1];
  bool two = program.two_voices;
  if (multiples_carry(a.voice, a.note_offset) && (!two || multiples_carry(b.voice, b.note_offset)))
    return {0, a.note_offset, b.note_offset};
  // Offsets 0 and 12, where the second voice cannot go up an octave but the first can go down one,
  // give 12 to the notes, -12 to the first voice and 0 to the second.
  if (two && !multiples_carry(b.voice, b.note_offset - a.note_offset) &&
      multiples_carry(a.voice, a.note_offset - b.note_offset))
    return {b.note_offset, a.note_offset - b.note_offset, 0};
  // Offsets 7 and 19, with a second voice that can go up an octave, give 7, 0 and 12. A rest that
  // no multiple carries exactly also ends up here.
  return {a.note_offset, 0, b.note_offset - a.note_offset};
}

std::optional<NoteCarriedBank> bank_with_note_offsets(const std::string& path, messages::Report& said, bool& ok) {
  ok = true;
  if (!is_bank_format(formats::file_kind(path))) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(path, said);
  if (!bytes) {
    ok = false;
    return std::nullopt;
  }
  return bank_bytes_with_note_offsets(path, *bytes, said, ok);
}

std::optional<NoteCarriedBank> bank_bytes_with_note_offsets(const std::string& path, const std::vector<uint8_t>& bytes,
                                                            messages::Report& said, bool& ok) {
  ok = true;
  formats::FileKind kind = formats::file_kind(path, bytes.data(), bytes.size());
  // No value with `ok` still true means another kind of file; only `ok` false means a failure.
  if (!is_bank_format(kind)) return std::nullopt;
  ConversionReport report;
  std::string error;
  std::optional<SourceBank> source = read_source_bank(kind, bytes, 0, report, error);
  if (!source) {
    said.error(path + ": " + error);
    ok = false;
    return std::nullopt;
  }
  // Each melodic program keeps for its voices' multiples only what the notes do not carry.
  std::array<int8_t, 128> note_shift{};
  for (size_t p = 0; p < source->melodic.size() && p < note_shift.size(); ++p) {
    if (!source->melodic[p]) continue;
    SourceProgram& program = *source->melodic[p];
    NoteShift shift = choose_note_shift(program);
    note_shift[p] = int8_t(shift.notes);
    // The rests replace the offsets before build_bank reads them; otherwise notes and multiples
    // would both carry the shift.
    program.voices[0].note_offset = shift.first;
    program.voices[1].note_offset = shift.second;
  }
  ConvertedBank converted = build_bank({*source}, report);
  for (const std::string& line : report.lines()) said.warning(path + ": " + line);
  NoteCarriedBank out;
  out.bank.assign(converted.bank.begin(), converted.bank.end());
  notation::PatchImage image = notation::write_patch_image(converted.map);
  out.patches.assign(image.begin(), image.end());
  out.note_shift = note_shift;
  return out;
}

NoteShiftReport shift_notes(SongData& song, const std::array<int8_t, 128>& shift) {
  NoteShiftReport report;
  std::unordered_map<uint16_t, SongTrack*> tracks;
  for (SongTrack& track : song.tracks) tracks.emplace(track.id, &track);
  std::array<uint8_t, channels> program{}, selected;
  selected.fill(0xFF);
  std::array<std::array<int16_t, 128>, channels> sounding;  // the key each struck key plays
  for (auto& keys : sounding) keys.fill(-1);
  for (const SongListEntry& entry : song.entries)
    for (const SongSequence& sequence : song.sequences) {
      if (sequence.id != entry.sequence_id) continue;
      // A channel's events lie in its own tracks, each in sending order.
      for (const SongTrackRef& ref : sequence.refs) {
        auto found = tracks.find(ref.track_id);
        if (found == tracks.end()) continue;
        SongTrack& track = *found->second;
        uint8_t c = uint8_t(track.channel);
        // A muted reference still selects its program, so this precedes the mute test. `selected`
        // ignores program changes inside tracks: after a track of program 5 changes to 9, another
        // reference with program 5 leaves the channel at 9.
        if (c < channels && selected[c] != uint8_t(track.program)) program[c] = selected[c] = uint8_t(track.program);
        if (ref.mute) continue;
        for (SongEvent& event : track.events) {
          int x = event.status & 0x0F, kind = event.status & 0xF0, key = event.data1 & 0x7F;
          if (kind == 0xC0) program[x] = event.data1;
          if ((kind != 0x80 && kind != 0x90) || x == percussion) continue;
          if (kind == 0x90 && event.data2 != 0) {
            int moved = key + (program[x] < 128 ? shift[program[x]] : 0);
            if (moved != key) ++report.notes_moved;
            // Folding keeps the pitch class: key 125 moved by 7 gives 132, which becomes 120.
            if (moved < 0 || moved > 127) ++report.folded;
            while (moved < 0) moved += 12;
            while (moved > 127) moved -= 12;
            sounding[x][key] = int16_t(moved);
            event.data1 = uint8_t(moved);
          } else if (sounding[x][key] >= 0) {
            // The stored key is used, not the current shift, because the program may have changed
            // since the note-on. A note-off with no stored key stays unchanged.
            event.data1 = uint8_t(sounding[x][key]);
            sounding[x][key] = -1;
          }
        }
      }
      break;
    }
  return report;
}

}  // namespace convert
