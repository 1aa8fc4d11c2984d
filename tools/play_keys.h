// The keys of orbtool play: space pauses, q, Esc and Ctrl-C quit, the arrows seek by song-list
// entry and change the volume, 1-9 mute a voice, s and a digit (or shift and a digit) solo one,
// 0 lets every voice sound again, + and - change the tempo, h shows the keys, c turns the digits
// to MIDI channels 1-16 (10-16 typed as 1 and a second digit) and back. A live instrument
// (orbtool synth) has no song to pause, seek or speed up: it takes the others.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "driver/host_terminal.h"
#include "platform/host/sound/chip_sound.h"
#include "session/channel_mute.h"
#include "session/play_view.h"
#include "session/playback.h"
#include "session/song_walk.h"

namespace tools {

class PlayKeys {
 public:
  // `idle` runs while playback is paused, a few dozen times a second (the view's redraw).
  PlayKeys(host_run::TerminalKeyboard& terminal, session::SongWalk& walk, sound::LivePlayback& playback,
           session::PlaybackOptions& options, session::PlayState& state, std::function<void()> idle);
  // For a live instrument: `quit` ends it.
  PlayKeys(host_run::TerminalKeyboard& terminal, std::function<void()> quit, sound::LivePlayback& playback,
           session::PlaybackOptions& options, session::PlayState& state);

  // Lets c turn the digits to the MIDI channels that `sink` mutes.
  void mute_channels_with(session::ChannelMuteSink& sink);

  // Reads the keys typed since the last call and acts on them; a pause holds the run here.
  void poll(const host::Machine& pc);
  // After the run, while its tail plays out: reads the keys and tells whether one of them quits.
  bool quit_typed();
  // Where the walk's passes and fade end now, for the level that the volume keys change.
  void plan(uint64_t end_osc, uint64_t fade_end_osc);
  // The keys as bytes (for tests and for poll): acts on what is complete and keeps the rest.
  void take(const uint8_t* bytes, size_t count, const host::Machine& pc);

 private:
  void act(int key, const host::Machine& pc);
  void pause(const host::Machine& pc);
  void set_muted(uint16_t channels, const host::Machine& pc);
  void channel_key(int channel, bool solo, const host::Machine& pc);
  void set_muted_midi(uint16_t channels, const host::Machine& pc);
  void set_gain(double db, const host::Machine& pc);

  host_run::TerminalKeyboard& terminal_;
  session::SongWalk* walk_;  // none for an instrument
  std::function<void()> quit_;
  sound::LivePlayback& playback_;
  session::PlaybackOptions& options_;
  session::PlayState& state_;
  std::function<void()> idle_;
  std::string pending_;  // an escape sequence not yet complete
  uint64_t end_osc_ = 0;
  uint64_t fade_end_osc_ = 0;
  session::ChannelMuteSink* channel_sink_ = nullptr;
  // A 1 typed for a channel: 1 itself, or the first digit of 10-16.
  bool pending_one_ = false;
  bool pending_solo_ = false;
  std::chrono::steady_clock::time_point pending_since_;
};

}  // namespace tools
