// Hand-built register logs for the reader tests: a VGM header with chosen fields around given
// command bytes, little-endian pieces, and a check of the writes a reader made.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "formats/register_log.h"

namespace log_bytes {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// "Vgm ", the EOF offset, `version`, the data offset (from 1.50 on) and `fields` as (offset,
// value), the header `header_size` bytes long, then `data`.
inline Bytes vgm(uint32_t version, std::initializer_list<std::pair<uint32_t, uint32_t>> fields, const Bytes& data,
                 size_t header_size = 0x80) {
  Bytes out(header_size, 0);
  out[0] = 'V', out[1] = 'g', out[2] = 'm', out[3] = ' ';
  put32(out, 0x08, version);
  if (version >= 0x150) put32(out, 0x34, uint32_t(header_size - 0x34));
  for (auto [offset, value] : fields) put32(out, offset, value);
  const size_t at = out.size();
  out.resize(at + data.size());
  std::copy(data.begin(), data.end(), out.begin() + long(at));
  put32(out, 0x04, uint32_t(out.size() - 4));
  return out;
}

struct Expected {
  uint64_t tick;
  uint8_t chip;
  uint16_t reg;
  uint8_t value;
};

inline void expect_writes(const formats::RegisterLog& log, const std::vector<Expected>& expected) {
  ASSERT_EQ(log.writes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log.writes[i].tick, expected[i].tick) << "write " << i;
    EXPECT_EQ(log.writes[i].chip, expected[i].chip) << "write " << i;
    EXPECT_EQ(log.writes[i].reg, expected[i].reg) << "write " << i;
    EXPECT_EQ(log.writes[i].value, expected[i].value) << "write " << i;
  }
}

}  // namespace log_bytes
