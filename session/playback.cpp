/*
 * Turns the command line's playback choices into what the players take: bit masks of silent voices
 * and MIDI channels, an amplitude factor and the log player's options. The masks are worked out
 * anew on each call, and both the log player's muting and the warning about silence read them.
 */
#include "session/playback.h"

#include <cmath>

#include "platform/host/sound/chip_sound.h"

namespace session {

uint32_t PlaybackOptions::muted_channels() const {
  constexpr uint32_t all = (1u << (last_voice - first_voice + 1)) - 1;
  uint32_t muted = 0;
  // Mute and solo add up: muting 3 and soloing 1 and 3 leaves voice 1 alone, so mute wins over
  // solo.
  for (int voice : mute) muted |= 1u << (voice - first_voice);
  if (!solo.empty()) {
    uint32_t soloed = 0;
    for (int voice : solo) soloed |= 1u << (voice - first_voice);
    // The mask keeps bits above voice 18 clear: soloing 1 and 2 gives 0x3FFFC.
    muted |= all & ~soloed;
  }
  return muted;
}

uint16_t PlaybackOptions::muted_midi_channels() const {
  uint16_t muted = 0;
  for (int channel : mute_channel) muted = uint16_t(muted | 1u << (channel - 1));
  if (!solo_channel.empty()) {
    uint16_t soloed = 0;
    for (int channel : solo_channel) soloed = uint16_t(soloed | 1u << (channel - 1));
    // All 16 bits are channels, so the cast alone trims the inverted value.
    muted = uint16_t(muted | ~soloed);
  }
  return muted;
}

double PlaybackOptions::gain_factor() const { return std::pow(10.0, gain_db / 20.0); }

formats::LogPlayOptions log_play_options(const PlaybackOptions& playback) {
  formats::LogPlayOptions options;
  options.loops = playback.loops_or(log_default_loops);
  options.fade_seconds = playback.fade_or(log_default_fade_seconds);
  options.gain = playback.gain_factor();
  return options;
}

void warn_nothing_audible(const PlaybackOptions& playback, messages::Report& report, int voices) {
  const uint32_t all = (1u << voices) - 1;
  // Only the chip's own voices count: soloing voice 12 on nine voices sets all of 0x1FF, and
  // warns.
  if ((playback.muted_channels() & all) == all)
    report.warning("--mute and --solo leave no voice sounding: nothing will be heard");
  if (playback.muted_midi_channels() == 0xFFFF)
    report.warning("--mute-channel and --solo-channel leave no MIDI channel sounding: nothing will be heard");
}

void warn_song_only_options(const PlaybackOptions& playback, messages::Report& report) {
  if (playback.tempo_percent != 100) report.warning("--tempo applies to songs; a register log plays at its own time");
  if (playback.entry != 1) report.warning("--entry applies to songs; a register log has one");
  if (!playback.mute_channel.empty() || !playback.solo_channel.empty())
    report.warning("--mute-channel and --solo-channel apply to songs; a register log has no channels");
}

void mute_log_player(formats::LogPlayer& player, const PlaybackOptions& playback) {
  player.set_muted_voices(playback.muted_channels());
}

}  // namespace session
