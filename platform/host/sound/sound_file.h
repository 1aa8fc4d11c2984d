// Sound files: WAV, FLAC or Ogg Vorbis chosen by the file name, 16-bit, written to a temporary
// file beside the target and renamed over it only once complete, so that a render that stops
// half-way never leaves a broken file behind.
#pragma once
#include <cstddef>
#include <cstdint>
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
  ~SoundFileWriter() override;  // an open file that was never committed is removed
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // Starts a file of interleaved 16-bit frames. On failure returns false, leaves nothing on
  // disk and sets `error` to a message that names the file and says what was wrong.
  bool open(const std::string& path, int rate_hz, int channels, std::string& error);
  // The tags, if set before the first frames reach the file (they gather for a while first).
  // Another thread may write the frames: set them before it is handed any.
  void set_tags(const SoundTags& tags) { tags_ = tags; }

  // Appends frames; a failure is kept and reported by commit(). Frames gather in memory and go
  // to the file in large pieces: the chain hands over a few hundred at a time, and a system
  // call for each costs more than the rest of their way.
  void write(const int16_t* frames, size_t frame_count) override;
  // Completes the file and puts it in place of the target (for "-": sends it to standard
  // output). On failure nothing is left on disk and `error` says why.
  bool commit(std::string& error);
  // Drops the unfinished file.
  void abandon();

  bool is_open() const { return file_ != nullptr; }
  int rate_hz() const override { return rate_hz_; }
  int channels() const override { return channels_; }
  uint64_t frames_written() const { return frames_written_; }

  // Where the bytes of a "-" file collect until commit.
  struct MemoryFile {
    std::vector<unsigned char> bytes;
    int64_t position = 0;
  };

 private:
  static constexpr size_t gather_frames = 16384;

  void write_gathered();
  void close_file();
  void apply_tags();

  void* file_ = nullptr;  // SNDFILE*
  std::string target_path_;
  std::string temporary_path_;  // empty for standard output
  MemoryFile memory_;
  int rate_hz_ = 0;
  int channels_ = 0;
  uint64_t frames_written_ = 0;
  std::vector<int16_t> gathered_;  // interleaved frames not yet handed to the file
  std::string write_error_;
  FileFormat format_ = FileFormat::wav;
  SoundTags tags_;
  bool tags_applied_ = false;
};

}  // namespace sound
