// Sound files: WAV, FLAC or Ogg Vorbis chosen by the file name, 16-bit, written onto a stream
// that the caller opened (tools::OutputFile puts it in place only once complete).
#pragma once
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/sound/sample_output.h"

namespace sound {

enum class FileFormat { wav, flac, ogg };

// The format a file name asks for by its extension (case does not matter); "-", standard
// output, is WAV. False when the name has none of the extensions .wav, .flac, .ogg.
bool format_for_path(const std::string& path, FileFormat& format);

// What a sound file says about itself: WAV keeps them in its LIST/INFO chunk (INAM, ISFT),
// FLAC and Ogg Vorbis in their comments (TITLE, ENCODER).
struct SoundTags {
  std::string title;
  std::string encoder;
};

class SoundFileWriter : public SampleOutput {
 public:
  SoundFileWriter() = default;
  ~SoundFileWriter() override;
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // Starts a file of interleaved 16-bit frames on `stream`, in the format that `path` asks
  // for ("-": WAV; the path also names the file in messages). A stream that cannot seek gets
  // the whole file at commit, since a WAV header is completed last. On failure returns false
  // and sets `error` to a message that names the file and says what was wrong.
  bool open(std::FILE* stream, bool seekable, const std::string& path, int rate_hz, int channels,
            std::string& error);
  // The same in a format given whatever the name.
  bool open(std::FILE* stream, bool seekable, const std::string& path, FileFormat format, int rate_hz, int channels,
            std::string& error);
  // The file on disk that a seekable stream writes: a FLAC file's comments are completed there
  // once the stream's part is done.
  void set_disk_path(const std::string& path) { disk_path_ = path; }
  // The tags, if set before the first frames reach the file (they gather for a while first).
  // Another thread may write the frames: set them before it is handed any.
  void set_tags(const SoundTags& tags) { tags_ = tags; }
  // False: every piece is encoded and written on the caller's thread, for a render that keeps
  // to one thread.
  void set_own_thread(bool on) { own_thread_ = on; }

  // Appends frames; a failure is kept and reported by commit(). Frames gather in memory and go
  // to the file in large pieces: the chain hands over a few hundred at a time, and a system
  // call for each costs more than the rest of their way. A piece is encoded and written on a
  // thread of the writer's own while the next one gathers: a render's output stage is its
  // slowest, and the file's part of it need not wait in line.
  void write(const int16_t* frames, size_t frame_count) override;
  // Completes the file on the stream, which stays open. On failure `error` says why.
  bool commit(std::string& error);
  // Stops writing; what reached the stream stays there.
  void abandon();

  bool is_open() const { return file_ != nullptr; }
  int rate_hz() const override { return rate_hz_; }
  int channels() const override { return channels_; }

  // Where the bytes of a file on a stream that cannot seek collect until commit.
  struct MemoryFile {
    std::vector<unsigned char> bytes;
    int64_t position = 0;
  };

 private:
  static constexpr size_t gather_frames = 16384;
  // Half a megabyte of a 16-bit mono file.
  static constexpr uint64_t flush_frames = 262144;

  // Hands the gathered frames to the writing thread, once it has finished the piece before.
  void hand_over();
  // Until no piece is in flight.
  void wait_written();
  void write_piece(const std::vector<int16_t>& piece);
  void writer_loop();
  void stop_writer();
  void close_file();
  void apply_tags();

  void* file_ = nullptr;  // SNDFILE*
  std::string name_;  // for messages
  std::FILE* stream_ = nullptr;
  bool in_memory_ = false;
  std::string disk_path_;
  MemoryFile memory_;
  int rate_hz_ = 0;
  int channels_ = 0;
  uint64_t frames_written_ = 0;
  uint64_t frames_flushed_ = 0;  // when the disk was last set to write what had gathered
  std::vector<int16_t> gathered_;  // interleaved frames not yet handed to the file
  bool failed_ = false;            // a piece failed: the caller's view of write_error_
  // The writing thread and the piece it has; write_error_, frames_written_ and frames_flushed_
  // are its own while a piece is in flight.
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int16_t> in_flight_;
  bool piece_waiting_ = false;
  bool stop_writer_ = false;
  std::string write_error_;
  FileFormat format_ = FileFormat::wav;
  SoundTags tags_;
  bool tags_applied_ = false;
  bool own_thread_ = true;
};

}  // namespace sound
