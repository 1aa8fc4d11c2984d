// Register logs in orbtool's commands: render, play and info of a log.
#pragma once
#include <cstdint>
#include <string>

#include "convert/register_log.h"
#include "session/playback.h"
#include "session/sound_file.h"

namespace tools {

// orbtool render FILE -o OUT: the log on our chip into a sound file, stopped at `stop_at_seconds`
// (when 0 or more) or at `max_seconds`. Exports are for songs' runs: asking for one is an error.
int render_register_log(const std::string& path, const session::SoundFileOptions& sound_file,
                        const session::PlaybackOptions& playback, const convert::LogExportOptions& exports,
                        double stop_at_seconds, double max_seconds, uint32_t imf_rate_hz);
// orbtool play FILE: the log live on the sound card; space, q or Esc stop it.
int play_register_log(const std::string& path, const std::string& device, bool quiet,
                      const session::PlaybackOptions& playback, uint32_t imf_rate_hz, bool line = false);
// orbtool info FILE [--json].
int info_register_log(const std::string& path, bool json, uint32_t imf_rate_hz);

}  // namespace tools
