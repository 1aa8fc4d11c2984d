#include "tools/lib_sound_file.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/host/sound/parallel_chip_sound.h"
#include "platform/host/sound/sound_file.h"

namespace tools {

namespace {
const char encoder_name[] = "orbtool " ORBELLE_VERSION;
}  // namespace

void add_sound_file_options(CLI::App& command, SoundFileOptions& options) {
  command
      .add_option("-o,--output", options.path,
                  "write the sound to FILE: WAV, FLAC or Ogg Vorbis by its extension; - writes WAV to standard output")
      ->type_name("FILE");
  command
      .add_option("--rate", options.rate_hz,
                  "the sound file's sample rate (default 44100; 49716 with --dac keeps the chip's own samples)")
      ->type_name("HZ")
      ->check(CLI::Range(1000, 384000));
  command.add_flag("--stereo", options.stereo, "two channels carrying the same sound (the chip is mono)");
  command.add_flag("-y,--force", options.force, "replace output files that exist");
}

bool may_write_output(const std::string& path, bool force, const char* command) {
  struct stat status;
  if (force || path.empty() || path == "-" || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
  std::fprintf(stderr, "%s: %s exists; --force (or -y) replaces it\n", command, path.c_str());
  return false;
}

SoundFileRender::SoundFileRender() = default;
SoundFileRender::~SoundFileRender() = default;

bool SoundFileRender::begin(const SoundFileOptions& options, host_run::Options& run, const char* command) {
  command_ = command;
  if (options.path.empty()) return true;
  if (!may_write_output(options.path, options.force, command)) return false;
  sound::FileFormat format;
  if (!sound::format_for_path(options.path, format)) {
    std::fprintf(stderr, "%s: %s: unknown sound file type (the name must end in .wav, .flac or .ogg)\n", command,
                 options.path.c_str());
    return false;
  }
  if (!output_.open(options.path, command)) return false;
  writer_ = std::make_unique<sound::SoundFileWriter>();
  std::string error;
  if (!writer_->open(output_.stream(), output_.seekable(), options.path, format, options.rate_hz,
                     options.stereo ? 2 : 1, error)) {
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    writer_.reset();
    output_.abandon();
    return false;
  }
  writer_->set_tags({"", encoder_name});
  writer_->set_disk_path(output_.written_path());
  sound_ = std::make_unique<sound::ParallelChipSound>(*writer_);
  if (!sound_->error().empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", command, options.path.c_str(), sound_->error().c_str());
    sound_.reset();
    writer_.reset();
    output_.abandon();
    return false;
  }
  channel_mute_ = std::make_unique<ChannelMuteSink>(sound_->sink());
  run.opl2_sinks.push_back(channel_mute_.get());
  auto prepare = run.prepare;
  sound::ParallelChipSound* sound = sound_.get();
  run.prepare = [prepare, sound](host::Machine& pc) {
    pc.opl2.set_status_source([sound](uint64_t osc) { return sound->status(osc); });
    if (prepare) prepare(pc);
  };
  return true;
}

void SoundFileRender::set_muted_midi_channels(uint16_t channels) {
  if (channel_mute_) channel_mute_->set_muted(channels);
}

void SoundFileRender::set_dc_filter(bool on) {
  if (sound_) sound_->set_dc_filter(on);
}

bool SoundFileRender::end(const host_run::Result& result) {
  if (!writer_) return true;
  sound_->finish(result.end_osc);
  clipped_samples_ = sound_->chain().clipped_samples();
  chip_samples_ = sound_->chain().chip_samples();
  std::string error;
  bool written = writer_->commit(error);
  if (!written) std::fprintf(stderr, "%s: %s\n", command_.c_str(), error.c_str());
  sound_.reset();
  writer_.reset();
  if (!written) {
    output_.abandon();
    return false;
  }
  return output_.commit();
}

void SoundFileRender::set_muted_channels(uint16_t channels) {
  if (sound_) sound_->set_muted_channels(channels);
}

void SoundFileRender::set_title(const std::string& title) {
  if (!sound_) return;
  sound::SoundFileWriter* writer = writer_.get();
  sound_->before_output([writer, title] { writer->set_tags({title, encoder_name}); });
}

void SoundFileRender::set_level(const sound::Level& level) {
  if (sound_) sound_->set_level(level);
}

}  // namespace tools
