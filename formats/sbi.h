// SBI: one instrument, "SBI" 0x1A, a 32-byte name and 16 bytes of timbre. The 16-byte timbre is
// also the record of IBK banks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "formats/byte_io.h"
#include "formats/opl_voice.h"

namespace formats {

// The 16-byte timbre: registers 0x20, 0x40, 0x60, 0x80, 0xE0 (modulator, then carrier, for each),
// 0xC0, then a rhythm role (0 melodic, 6 bass drum .. 10 hi-hat), a signed transpose in semitones,
// a drum pitch and two spare bytes.
struct Timbre {
  OplVoice voice;
  uint8_t percussion_voice = 0;
  int8_t transpose = 0;
  uint8_t drum_pitch = 0;
  uint8_t spare[2] = {0, 0};
  bool operator==(const Timbre&) const = default;
};
constexpr size_t timbre_bytes = 16;
// The registers end after byte 11; files that stop there are whole enough to play.
constexpr size_t timbre_register_bytes = 11;

Timbre read_timbre(ByteReader& reader);
void write_timbre(ByteWriter& writer, const Timbre& timbre);

struct SbiInstrument {
  std::string name;  // up to 31 characters
  Timbre timbre;
};
constexpr size_t sbi_name_bytes = 32;
constexpr size_t sbi_file_bytes = 4 + sbi_name_bytes + timbre_bytes;  // 52

std::optional<SbiInstrument> read_sbi(const Bytes& bytes, ReadProblems& problems);
Bytes write_sbi(const SbiInstrument& instrument);

}  // namespace formats
