#include "session/sound_file.h"

#include "platform/host/sound/parallel_chip_sound.h"
#include "platform/host/sound/sound_file.h"

namespace session {

namespace {
const char encoder_name[] = "orbtool " ORBELLE_VERSION;
}  // namespace

SoundFileRender::SoundFileRender() = default;
SoundFileRender::~SoundFileRender() = default;

bool SoundFileRender::begin(const SoundFileOptions& options, host_run::Options& run, messages::Report& report) {
  report_ = &report;
  if (options.path.empty()) return true;
  if (!files::may_write_output(options.path, options.force, report)) return false;
  sound::FileFormat format;
  if (!sound::format_for_path(options.path, format)) {
    report.error(options.path + ": unknown sound file type (the name must end in .wav, .flac or .ogg)");
    return false;
  }
  if (!output_.open(options.path, report)) return false;
  writer_ = std::make_unique<sound::SoundFileWriter>();
  std::string error;
  if (!writer_->open(output_.stream(), output_.seekable(), options.path, format, options.rate_hz,
                     options.stereo ? 2 : 1, error)) {
    report.error(error);
    writer_.reset();
    output_.abandon();
    return false;
  }
  writer_->set_tags({"", encoder_name});
  writer_->set_disk_path(output_.written_path());
  writer_->set_own_thread(options.chip_threads != 0);
  sound_ = std::make_unique<sound::ParallelChipSound>(
      *writer_, options.chip_threads < 0 ? sound::ParallelChipSound::default_chip_threads() : options.chip_threads);
  if (!sound_->error().empty()) {
    report.error(options.path + ": " + sound_->error());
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
  if (!written) report_->error(output_.failure(error));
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

}  // namespace session
