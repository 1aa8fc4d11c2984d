// A run's sound into a file, as render writes it: -o FILE [--rate HZ] [--stereo].
#pragma once
#include <memory>
#include <string>

#include "driver/host_run.h"
#include "files/output.h"
#include "messages/report.h"
#include "platform/host/sound/audio_chain.h"
#include "session/channel_mute.h"

namespace sound {
class ParallelChipSound;
class SoundFileWriter;
}  // namespace sound

namespace session {

struct SoundFileOptions {
  std::string path;  // empty: no sound file; "-": WAV on standard output
  int rate_hz = 44100;
  bool stereo = false;
  bool force = false;  // --force, -y: an existing file may be replaced
  // The render's chip threads (sound::ParallelChipSound); -1: as many as the processors allow;
  // 0: the whole render, its file's encoding too, on the caller's thread.
  int chip_threads = -1;
};

class SoundFileRender {
 public:
  SoundFileRender();
  ~SoundFileRender();  // a file that was begun and not ended is removed

  // Opens the file beside its target and attaches the chip to the run; without a path it does
  // nothing. On failure (an existing file without --force among them) says why and returns
  // false. The report also takes what goes wrong in end, and must outlive this object's work.
  bool begin(const SoundFileOptions& options, host_run::Options& run, messages::Report& report);
  // After the run: the chip's tail, then the file is completed and put in place. On failure
  // says why and returns false; nothing is left behind.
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
  messages::Report* report_ = nullptr;
  files::OutputFile output_;
  std::unique_ptr<sound::SoundFileWriter> writer_;
  std::unique_ptr<sound::ParallelChipSound> sound_;
  std::unique_ptr<ChannelMuteSink> channel_mute_;
  uint64_t clipped_samples_ = 0;
  uint64_t chip_samples_ = 0;
};

}  // namespace session
