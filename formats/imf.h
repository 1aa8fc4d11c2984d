// IMF register streams: records of (register, value, delay in ticks after the write), either the
// whole file (type 0) or behind a 16-bit length (type 1, which may end in a tag). The tick rate
// is not in the file: 560 Hz for .imf and 700 Hz for .wlf unless the user says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/register_log.h"

namespace formats {

constexpr uint32_t imf_default_rate_hz = 560;
constexpr uint32_t wlf_default_rate_hz = 700;

// The rate a file name implies: 700 Hz for .wlf, 560 Hz otherwise.
uint32_t imf_rate_for_path(const std::string& path);

bool read_imf(const uint8_t* data, size_t size, uint32_t rate_hz, RegisterLog& log, std::string& error);

}  // namespace formats
