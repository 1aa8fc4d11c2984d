// Between the live input and the player's parser: where the player would find no free voice
// for a note, an older note is ended just before it, so that every note played is heard. The
// player's own rule (a note without a free voice is dropped) stays as it is; this decides as
// its allocation will, from the player's own tables, on the player's thread, right before the
// note's last byte goes in, and ends the chosen note as its note-off would.
//
// Bytes reach the parser unchanged and in order, with two exceptions: the key byte of a note
// message waits until its velocity comes (the moment it is known what the message is), and the
// note-off that the stream sends later for a note ended here goes in for a key that sounds
// nothing, so that it cannot end a later note of the same key and the parser still sees its
// message.
#pragma once
#include <cstdint>

namespace live {

class VoiceTaking {
 public:
  void put(uint8_t byte);
  // Notes ended to free a voice so far.
  uint64_t notes_taken() const { return notes_taken_; }

 private:
  void note_complete(uint8_t key, uint8_t velocity);
  void make_room(uint8_t channel, uint8_t key);

  bool key_held_ = false;
  uint8_t key_ = 0;
  bool ended_[16][128] = {};
  uint64_t notes_taken_ = 0;
};

}  // namespace live
