#include "tools/lib_playback.h"

#include <cmath>
#include <exception>
#include <string>

namespace tools {

uint16_t PlaybackOptions::muted_channels() const {
  uint16_t muted = 0;
  for (int voice : mute) muted = uint16_t(muted | 1u << (voice - first_voice));
  if (!solo.empty()) {
    uint16_t soloed = 0;
    for (int voice : solo) soloed = uint16_t(soloed | 1u << (voice - first_voice));
    muted = uint16_t(muted | (0x1FF & ~soloed));
  }
  return muted;
}

uint16_t PlaybackOptions::muted_midi_channels() const {
  uint16_t muted = 0;
  for (int channel : mute_channel) muted = uint16_t(muted | 1u << (channel - 1));
  if (!solo_channel.empty()) {
    uint16_t soloed = 0;
    for (int channel : solo_channel) soloed = uint16_t(soloed | 1u << (channel - 1));
    muted = uint16_t(muted | ~soloed);
  }
  return muted;
}

double PlaybackOptions::gain_factor() const { return std::pow(10.0, gain_db / 20.0); }

namespace {

// CLI::Range lets "nan" through: every comparison with it is false.
const CLI::Validator finite_number(
    [](std::string& text) {
      try {
        size_t used = 0;
        double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value)) return std::string();
      } catch (const std::exception&) {
      }
      return "a finite number is needed, not " + text;
    },
    "");

}  // namespace

void add_playback_options(CLI::App& command, PlaybackOptions& options) {
  const std::string group = "Playback";
  command.add_option("--entry", options.entry, "start at song-list entry N, counted from 1 as 'orbtool info' lists them")
      ->type_name("N")
      ->check(CLI::Range(1, 65535))
      ->group(group);
  command.add_option("--loops", options.loops, "play the song list N times (songs: 1; register logs: 2)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000))
      ->group(group);
  command
      .add_option("--fade", options.fade_seconds,
                  "after the last pass, fade out over the first S seconds of the next (songs: 0; register logs: 5)")
      ->type_name("S")
      ->check(finite_number)
      ->check(CLI::Range(0.0, 3600.0))
      ->group(group);
  command.add_option("--gain", options.gain_db, "raise or lower the level by DB decibels; samples that clip are counted")
      ->type_name("DB")
      ->check(finite_number)
      ->check(CLI::Range(-96.0, 48.0))
      ->group(group);
  command.add_option("--mute", options.mute, "silence voices V,... (1-9, as the channel view numbers them)")
      ->type_name("V,...")
      ->delimiter(',')
      ->check(CLI::Range(first_voice, last_voice))
      ->group(group);
  command.add_option("--solo", options.solo, "let only voices V,... sound (1-9)")
      ->type_name("V,...")
      ->delimiter(',')
      ->check(CLI::Range(first_voice, last_voice))
      ->group(group);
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

}  // namespace tools
