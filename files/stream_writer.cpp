/*
 * Hands each block to stdio unbuffered and, for a file on disk, has Linux start writing back
 * whenever 512 KiB or more has gathered.
 */
#include "files/stream_writer.h"

#include <fcntl.h>

#include <bit>

namespace files {

StreamWriter::StreamWriter(std::FILE* stream, bool on_disk) : stream_(stream), on_disk_(on_disk) {
  std::setvbuf(stream_, nullptr, _IONBF, 0);
}

bool StreamWriter::put(const void* bytes, size_t size) {
  if (std::fwrite(bytes, 1, size, stream_) != size) return false;
  unsynced_ += size;
  if (on_disk_ && unsynced_ >= sync_bytes) {
    unsynced_ = 0;
#ifdef __linux__
    // Offset 0 with length 0 covers the file to its end; this starts the write-back without
    // waiting for it to finish.
    sync_file_range(fileno(stream_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }
  return true;
}

bool StreamWriter::put_le16(const int16_t* words, size_t count) {
  if constexpr (std::endian::native == std::endian::little) return put(words, 2 * count);
  swapped_.resize(2 * count);
  for (size_t i = 0; i < count; ++i) {
    // Low byte first: 0x1234 is stored as 0x34, 0x12.
    swapped_[2 * i] = uint8_t(uint16_t(words[i]));
    swapped_[2 * i + 1] = uint8_t(uint16_t(words[i]) >> 8);
  }
  return put(swapped_.data(), swapped_.size());
}

}  // namespace files
