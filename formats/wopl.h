// WOPL, versions 1 to 3: a bank of banks. A 19-byte header ("WOPL3-BANK" NUL, version little-
// endian, melodic and percussion bank counts big-endian, chip flags, volume model), from version 2
// a 34-byte name and bank number per bank, then 128 instruments per bank, melodic banks first;
// an instrument is 62 bytes, 66 from version 3.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/byte_io.h"
#include "formats/opl_voice.h"

namespace formats {

constexpr size_t wopl_header_bytes = 19;
constexpr size_t wopl_bank_meta_bytes = 34;
constexpr size_t wopl_name_bytes = 32;
constexpr size_t wopl_instruments_per_bank = 128;
constexpr uint16_t wopl_latest_version = 3;
inline size_t wopl_instrument_bytes(uint16_t version) { return version >= 3 ? 66 : 62; }

constexpr uint8_t wopl_four_operator = 0x01;
constexpr uint8_t wopl_pseudo_four_operator = 0x02;
constexpr uint8_t wopl_blank = 0x04;
constexpr uint8_t wopl_rhythm_mask = 0x38;  // version 3: the rhythm-mode drum it plays

constexpr uint8_t wopl_deep_tremolo = 0x01;
constexpr uint8_t wopl_deep_vibrato = 0x02;

struct WoplInstrument {
  std::string name;  // up to 31 characters
  int16_t note_offset[2] = {0, 0};  // semitones, first and second voice
  int8_t velocity_offset = 0;
  int8_t second_voice_detune = 0;
  uint8_t percussion_key = 0;  // the note a percussion entry sounds
  uint8_t flags = 0;
  // Voice 1 then voice 2 (second voice of a pseudo-four-operator entry, or operators 3 and 4 of a
  // four-operator one); each voice's operators are stored carrier first.
  OplVoice voices[2];
  uint16_t delay_on_ms = 0, delay_off_ms = 0;  // version 3
  bool operator==(const WoplInstrument&) const = default;
};

struct WoplBankMeta {
  std::string name;  // up to 31 characters
  uint8_t lsb = 0, msb = 0;
};

struct WoplBank {
  WoplBankMeta meta;
  std::array<WoplInstrument, wopl_instruments_per_bank> instruments{};
};

struct WoplFile {
  uint16_t version = wopl_latest_version;
  uint8_t chip_flags = 0;
  uint8_t volume_model = 0;
  std::vector<WoplBank> melodic;
  std::vector<WoplBank> percussion;
};

std::optional<WoplFile> read_wopl(const Bytes& bytes, ReadProblems& problems);
// Writes the file's version (1 to 3); bank names and numbers only from version 2.
Bytes write_wopl(const WoplFile& file);

}  // namespace formats
