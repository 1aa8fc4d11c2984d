#include "files/stream_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace files {

namespace {

// All of `size` bytes at `offset`; 0 or the error number. A file system that turns a write
// past its cache away (EINVAL) takes it through the cache.
int write_all(int fd, const uint8_t* bytes, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, bytes, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
#ifdef O_DIRECT
    if (n < 0 && errno == EINVAL && (fcntl(fd, F_GETFL) & O_DIRECT)) {
      if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_DIRECT) != 0) return errno;
      continue;
    }
#endif
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return 0;
}

}  // namespace

void StreamWriter::AlignedFree::operator()(uint8_t* bytes) const { std::free(bytes); }

StreamWriter::StreamWriter(std::FILE* stream, bool on_disk) : stream_(stream), on_disk_(on_disk) {
  std::setvbuf(stream_, nullptr, _IONBF, 0);
#if defined(__linux__) && defined(O_DIRECT)
  if (!on_disk_) return;
  fd_ = fileno(stream_);
  gathering_.reset(static_cast<uint8_t*>(std::aligned_alloc(direct_align, piece_bytes)));
  in_flight_.reset(static_cast<uint8_t*>(std::aligned_alloc(direct_align, piece_bytes)));
  int flags = fcntl(fd_, F_GETFL);
  direct_ = gathering_ && in_flight_ && flags >= 0 && fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
#endif
}

StreamWriter::~StreamWriter() { settle(); }

bool StreamWriter::put(const void* bytes, size_t size) {
  if (direct_) return put_direct(static_cast<const uint8_t*>(bytes), size);
  if (std::fwrite(bytes, 1, size, stream_) != size) return false;
  unsynced_ += size;
  if (on_disk_ && unsynced_ >= sync_bytes) {
    unsynced_ = 0;
#ifdef __linux__
    sync_file_range(fileno(stream_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }
  return true;
}

bool StreamWriter::put_le16(const int16_t* words, size_t count) {
  if constexpr (std::endian::native == std::endian::little) return put(words, 2 * count);
  swapped_.resize(2 * count);
  for (size_t i = 0; i < count; ++i) {
    swapped_[2 * i] = uint8_t(uint16_t(words[i]));
    swapped_[2 * i + 1] = uint8_t(uint16_t(words[i]) >> 8);
  }
  return put(swapped_.data(), swapped_.size());
}

bool StreamWriter::put_direct(const uint8_t* bytes, size_t size) {
  while (size > 0 && error_ == 0) {
    size_t n = std::min(size, piece_bytes - gathered_);
    std::memcpy(gathering_.get() + gathered_, bytes, n);
    gathered_ += n;
    bytes += n;
    size -= n;
    if (gathered_ == piece_bytes) send(piece_bytes);
  }
  return error_ == 0;
}

void StreamWriter::send(size_t size) {
  if (!settle()) return;
  std::swap(gathering_, in_flight_);
  const uint8_t* bytes = in_flight_.get();
  const uint64_t offset = offset_;
  offset_ += size;
  gathered_ = 0;
  try {
    written_ = std::async(std::launch::async, [fd = fd_, bytes, size, offset] { return write_all(fd, bytes, size, offset); });
  } catch (const std::system_error&) {
    error_ = write_all(fd_, bytes, size, offset);  // no thread to be had: the piece goes now
  }
}

bool StreamWriter::settle() {
  if (written_.valid()) {
    int error = written_.get();
    if (error_ == 0) error_ = error;
  }
  return error_ == 0;
}

int StreamWriter::finish() {
  if (!direct_) return 0;
  direct_ = false;
  if (!settle()) return error_;
  // The last piece whole blocks long, then the file cut to its length.
  const uint64_t length = offset_ + gathered_;
  size_t padded = (gathered_ + direct_align - 1) / direct_align * direct_align;
  std::memset(gathering_.get() + gathered_, 0, padded - gathered_);
  if ((error_ = write_all(fd_, gathering_.get(), padded, offset_)) != 0) return error_;
  if (ftruncate(fd_, off_t(length)) != 0) return error_ = errno;
  if (lseek(fd_, off_t(length), SEEK_SET) < 0) return error_ = errno;
  return 0;
}

}  // namespace files
