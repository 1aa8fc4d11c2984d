// What an open player renders from: a song's run on the virtual PC, or a register log on the chip.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orbelle {

// A YMF262's 18 channels; the YM3812 has 9.
constexpr int max_voices = 18;

// One voice as a view shows it; numbers as people count them (channels 1-16, 0 none).
struct VoiceState {
  int channel = 0;
  int program = -1;
  int note = -1;
  bool keyed = false;
  double level = 0;  // peak of its own output, 0-1 of full scale
};

class Source {
 public:
  virtual ~Source() = default;
  // Interleaved stereo frames at the output rate; fewer than asked only at the end.
  virtual size_t render(int16_t* stereo, size_t frames) = 0;
  // Of the passes and the fade; negative when unknown.
  virtual double length_seconds() const = 0;
  virtual const std::string& title() const = 0;
  // The song list's entries by their sequences' names; empty for a log.
  virtual const std::vector<std::string>& entry_names() const = 0;
  // From 1; 0 when no entry plays.
  virtual int entry_now() const = 0;
  // 9, or 18 for an OPL3 log.
  virtual int voice_count() const { return 9; }
  // As of the end of the latest render; the levels are the peaks during it.
  virtual void voices(VoiceState* states, int count) const = 0;
  // Bit v: voice v + 1, from the next render on.
  virtual void set_muted_voices(uint32_t voices) = 0;
  // Bit c: MIDI channel c + 1, from the next render on; a log has no channels.
  virtual void set_muted_midi_channels(uint16_t channels) = 0;
};

}  // namespace orbelle
