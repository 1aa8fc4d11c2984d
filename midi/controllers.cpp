// The channel controllers: pitch bend and the modulation wheel are kept per channel and copied
// into every voice that belongs to the channel, sounding or releasing.
#include "fm/fm.h"
#include "midi/midi.h"
#include "platform/state.h"

PLAYER_STATE int16_t channel_bend[midi_channel_count];
PLAYER_STATE uint8_t channel_mod[midi_channel_count];

void set_pitch_bend(uint8_t channel, uint8_t lsb, uint8_t msb) {
  if (channel >= midi_channel_count) return;
  // On the bytes as received: 7-bit data gives -8192..8191, and the largest bytes a broken
  // stream can carry (0xFF, 0xFF) still fit: 255 * 128 + 255 - 8192 = 24703.
  int16_t bend = static_cast<int16_t>(msb * 128 + lsb - 8192);
  channel_bend[channel] = bend;
  for (uint8_t voice = 0; voice < midi_voice_count; ++voice) {
    if (voice_channel[voice] != channel) continue;
    voice_bend[voice] = bend;
    fm_update_pitch(voice);  // the next tick writes the new pitch
  }
}

void set_modulation(uint8_t channel, uint8_t value) {
  if (channel >= midi_channel_count) return;
  channel_mod[channel] = value;
  // Nothing is recomputed: the per-tick pass reads the depth from its next tick on.
  for (uint8_t voice = 0; voice < midi_voice_count; ++voice) {
    if (voice_channel[voice] == channel) voice_mod_depth[voice] = value;
  }
}

void reset_controllers(uint8_t channel) {
  if (channel >= midi_channel_count) return;
  // The voices keep what they have; notes that start later take the reset values.
  channel_bend[channel] = 0;
  channel_mod[channel] = 0;
}
