// Muting by MIDI channel: a listener of a MIDI file wants the drums or the bass gone, not voice 3.
// Voices are shared between channels, so the mute follows the notes: a voice is silent while it
// plays a note of a muted channel, and the allocation is what it always is.
#pragma once
#include <cstdint>

#include "platform/host/devices.h"

namespace session {

// Stands between the virtual PC's OPL2 and the chip that makes the sound (not the port trace):
// while a voice belongs to a muted channel, the chip sees it keyed off.
class ChannelMuteSink : public host::Opl2Sink {
 public:
  explicit ChannelMuteSink(host::Opl2Sink& chip) : chip_(chip) {}
  // Bit c for MIDI channel c (0-15).
  void set_muted(uint16_t channels) { muted_ = channels; }
  uint16_t muted() const { return muted_; }

  void run_until(uint64_t osc) override { chip_.run_until(osc); }
  void before_write(uint64_t osc) override { chip_.before_write(osc); }
  void write(uint64_t osc, uint8_t reg, uint8_t value) override;

 private:
  host::Opl2Sink& chip_;
  uint16_t muted_ = 0;
};

}  // namespace session
