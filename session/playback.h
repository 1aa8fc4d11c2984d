// How a song (or a register log) is played, for play and render alike: where it starts,
// how often it repeats and how it fades, its level, which voices sound, and its tempo.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/log_player.h"
#include "messages/report.h"

namespace session {

// Voices as the user numbers them: 1-9, the chip's channels 0-8, and on to 18 for the YMF262's
// channels of an OPL3 log.
constexpr int first_voice = 1;
constexpr int last_voice = 18;

struct PlaybackOptions {
  int entry = 1;                       // --entry: the song-list entry to start at, from 1
  std::optional<int> loops;            // --loops: passes through the song list (or the log's loop)
  std::optional<double> fade_seconds;  // --fade: after the passes, a fade over the next one's start
  double gain_db = 0;                  // --gain
  std::vector<int> mute;               // --mute: voices 1-18
  std::vector<int> solo;               // --solo: voices 1-18; every other voice is muted
  double tempo_percent = 100;          // --tempo: the tick rate scaled by this
  bool dac = false;                    // --dac: the DAC's own values, without the card's DC high-pass
  std::vector<int> mute_channel;       // --mute-channel: MIDI channels 1-16
  std::vector<int> solo_channel;       // --solo-channel: every other MIDI channel is muted

  // The defaults differ by what is played: a song plays once without a fade, a log loops twice
  // and fades over 5 s.
  int loops_or(int default_loops) const { return loops.value_or(default_loops); }
  double fade_or(double default_seconds) const { return fade_seconds.value_or(default_seconds); }
  // The chip channels (bit c for voice c + 1) that --mute and --solo silence.
  uint32_t muted_channels() const;
  // The MIDI channels (bit c for channel c + 1) that --mute-channel and --solo-channel silence.
  uint16_t muted_midi_channels() const;
  // --gain as a factor of amplitude.
  double gain_factor() const;
};

// Song defaults.
constexpr int song_default_loops = 1;
constexpr double song_default_fade_seconds = 0;
// Register-log defaults.
constexpr int log_default_loops = 2;
constexpr double log_default_fade_seconds = 5;

// A register log played as the options ask: its passes, fade and gain.
formats::LogPlayOptions log_play_options(const PlaybackOptions& playback);
// Warns when --mute and --solo (or their channel forms) leave nothing to hear.
// `voices`: how many the chips have (9, or 18 on a YMF262).
void warn_nothing_audible(const PlaybackOptions& playback, messages::Report& report, int voices = 9);
// Warns of the options that a register log has no use for.
void warn_song_only_options(const PlaybackOptions& playback, messages::Report& report);
// Mutes the voices --mute and --solo silence, on every chip of the log.
void mute_log_player(formats::LogPlayer& player, const PlaybackOptions& playback);

}  // namespace session
