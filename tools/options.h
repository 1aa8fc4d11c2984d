// The command-line options that several of orbtool's commands share, into the library's records.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>

#include "convert/register_log.h"
#include "session/playback.h"
#include "session/song_files.h"
#include "session/sound_file.h"

namespace tools {

// --entry, --loops, --fade, --gain, --mute, --solo and --tempo.
void add_playback_options(CLI::App& command, session::PlaybackOptions& options);
// -o, --rate, --stereo, and --force (-y), which every output of the command obeys.
void add_sound_file_options(CLI::App& command, session::SoundFileOptions& options);
// -y, --force: replace output files that exist (a command without it refuses them, naming each).
void add_force_option(CLI::App& command, bool& force);
// --bank and --patches.
void add_bank_options(CLI::App& command, session::SongChoice& choice);
// --imf-rate HZ: the tick rate of an IMF file (default by extension: .imf 560, .wlf 700).
void add_imf_rate_option(CLI::App& command, uint32_t& imf_rate_hz);
// render NAME --vgm OUT.vgm --vgz OUT.vgz --dro OUT.dro: every register write of the run.
void add_log_export_options(CLI::App& command, convert::LogExportOptions& options);

}  // namespace tools
