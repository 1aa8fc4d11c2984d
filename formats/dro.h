// DRO raw OPL captures: versions 0.1 and 2.0 read (one OPL2, two OPL2s; OPL3 captures are
// recognised and refused), version 2.0 written for one OPL2, with millisecond delays.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/byte_io.h"
#include "formats/register_log.h"
#include "formats/vgm.h"

namespace formats {

bool read_dro(const uint8_t* data, size_t size, RegisterLog& log, std::string& error);

// The millisecond of an oscillator time, rounded to nearest (halves up).
uint64_t dro_ms_of_osc(uint64_t osc);

// Whether a YM3812 has a register at this address.
bool opl2_has_register(uint8_t reg);

// A DRO 2.0 capture of one OPL2: the registers in the order of their first write make the
// codemap, and each write's millisecond comes from its absolute time. A codemap holds at most
// 126 registers beside the two delay codes; when more are written, the writes to addresses the
// chip does not have are left out and counted in `dropped`.
Bytes write_dro(const std::vector<OscWrite>& writes, uint64_t end_osc, size_t* dropped = nullptr);

}  // namespace formats
