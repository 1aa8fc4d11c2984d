// VGM register logs (plain, or gzip-compressed as .vgz): the reader takes every version's
// header and command set, plays the OPL2 family's writes and steps over other chips' commands
// by their defined lengths; the writer makes a version 1.51 file for one YM3812 with a GD3 tag.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/byte_io.h"
#include "formats/register_log.h"

namespace formats {

constexpr uint32_t vgm_sample_rate_hz = 44100;
// The most a .vgz may inflate to: far more than any register log needs.
constexpr size_t vgm_inflated_limit = size_t(256) << 20;

// The length in bytes of the command that starts with `command` (its own byte included), 0 for
// a byte that is no command, and 7 for a data block's fixed part (its size follows it).
size_t vgm_command_length(uint8_t command, uint32_t version);

bool read_vgm(const uint8_t* data, size_t size, RegisterLog& log, std::string& error);

// A register write of the virtual PC's chip, at its time in ticks of the 14.31818 MHz oscillator.
struct OscWrite {
  uint64_t osc;
  uint8_t reg;
  uint8_t value;
};
constexpr uint64_t pc_osc_hz = 14318180;

// The 44.1 kHz sample of an oscillator time, rounded to nearest (halves up).
uint64_t vgm_sample_of_osc(uint64_t osc);

// The GD3 tag's eleven fields, in file order.
struct Gd3 {
  std::string fields[11];  // UTF-8
};
extern const char* const gd3_field_names[11];

// A VGM 1.51 file: one YM3812 at 3579545 Hz, the writes with waits between them from their
// absolute times, a wait up to `end_osc`, and a GD3 tag titled `title` (bytes of the DOS code
// page) with "orbelle" as its converter.
Bytes write_vgm(const std::vector<OscWrite>& writes, uint64_t end_osc, const std::string& title);

}  // namespace formats
