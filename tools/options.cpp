/*
 * Binds the command-line options that several commands share to fields of records the caller owns.
 * Each function only registers options on a CLI::App; CLI11 converts, checks and stores the values
 * later, when main calls app.parse. The records are held by reference, so they must outlive that
 * parse. A failed check surfaces in main as a CLI::ParseError and ends the program with status 2.
 */
#include "tools/options.h"

#include <cmath>
#include <exception>
#include <string>

namespace tools {

namespace {

// CLI::Range lets "nan" through: every comparison with it is false.
const CLI::Validator finite_number(
    [](std::string& text) {
      // std::stod throws on text that holds no number and on one too large for a double, such as
      // "1e999"; both cases fall through to the message below.
      try {
        size_t used = 0;
        double value = std::stod(text, &used);
        // An empty string tells CLI11 that the value passed. For "5x" stod reads one character of
        // two, so used differs from the size and the word is refused; "inf" and "nan" parse whole
        // and fail isfinite.
        if (used == text.size() && std::isfinite(value)) return std::string();
      } catch (const std::exception&) {
      }
      return "a finite number is needed, not " + text;
    },
    "");

}  // namespace

void add_playback_options(CLI::App& command, session::PlaybackOptions& options) {
  const std::string group = "Playback";
  command.add_option("--entry", options.entry, "start at song-list entry N, counted from 1 as 'orbtool info' lists them")
      ->type_name("N")
      ->check(CLI::Range(1, 65535))
      ->group(group);
  command.add_option("--loops", options.loops, "play the song list N times (songs: 1; register logs: 2)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000))
      ->group(group);
  // CLI11 runs checks in the order they were added and stops at the first failure, so
  // finite_number must stay ahead of the range.
  command
      .add_option("--fade", options.fade_seconds,
                  "after the last pass, fade out over the first S seconds of the next (songs: 0; register logs: 5)")
      ->type_name("S")
      ->check(finite_number)
      ->check(CLI::Range(0.0, 3600.0))
      ->group(group);
  // The same limits as lowest_gain_db and highest_gain_db in play_keys.cpp, where the arrow keys
  // clamp the gain; change them together.
  command.add_option("--gain", options.gain_db, "raise or lower the level by DB decibels; samples that clip are counted")
      ->type_name("DB")
      ->check(finite_number)
      ->check(CLI::Range(-96.0, 48.0))
      ->group(group);
  // The delimiter splits "1,3" into two values and the range is checked on each. The check sees
  // only the word, not the file, so 10-18 pass here for a song as well.
  command.add_option("--mute", options.mute, "silence voices V,... (1-9, as the channel view numbers them; to 18 for an OPL3 log)")
      ->type_name("V,...")
      ->delimiter(',')
      ->check(CLI::Range(session::first_voice, session::last_voice))
      ->group(group);
  command.add_option("--solo", options.solo, "let only voices V,... sound (1-9, or 1-18)")
      ->type_name("V,...")
      ->delimiter(',')
      ->check(CLI::Range(session::first_voice, session::last_voice))
      ->group(group);
  // PlayKeys holds the tempo keys to the same 10-1000.
  command.add_option("--tempo", options.tempo_percent, "play at PERCENT of the song's tick rate (default 100)")
      ->type_name("PERCENT")
      ->check(finite_number)
      ->check(CLI::Range(10.0, 1000.0))
      ->group(group);
  command.add_option("--mute-channel", options.mute_channel,
                     "silence MIDI channels C,... (1-16): a voice is silent while it plays their notes")
      ->type_name("C,...")
      ->delimiter(',')
      ->check(CLI::Range(1, 16))
      ->group(group);
  command.add_option("--solo-channel", options.solo_channel, "let only MIDI channels C,... sound (1-16)")
      ->type_name("C,...")
      ->delimiter(',')
      ->check(CLI::Range(1, 16))
      ->group(group);
  command.add_flag("--dac", options.dac,
                   "keep the chip's DAC values as they are, with their DC offset, where a sound card's coupling "
                   "takes it off (with --rate 49716, the chip's own samples)")
      ->group(group);
}

void add_sound_file_options(CLI::App& command, session::SoundFileOptions& options) {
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
  // Registers -y and --force here too, so a command that calls this must not also call
  // add_force_option: CLI11 throws when a name is added twice.
  add_force_option(command, options.force);
}

void add_force_option(CLI::App& command, bool& force) {
  command.add_flag("-y,--force", force, "replace output files that exist");
}

// Neither option has a check, so whatever is typed is stored as it stands, "default" and "none"
// included; type_name only labels the help.
void add_bank_options(CLI::App& command, session::SongChoice& choice) {
  command
      .add_option("--bank", choice.bank,
                  "read the instrument bank from FILE.ins instead of the one beside the song (or from an SBI, "
                  "IBK, OP2, BNK or WOPL file, converted); \"default\": the bundled General MIDI bank; \"none\": no "
                  "bank, as the player plays without one")
      ->type_name("FILE|default|none");
  command
      .add_option("--patches", choice.patches,
                  "read the patch map from FILE.pat instead of the one beside the song (an OP2, WOPL or IBK "
                  "--bank gives its own); \"default\": the bundled one; \"none\": no patch map")
      ->type_name("FILE|default|none");
}

// Without the option imf_rate_hz keeps the value the caller gave it; a typed 0 is refused.
void add_imf_rate_option(CLI::App& command, uint32_t& imf_rate_hz) {
  command.add_option("--imf-rate", imf_rate_hz, "the tick rate of an IMF file (default: .imf 560, .wlf 700)")
      ->type_name("HZ")
      ->check(CLI::Range(1, 100000));
}

// The three paths are independent, so one run can ask for several formats at once.
void add_log_export_options(CLI::App& command, convert::LogExportOptions& options) {
  const std::string group = "Register logs";
  command.add_option("--vgm", options.vgm_path, "write every register write of the run to a VGM file")
      ->type_name("FILE")
      ->group(group);
  command.add_option("--vgz", options.vgz_path, "the same, gzip-compressed")->type_name("FILE")->group(group);
  command.add_option("--dro", options.dro_path, "write every register write of the run to a DRO 2.0 file")
      ->type_name("FILE")
      ->group(group);
}

}  // namespace tools
