// What a file holds, told by its bytes rather than its name, so that a command given a file of
// another kind refuses it and says what it is ("GENMIDI.op2 is an OP2 bank, not a song")
// instead of reading it as what it wanted.
//
// Signatures decide first (MIDI, register logs, the OPL world's banks); then text: a bank
// source, a patch map source, a score, or other text; then our own files, which have no
// signature: a song by its structure read through to its end, a bank and a patch map by their
// sizes. What none of these tells is unknown, and a command takes it as what it wanted: the
// player reads any bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "messages/report.h"

namespace convert {

enum class Holds {
  unknown,
  song,
  bank,          // our .ins
  patch_map,     // our .pat
  midi,          // a Standard MIDI File, plain or in a RIFF RMID file
  register_log,  // VGM, VGZ, DRO
  opl_bank,      // SBI, IBK, OP2, BNK or WOPL
  bank_source,   // text
  patch_source,  // text
  score,         // text
  text,          // text of no kind of ours
};

struct Identity {
  Holds holds = Holds::unknown;
  std::string said;  // with its article, as a message says it: "an OP2 bank", "a song"
};

Identity identify(const std::vector<uint8_t>& bytes);

// Whether the bytes are a song file's: a header and three lists read through to the file's end,
// each item whole and within the player's limits.
bool looks_like_song(const std::vector<uint8_t>& bytes);

// What a command wants a file to be.
enum class Wanted {
  song,
  instrument_bank,  // ours or another format's, converted
  patch_map,        // ours, or a bank format's that carries one
  bank_or_patch_map,
  bank_source,
  patch_source,
  score,
  midi,
};

// False, with "PATH is an OP2 bank, not a song" said as an error, when the bytes are clearly of
// another kind than the one wanted; true when they are of that kind or cannot be told.
bool check_kind(const std::string& path, const std::vector<uint8_t>& bytes, Wanted wanted, messages::Report& report);

}  // namespace convert
