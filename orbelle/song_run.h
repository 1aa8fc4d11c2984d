// A song's run on a virtual PC of its own, rendered on demand: the program runs on a thread of
// its own (the player's state is per thread, see platform/state.h) and waits at the port bus
// once the frames asked for exist, so that each render call runs it just as far as it needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "orbelle/handoff.h"
#include "orbelle/source.h"

namespace orbelle {

// A song plays on the YM3812's nine channels.
constexpr int song_voices = 9;

// A song in the player's own three files, in memory.
struct SongFiles {
  std::vector<uint8_t> song, bank, patch_map;
  bool has_bank = false, has_patch_map = false;
};

struct SongSettings {
  int rate_hz = 48000;
  int entry = 1;
  int loops = 1;
  double fade_seconds = 0;
  double gain_db = 0;
  double tempo_percent = 100;
  uint16_t muted_voices = 0;  // bit c: voice c + 1
  uint16_t muted_midi_channels = 0;  // bit c: MIDI channel c + 1
  bool dc_filter = true;      // false keeps the DAC's own values
  double max_seconds = 3600;
};

class SongRun final : public Source {
 public:
  SongRun(const SongFiles& files, const SongSettings& settings);
  ~SongRun() override;

  // Runs the program until the song is read and its walk planned. False, with `error`, when
  // the walk refuses to play (an entry past the song list) or no thread can be started.
  bool start(std::string& error);

  size_t render(int16_t* stereo, size_t frames) override;
  double length_seconds() const override;
  const std::string& title() const override { return title_; }
  // Read before start returns, and not changed after.
  const std::vector<std::string>& entry_names() const override { return entry_names_; }
  int entry_now() const override;
  void voices(VoiceState* states, int count) const override;
  void set_muted_voices(uint32_t voices) override;
  void set_muted_midi_channels(uint16_t channels) override;

 private:
  class Output;
  void run();

  SongFiles files_;
  SongSettings settings_;

  // Everything below is shared with the program's thread, under the mutex.
  mutable std::mutex mutex_;
  Handoff handoff_;
  std::vector<int16_t> frames_;  // interleaved, from frames_read_
  size_t frames_read_ = 0;
  size_t wanted_ = 0;            // frames the caller waits for
  bool planned_ = false;         // the walk is planned (or the program ended before)
  bool finished_ = false;        // the program and its tail have ended
  bool cancelled_ = false;
  std::string problem_;
  std::string title_;
  std::vector<std::string> entry_names_;
  uint64_t end_osc_ = 0;  // where the fade (or the last pass) ends, virtual time
  bool end_known_ = false;
  int entry_now_ = 0;
  VoiceState voices_[song_voices] = {};
  int32_t peaks_[song_voices] = {};
  uint16_t muted_voices_ = 0;
  bool mute_changed_ = false;
  uint16_t muted_midi_channels_ = 0;
  bool channel_mute_changed_ = false;
};

}  // namespace orbelle
