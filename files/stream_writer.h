// Large writes onto an output's stream (see output.h), for files written in one pass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace files {

class StreamWriter {
 public:
  // Takes over a stream nothing has been written to yet: each put is one write of stdio's (its
  // buffer left out). `on_disk`: the stream writes a regular file (OutputFile::seekable), and
  // the disk starts on what has gathered in the system's cache as the file grows, so that
  // completing the file (the output's fsync) waits for the last of it alone.
  StreamWriter(std::FILE* stream, bool on_disk);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // False once a write has failed; the stream keeps the failure for OutputFile::commit.
  bool put(const void* bytes, size_t size);
  // 16-bit words, little-endian whatever the host.
  bool put_le16(const int16_t* words, size_t count);

 private:
  static constexpr size_t sync_bytes = size_t(1) << 19;

  std::FILE* stream_;
  bool on_disk_;
  size_t unsynced_ = 0;
  std::vector<uint8_t> swapped_;
};

}  // namespace files
