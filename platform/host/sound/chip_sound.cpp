#include "platform/host/sound/chip_sound.h"

namespace sound {

void set_muted_channels(opl2::Chip& chip, uint16_t channels) {
  // The drums of rhythm mode by the channel whose slots they use.
  static constexpr int drums_of_channel[3][2] = {{opl2::voice_bass_drum, opl2::voice_bass_drum},
                                                 {opl2::voice_hi_hat, opl2::voice_snare_drum},
                                                 {opl2::voice_tom_tom, opl2::voice_top_cymbal}};
  for (int c = 0; c < opl2::channel_count; ++c) {
    bool muted = (channels >> c) & 1;
    chip.set_voice_muted(c, muted);
    if (c >= 6) {
      for (int drum : drums_of_channel[c - 6]) chip.set_voice_muted(drum, muted);
    }
  }
}

ChipSound::ChipSound(SampleOutput& output, size_t block)
    : chain_(output, block), sink_([this](const int16_t* samples, size_t count) { chain_.add(samples, count); }) {}

host::Opl2Sink& ChipSound::sink() { return sink_; }

uint8_t ChipSound::read_status(uint64_t osc) { return sink_.read_status(osc); }

void ChipSound::render_until(uint64_t osc) { sink_.run_until(osc); }

uint64_t ChipSound::finish(uint64_t end_osc, bool tail, const std::function<bool()>& stop) {
  sink_.run_until(end_osc);
  uint64_t made = tail ? run_tail(sink_, end_osc, chain_, stop) : 0;
  chain_.finish();
  return made;
}

}  // namespace sound
