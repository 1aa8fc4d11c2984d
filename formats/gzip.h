// gzip streams (compressed VGM files), through zlib.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/byte_io.h"

namespace formats {

inline bool is_gzip(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 0x1F && data[1] == 0x8B; }

// Inflates every member of a gzip stream. A stream that inflates to more than `limit` bytes, or
// that is cut short or damaged, gives false and `error`.
bool gunzip(const uint8_t* data, size_t size, size_t limit, Bytes& out, std::string& error);
// One gzip member holding `data`, at the best compression.
Bytes gzip(const Bytes& data);

}  // namespace formats
