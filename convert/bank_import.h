// Instrument banks of the OPL world (SBI, IBK, OP2, BNK, WOPL) to our bank and patch map, and
// back: the register fields map to the 43-byte record as docs/BANK_IMPORT.md says, and what has
// no place on the other side is counted in a report.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/byte_io.h"
#include "formats/catalog.h"
#include "formats/opl_voice.h"
#include "notation/bank_format.h"

namespace convert {

// What a conversion left out or changed: counts by kind in the order first met, and lines that
// stand alone (a refused instrument, a reader's warning).
class ConversionReport {
 public:
  void count(const std::string& what, size_t n = 1);
  void note(const std::string& line) { notes_.push_back(line); }
  // Another report's counts added to these, its notes kept once each: what many files of one
  // import drop is said once, with a count.
  void merge(const ConversionReport& other);
  size_t count_of(const std::string& what) const;
  // "N: what" lines, then the notes.
  std::vector<std::string> lines() const;

 private:
  std::vector<std::pair<std::string, size_t>> counts_;
  std::vector<std::string> notes_;
};

// A voice of a source program and the semitones the format adds to the notes it plays.
struct SourceVoice {
  formats::OplVoice voice;
  int note_offset = 0;
};

// A program of a source bank in the chip's terms.
struct SourceProgram {
  std::string name;
  SourceVoice voices[2];
  bool two_voices = false;  // double-voice or pseudo-four-operator: the second voice sounds too
  int detune = 0;           // of the second voice against the first, in 1/32 semitone
  bool fixed_note = false;  // the entry always sounds `note` (percussion keys)
  uint8_t note = 0;
};

struct SourceBank {
  std::vector<std::optional<SourceProgram>> melodic;  // in program order; empty programs stay
  std::vector<std::pair<uint8_t, SourceProgram>> percussion;  // key, what it plays
  // The format carries its own program order and percussion map (OP2, WOPL, IBK).
  bool maps_programs = false;
};

// Any of the five formats from its bytes; `bank_index` picks a WOPL's bank. Problems the reader
// passed over and what the format has that we drop go into `report`.
std::optional<SourceBank> read_source_bank(formats::FileKind kind, const formats::Bytes& bytes,
                                           int bank_index, ConversionReport& report,
                                           std::string& error);
bool is_bank_format(formats::FileKind kind);

struct ConvertedBank {
  notation::BankImage bank{};
  notation::PatchMap map;
};

// Melodic programs take records from 0 in order, then percussion entries, then second voices;
// what does not fit in 256 records is counted and the import goes on without it.
ConvertedBank build_bank(const std::vector<SourceBank>& sources, ConversionReport& report);

// The record for a voice: its registers at key-on with velocity 127, an off-envelope that
// releases as clearing KEY-ON would, and our own fields at their defaults.
notation::InstrumentRecord record_from_voice(const formats::OplVoice& voice, ConversionReport& report);
// The registers our player writes at key-on for a record at velocity 127.
formats::OplVoice voice_from_record(const notation::InstrumentRecord& record);
// Moves a voice by whole octaves through both operators' frequency multiples; false (voice
// unchanged) when a multiple has no exact counterpart.
bool shift_octaves(formats::OplVoice& voice, int octaves);

// The player's patch map when no .pat file is read: program p plays instrument p, 128 and up
// play instrument 0 twice, every key plays program 0 at note 0.
notation::PatchMap player_start_patch_map();

// A bank and patch map as a file of `kind` (IBK, OP2, BNK or WOPL).
formats::Bytes export_bank(formats::FileKind kind, const notation::BankImage& bank, const notation::PatchMap& map,
                           ConversionReport& report);
// Every record that is not all zero as an SBI file, named "instNNN.sbi".
std::vector<std::pair<std::string, formats::Bytes>> export_sbi(const notation::BankImage& bank,
                                                               ConversionReport& report);

}  // namespace convert
