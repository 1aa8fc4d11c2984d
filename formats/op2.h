// OP2: "#OPL_II#", 175 instruments of 36 bytes (128 melodic, then 47 percussion for keys 35-81),
// then 175 names of 32 bytes.
#pragma once
#include <array>
#include <optional>
#include <string>

#include "formats/byte_io.h"
#include "formats/opl_voice.h"

namespace formats {

constexpr size_t op2_melodic = 128;
constexpr size_t op2_percussion = 47;
constexpr size_t op2_instruments = op2_melodic + op2_percussion;
constexpr uint8_t op2_first_percussion_key = 35;
constexpr size_t op2_instrument_bytes = 36;
constexpr size_t op2_name_bytes = 32;
constexpr size_t op2_file_bytes = 8 + op2_instruments * (op2_instrument_bytes + op2_name_bytes);

constexpr uint16_t op2_fixed_note = 0x0001;
constexpr uint16_t op2_double_voice = 0x0004;
constexpr uint8_t op2_fine_tune_none = 128;

// One voice, 16 bytes: per operator 0x20, 0x60, 0x80, 0xE0, the KSL bits and the total level of
// 0x40 as two bytes; 0xC0 between the operators; a spare byte and a signed note offset.
struct Op2Voice {
  OplVoice voice;  // 0x40 of each operator joined from its two bytes
  uint8_t spare = 0;
  int16_t note_offset = 0;
};

struct Op2Instrument {
  uint16_t flags = 0;
  uint8_t fine_tune = op2_fine_tune_none;  // second voice's tuning; 128 = none
  uint8_t fixed_note = 0;
  Op2Voice voices[2];
  std::string name;  // up to 31 characters
};

struct Op2Bank {
  std::array<Op2Instrument, op2_instruments> instruments{};
};

std::optional<Op2Bank> read_op2(const Bytes& bytes, ReadProblems& problems);
Bytes write_op2(const Op2Bank& bank);

}  // namespace formats
