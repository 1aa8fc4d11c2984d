// Register logs in orbtool: VGM, VGZ and DRO files out of a song's run (render --vgm/--vgz/--dro),
// and VGM, VGZ, DRO, IMF and WLF files played, rendered and described on our chip.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/host_run.h"
#include "formats/register_log.h"
#include "tools/lib_playback.h"
#include "tools/lib_sound_file.h"

namespace tools {

// Whether `path` names a register log by its leading bytes or its extension.
bool is_register_log(const std::string& path);

// --imf-rate HZ: the tick rate of an IMF file (default by extension: .imf 560, .wlf 700).
void add_imf_rate_option(CLI::App& command, uint32_t& imf_rate_hz);

// Reads a register log; on failure says why on stderr after `command` and returns false. The
// reader's notes go to stderr as well.
bool load_register_log(const std::string& path, uint32_t imf_rate_hz, formats::RegisterLog& log, const char* command);

// render NAME --vgm OUT.vgm --vgz OUT.vgz --dro OUT.dro: every register write of the run.
struct LogExportOptions {
  std::string vgm_path, vgz_path, dro_path;
  bool any() const { return !vgm_path.empty() || !vgz_path.empty() || !dro_path.empty(); }
};
void add_log_export_options(CLI::App& command, LogExportOptions& options);

// orbtool render FILE -o OUT: the log on our chip into a sound file, stopped at `stop_at_seconds`
// (when 0 or more) or at `max_seconds`. Exports are for songs' runs: asking for one is an error.
int render_register_log(const std::string& path, const SoundFileOptions& sound_file, const PlaybackOptions& playback,
                        const LogExportOptions& exports, double stop_at_seconds, double max_seconds,
                        uint32_t imf_rate_hz);
// orbtool play FILE: the log live on the sound card; space, q or Esc stop it.
int play_register_log(const std::string& path, const std::string& device, bool quiet, const PlaybackOptions& playback,
                      uint32_t imf_rate_hz, bool line = false);
// orbtool info FILE [--json].
int info_register_log(const std::string& path, bool json, uint32_t imf_rate_hz);

// The exports of a song's run.
class LogExport {
 public:
  LogExport();
  ~LogExport();
  // Attaches a recorder of the chip's writes to the run when any export is asked for. False,
  // said on stderr, when an output exists and `force` is not given.
  bool begin(const LogExportOptions& options, bool force, host_run::Options& run, const char* command);
  // The VGM's GD3 title (bytes of the DOS code page).
  void set_title(const std::string& title) { title_ = title; }
  // After the run: writes each file. On failure says why on stderr and returns false.
  bool end(const host_run::Result& result, const char* command);

 private:
  struct Recorder;
  LogExportOptions options_;
  std::string title_;
  std::unique_ptr<Recorder> recorder_;
};

}  // namespace tools
