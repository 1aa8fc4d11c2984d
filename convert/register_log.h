// Register logs: VGM, VGZ, DRO, IMF and WLF files read and played on our chip, and VGM, VGZ and DRO
// files recorded from a song's run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/host_run.h"
#include "formats/register_log.h"
#include "messages/report.h"
#include "platform/host/sound/dc_filter.h"
#include "platform/host/sound/resampler.h"
#include "platform/host/sound/sample_output.h"

namespace convert {

// Whether `path` names a register log by its leading bytes or its extension.
bool is_register_log(const std::string& path);

// Reads a register log; on failure says why and returns false. The reader's notes are said as
// warnings.
bool load_register_log(const std::string& path, uint32_t imf_rate_hz, formats::RegisterLog& log,
                       messages::Report& report);
// False, saying why, when the log is one our chip cannot play.
bool playable(const formats::RegisterLog& log, const std::string& path, messages::Report& report);
// The log's own title, or empty.
std::string log_title(const formats::RegisterLog& log);

// The log player's frames go to the chain in pieces of this many, for every caller alike.
constexpr size_t log_piece_frames = 4096;

// The chip's samples, one channel per chip, converted to the output's rate and spread over its
// channels.
class LogChain {
 public:
  // `dc_filter` false keeps the DAC's own values (--dac).
  LogChain(sound::SampleOutput& output, double input_rate_hz, int channels, bool dc_filter)
      : output_(output), channels_(size_t(channels)), resampler_(output.rate_hz(), input_rate_hz, channels) {
    if (dc_filter) filters_.assign(channels_, sound::DcFilter(input_rate_hz));
  }
  const std::string& error() const { return resampler_.error(); }
  void add(const int16_t* frames, size_t count) {
    if (!filters_.empty()) {
      filtered_.resize(count * channels_);
      for (size_t i = 0; i < count * channels_; ++i) filtered_[i] = filters_[i % channels_](frames[i]);
      frames = filtered_.data();
    }
    converted_.clear();
    resampler_.process(frames, count * channels_, converted_);
    send();
  }
  void finish() {
    converted_.clear();
    resampler_.finish(converted_);
    send();
  }

 private:
  void send() {
    size_t frames = converted_.size() / channels_;
    if (frames == 0) return;
    size_t out_channels = size_t(output_.channels());
    if (out_channels == channels_) {
      output_.write(converted_.data(), frames);
      return;
    }
    spread_.resize(frames * out_channels);
    for (size_t f = 0; f < frames; ++f) {
      const int16_t* in = &converted_[f * channels_];
      for (size_t k = 0; k < out_channels; ++k) {
        // One chip on two outputs: the same sample twice; two chips on one: their mean.
        spread_[f * out_channels + k] = channels_ == 1 ? in[0] : int16_t((int32_t(in[0]) + in[1]) / 2);
      }
    }
    output_.write(spread_.data(), frames);
  }

  sound::SampleOutput& output_;
  size_t channels_;
  sound::Resampler resampler_;
  std::vector<sound::DcFilter> filters_;  // one per chip; none keeps the DAC's values
  std::vector<int16_t> filtered_;
  std::vector<int16_t> converted_;
  std::vector<int16_t> spread_;
};

// The files of a song's run: every register write as VGM, VGZ or DRO.
struct LogExportOptions {
  std::string vgm_path, vgz_path, dro_path;
  bool any() const { return !vgm_path.empty() || !vgz_path.empty() || !dro_path.empty(); }
};

// The exports of a song's run.
class LogExport {
 public:
  LogExport();
  ~LogExport();
  // Attaches a recorder of the chip's writes to the run when any export is asked for. False,
  // said, when an output exists and `force` is not given.
  bool begin(const LogExportOptions& options, bool force, host_run::Options& run, messages::Report& report);
  // The VGM's GD3 title (bytes of the DOS code page).
  void set_title(const std::string& title) { title_ = title; }
  // After the run: writes each file. On failure says why and returns false.
  bool end(const host_run::Result& result, messages::Report& report);

 private:
  struct Recorder;
  LogExportOptions options_;
  std::string title_;
  std::unique_ptr<Recorder> recorder_;
};

}  // namespace convert
