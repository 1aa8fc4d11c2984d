#include "formats/imf.h"

#include <cctype>

#include "formats/byte_io.h"

namespace formats {
namespace {

// A type 1 file's tag after the data: 0x1A, then NUL-ended title, composer and remarks.
void read_tag(const uint8_t* data, size_t size, RegisterLog& log) {
  if (size == 0 || data[0] != 0x1A) return;
  static const char* const fields[] = {"title", "author", "notes"};
  size_t at = 1;
  for (const char* field : fields) {
    std::string text;
    // The tag's code page is not known: what is not printable ASCII shows as '?'.
    for (; at < size && data[at] != 0; ++at) text += data[at] >= 0x20 && data[at] < 0x7F ? char(data[at]) : '?';
    if (at >= size) return;  // a field without its NUL: not a tag
    ++at;
    if (!text.empty()) log.tags.emplace_back(field, text);
  }
}

}  // namespace

uint32_t imf_rate_for_path(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return imf_default_rate_hz;
  std::string extension = path.substr(dot);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".wlf" ? wlf_default_rate_hz : imf_default_rate_hz;
}

bool read_imf(const uint8_t* data, size_t size, uint32_t rate_hz, RegisterLog& log, std::string& error) {
  log = RegisterLog{};
  log.format = "IMF";
  log.ticks_per_second = rate_hz;
  if (rate_hz == 0) {
    error = "a tick rate of 0 Hz";
    return false;
  }
  if (size < 2) {
    error = "too short for an IMF file";
    return false;
  }
  // Type 0 files begin with a record, nearly always an empty one; a type 1 file begins with the
  // length of its records, a whole number of them that fits the file.
  size_t start = 0, length = size - size % 4;
  uint16_t first = ByteReader(data, size).u16le();
  if (first != 0 && first % 4 == 0 && first <= size - 2) {
    log.version = "type 1";
    start = 2;
    length = first;
    read_tag(data + 2 + length, size - 2 - length, log);
  } else {
    log.version = "type 0";
    if (size % 4 != 0) log.notes.push_back("the last " + std::to_string(size % 4) + " bytes make no whole record and are left out");
  }
  log.chips.push_back({"YM3812", standard_opl_clock_hz, 1});
  log.played.push_back({OplType::ym3812, standard_opl_clock_hz});
  uint64_t tick = 0;
  ByteReader records(data + start, length);
  while (records.remaining() >= 4) {
    uint8_t reg = records.u8();
    uint8_t value = records.u8();
    log.writes.push_back({tick, 0, reg, value});
    tick += records.u16le();
  }
  log.length_ticks = tick;
  return true;
}

}  // namespace formats
