// Bounded reading and plain writing of the little- and big-endian fields files are made of.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace formats {

using Bytes = std::vector<uint8_t>;

// A cursor over bytes it does not own. A read past the end yields zeros and sets `overrun`, so a
// reader can read a record whole and check once.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteReader(const Bytes& bytes) : ByteReader(bytes.data(), bytes.size()) {}

  size_t size() const { return size_; }
  size_t position() const { return position_; }
  size_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }
  bool overrun() const { return overrun_; }
  bool at_end() const { return position_ >= size_; }

  // Moves to `offset`; an offset past the end sets `overrun` and stays at the end.
  void seek(size_t offset);
  void skip(size_t count);

  uint8_t u8();
  uint16_t u16le();
  uint32_t u32le();
  uint16_t u16be();
  uint32_t u32be();
  // `count` bytes as they stand (fewer when the data ends: `overrun` is set).
  Bytes bytes(size_t count);
  // A fixed-size text field, cut at its first NUL.
  std::string fixed_string(size_t count);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool overrun_ = false;
};

// Appends fields to a byte vector.
class ByteWriter {
 public:
  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

  ByteWriter& u8(uint8_t value);
  ByteWriter& u16le(uint16_t value);
  ByteWriter& u32le(uint32_t value);
  ByteWriter& u16be(uint16_t value);
  ByteWriter& u32be(uint32_t value);
  ByteWriter& raw(const Bytes& more);
  // `text` cut or padded with NULs to exactly `count` bytes.
  ByteWriter& fixed_string(const std::string& text, size_t count);
  // Overwrites a field written earlier (a length known only at the end).
  void put_u32le_at(size_t offset, uint32_t value);
  void put_u32be_at(size_t offset, uint32_t value);

 private:
  Bytes bytes_;
};

}  // namespace formats
