#include "formats/byte_io.h"

namespace formats {

void ByteReader::seek(size_t offset) {
  if (offset > size_) {
    position_ = size_;
    overrun_ = true;
    return;
  }
  position_ = offset;
}

void ByteReader::skip(size_t count) {
  if (count > remaining()) {
    position_ = size_;
    overrun_ = true;
    return;
  }
  position_ += count;
}

uint8_t ByteReader::u8() {
  if (position_ >= size_) {
    overrun_ = true;
    return 0;
  }
  return data_[position_++];
}

uint16_t ByteReader::u16le() {
  uint16_t low = u8();
  return uint16_t(low | u8() << 8);
}

uint32_t ByteReader::u32le() {
  uint32_t low = u16le();
  return low | uint32_t(u16le()) << 16;
}

uint16_t ByteReader::u16be() {
  uint16_t high = u8();
  return uint16_t(high << 8 | u8());
}

uint32_t ByteReader::u32be() {
  uint32_t high = u16be();
  return high << 16 | u16be();
}

Bytes ByteReader::bytes(size_t count) {
  size_t take = count < remaining() ? count : remaining();
  Bytes out(data_ + position_, data_ + position_ + take);
  position_ += take;
  if (take < count) overrun_ = true;
  return out;
}

std::string ByteReader::fixed_string(size_t count) {
  Bytes field = bytes(count);
  size_t length = 0;
  while (length < field.size() && field[length] != 0) ++length;
  return std::string(field.begin(), field.begin() + length);
}

ByteWriter& ByteWriter::u8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

ByteWriter& ByteWriter::u16le(uint16_t value) { return u8(uint8_t(value)).u8(uint8_t(value >> 8)); }
ByteWriter& ByteWriter::u32le(uint32_t value) { return u16le(uint16_t(value)).u16le(uint16_t(value >> 16)); }
ByteWriter& ByteWriter::u16be(uint16_t value) { return u8(uint8_t(value >> 8)).u8(uint8_t(value)); }
ByteWriter& ByteWriter::u32be(uint32_t value) { return u16be(uint16_t(value >> 16)).u16be(uint16_t(value)); }

ByteWriter& ByteWriter::raw(const Bytes& more) {
  bytes_.insert(bytes_.end(), more.begin(), more.end());
  return *this;
}

ByteWriter& ByteWriter::fixed_string(const std::string& text, size_t count) {
  for (size_t i = 0; i < count; ++i) u8(i < text.size() ? uint8_t(text[i]) : 0);
  return *this;
}

void ByteWriter::put_u32le_at(size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = uint8_t(value >> (8 * i));
}

void ByteWriter::put_u32be_at(size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = uint8_t(value >> (24 - 8 * i));
}

}  // namespace formats
