// A run's sound into a file, for orbtool render: -o FILE [--rate HZ] [--stereo].
#pragma once
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "driver/host_run.h"

namespace sound {
class ParallelChipSound;
class SoundFileWriter;
}  // namespace sound

namespace tools {

struct SoundFileOptions {
  std::string path;  // empty: no sound file; "-": WAV on standard output
  int rate_hz = 44100;
  bool stereo = false;
};

void add_sound_file_options(CLI::App& command, SoundFileOptions& options);

class SoundFileRender {
 public:
  SoundFileRender();
  ~SoundFileRender();  // a file that was begun and not ended is removed

  // Opens the file beside its target and attaches the chip to the run; without a path it does
  // nothing. On failure says why on stderr, after `command`, and returns false.
  bool begin(const SoundFileOptions& options, host_run::Options& run, const char* command);
  // After the run: the chip's tail, then the file is completed and put in place. On failure
  // says why on stderr and returns false; nothing is left behind.
  bool end(const host_run::Result& result);

 private:
  std::string command_;
  std::unique_ptr<sound::SoundFileWriter> writer_;
  std::unique_ptr<sound::ParallelChipSound> sound_;
};

}  // namespace tools
