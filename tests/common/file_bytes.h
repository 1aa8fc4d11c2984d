// Byte fixtures for the player's file formats: little-endian words, NUL-terminated names and
// 5-byte event records, appended in file order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace test_bytes {

using Bytes = std::vector<uint8_t>;

struct FileBytes {
  Bytes bytes;
  FileBytes& word(uint16_t value) {
    bytes.push_back(uint8_t(value & 0xFF));
    bytes.push_back(uint8_t(value >> 8));
    return *this;
  }
  FileBytes& name(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return *this;
  }
  FileBytes& raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  FileBytes& event(uint8_t status, uint8_t data1, uint8_t data2, uint16_t time) {
    return raw({status, data1, data2, uint8_t(time & 0xFF), uint8_t(time >> 8)});
  }
};

}  // namespace test_bytes
