#include "session/channel_mute.h"

#include "midi/midi.h"

namespace session {

// The per-tick pass writes KEY-ON with every voice's pitch (0xB0 + voice): for a voice of a muted
// channel it goes out cleared, so that the chip releases the voice (key-on's cut has just set the
// fastest release) and it stays silent, exactly, until a note of another channel keys it again.
void ChannelMuteSink::write(uint64_t osc, uint8_t reg, uint8_t value) {
  if (muted_ != 0 && reg >= 0xB0 && reg < 0xB0 + midi_voice_count) {
    uint8_t channel = voice_channel[reg - 0xB0];
    if (channel < 16 && (muted_ >> channel & 1)) value = uint8_t(value & ~0x20);
  }
  chip_.write(osc, reg, value);
}

}  // namespace session
