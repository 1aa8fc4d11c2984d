// Between the live input and the player's parser: where the player would find no free voice
// for a note, an older note is ended just before it, so that every note played is heard. The
// player's own rule (a note without a free voice is dropped) stays as it is; this decides as
// its allocation will, from the player's own tables, on the player's thread, right before the
// note's last byte goes in, and ends the chosen note as its note-off would.
//
// Bytes reach the parser unchanged and in order, with three exceptions: the key byte of a note
// message waits until its velocity comes (the moment it is known what the message is); a
// melodic note moves by the note shift of the program its channel plays, as an import moves a
// song's notes to carry another format's note offsets (its note-off by its note-on's shift);
// and the note-off that the stream sends later for a note ended here goes in for a key that
// sounds nothing, so that it cannot end a later note of the same key and the parser still sees
// its message.
#pragma once
#include <array>
#include <cstdint>

namespace live {

class VoiceTaking {
 public:
  VoiceTaking();
  // Semitones by which each melodic program's notes move (none at first).
  void set_note_shift(const std::array<int8_t, 128>& shift) { shift_ = shift; }
  void put(uint8_t byte);
  // Notes ended to free a voice so far.
  uint64_t notes_taken() const { return notes_taken_; }

 private:
  void note_complete(uint8_t key, uint8_t velocity);
  // The key a melodic note plays at, its note-off's that of its note-on.
  uint8_t moved_key(uint8_t channel, uint8_t key, bool note_on);
  void make_room(uint8_t channel, uint8_t key);

  bool key_held_ = false;
  uint8_t key_ = 0;
  bool ended_[16][128] = {};
  std::array<int8_t, 128> shift_{};
  int16_t sounding_[16][128];  // the key each struck key plays, -1 when none
  uint64_t notes_taken_ = 0;
};

}  // namespace live
