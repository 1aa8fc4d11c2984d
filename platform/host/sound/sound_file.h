// Sound files: WAV, FLAC or Ogg Vorbis chosen by the file name, 16-bit, written onto a stream
// that the caller opened (tools::OutputFile puts it in place only once complete).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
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

  // Appends frames; a failure is kept and reported by commit(). Frames gather in memory and go
  // to the file in large pieces: the chain hands over a few hundred at a time, and a system
  // call for each costs more than the rest of their way.
  void write(const int16_t* frames, size_t frame_count) override;
  // Completes the file on the stream, which stays open. On failure `error` says why.
  bool commit(std::string& error);
  // Stops writing; what reached the stream stays there.
  void abandon();

  bool is_open() const { return file_ != nullptr; }
  int rate_hz() const override { return rate_hz_; }
  int channels() const override { return channels_; }
  uint64_t frames_written() const { return frames_written_; }

  // Where the bytes of a file on a stream that cannot seek collect until commit.
  struct MemoryFile {
    std::vector<unsigned char> bytes;
    int64_t position = 0;
  };

 private:
  static constexpr size_t gather_frames = 16384;
  // Half a megabyte of a 16-bit mono file.
  static constexpr uint64_t flush_frames = 262144;

  void write_gathered();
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
  std::string write_error_;
  FileFormat format_ = FileFormat::wav;
  SoundTags tags_;
  bool tags_applied_ = false;
};

}  // namespace sound
