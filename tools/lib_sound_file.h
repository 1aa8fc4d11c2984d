// A run's sound into a file, for orbtool render: -o FILE [--rate HZ] [--stereo].
#pragma once
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "driver/host_run.h"
#include "platform/host/sound/audio_chain.h"
#include "tools/lib_channel_mute.h"
#include "tools/lib_output.h"

namespace sound {
class ParallelChipSound;
class SoundFileWriter;
}  // namespace sound

namespace tools {

struct SoundFileOptions {
  std::string path;  // empty: no sound file; "-": WAV on standard output
  int rate_hz = 44100;
  bool stereo = false;
  bool force = false;  // --force, -y: an existing file may be replaced
};

// -o, --rate, --stereo, and --force (-y), which every output of the command obeys.
void add_sound_file_options(CLI::App& command, SoundFileOptions& options);

// False, with a message after `command` that names --force, when `path` is an existing file and
// `force` is not set. Standard output ("-"), and what is not a regular file (a device, a FIFO),
// are never refused.
bool may_write_output(const std::string& path, bool force, const char* command);

class SoundFileRender {
 public:
  SoundFileRender();
  ~SoundFileRender();  // a file that was begun and not ended is removed

  // Opens the file beside its target and attaches the chip to the run; without a path it does
  // nothing. On failure (an existing file without --force among them) says why on stderr, after
  // `command`, and returns false.
  bool begin(const SoundFileOptions& options, host_run::Options& run, const char* command);
  // After the run: the chip's tail, then the file is completed and put in place. On failure
  // says why on stderr and returns false; nothing is left behind.
  bool end(const host_run::Result& result);

  // After begin: the channels that sound nothing (before the run), and the level.
  void set_muted_channels(uint16_t channels);
  void set_dc_filter(bool on);
  // The MIDI channels (bit c for channel c) whose notes sound nothing (before the run).
  void set_muted_midi_channels(uint16_t channels);
  void set_level(const sound::Level& level);
  // The file's title (its encoder is orbtool), once the song is read.
  void set_title(const std::string& title);
  // After end: the samples the level clipped, and all the chip's samples.
  uint64_t clipped_samples() const { return clipped_samples_; }
  uint64_t chip_samples() const { return chip_samples_; }

 private:
  std::string command_;
  OutputFile output_;
  std::unique_ptr<sound::SoundFileWriter> writer_;
  std::unique_ptr<sound::ParallelChipSound> sound_;
  std::unique_ptr<ChannelMuteSink> channel_mute_;
  uint64_t clipped_samples_ = 0;
  uint64_t chip_samples_ = 0;
};

}  // namespace tools
