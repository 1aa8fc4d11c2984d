// Large writes onto an output's stream (see output.h), for files written in one pass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

namespace files {

class StreamWriter {
 public:
  // Takes over a stream nothing has been written to yet. `on_disk`: the stream writes a regular
  // file (OutputFile::seekable), whose bytes then go to the disk past the system's cache, in
  // pieces of a megabyte written on a thread of their own while the next one gathers: the
  // cache's copy and its work page by page cost the process more than the disk's wait, which
  // the thread spends asleep. Where the file system takes no such writes, and on any other
  // stream, each put is one write of stdio's (its buffer left out), and on a file the disk starts
  // on what has gathered in the cache as the file grows, so that completing the file (the
  // output's fsync) waits for the last of it alone.
  StreamWriter(std::FILE* stream, bool on_disk);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // False once a write has failed.
  bool put(const void* bytes, size_t size);
  // 16-bit words, little-endian whatever the host.
  bool put_le16(const int16_t* words, size_t count);
  // Writes what is held back, before OutputFile::commit. 0, or the error number of a failed
  // write that the stream does not keep; a failure that it keeps, commit says.
  int finish();

 private:
  struct AlignedFree {
    void operator()(uint8_t* bytes) const;
  };
  using Piece = std::unique_ptr<uint8_t, AlignedFree>;
  static constexpr size_t sync_bytes = size_t(1) << 19;
  static constexpr size_t direct_align = 4096;
  static constexpr size_t piece_bytes = size_t(1) << 20;

  bool put_direct(const uint8_t* bytes, size_t size);
  // Sends the gathering piece (its first `size` bytes) to the writing thread.
  void send(size_t size);
  // Until the piece in flight is on the disk; false if it failed.
  bool settle();

  std::FILE* stream_;
  bool on_disk_;
  size_t unsynced_ = 0;
  std::vector<uint8_t> swapped_;

  bool direct_ = false;
  int fd_ = -1;
  Piece gathering_, in_flight_;
  size_t gathered_ = 0;
  uint64_t offset_ = 0;  // where the gathering piece goes in the file
  std::future<int> written_;
  int error_ = 0;
};

}  // namespace files
