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

uint64_t ChipSound::finish(uint64_t end_osc, bool tail) {
  sink_.run_until(end_osc);
  uint64_t made = tail ? run_tail(sink_, end_osc, chain_) : 0;
  chain_.finish();
  return made;
}

bool LivePlayback::open(const std::string& device, std::string& problem,
                        std::function<void(const std::string& problem)> lost) {
  LiveSettings settings;
  settings.device = device;
  settings.lost = std::move(lost);
  return open(std::move(settings), problem);
}

bool LivePlayback::open(LiveSettings settings, std::string& problem, size_t block) {
  bool opened = card_.open(settings, problem);
  if (opened) {
    output_ = &card_;
  } else {
    // Nobody hears it: the chip's own rate spares the conversion.
    silent_ = std::make_unique<SilentRealTimeOutput>(chip_rate_whole_hz);
    output_ = silent_.get();
  }
  sound_ = std::make_unique<ChipSound>(*output_, block);
  return opened;
}

void LivePlayback::set_paused(bool paused) {
  card_.set_paused(paused);
  if (silent_) silent_->set_paused(paused);
}

void LivePlayback::finish(uint64_t end_osc, bool tail) {
  sound_->finish(end_osc, tail);
  // A listener who quit hears nothing more, not even what is queued.
  if (!tail) {
    card_.close_now();
    return;
  }
  if (silent_) silent_->drain();
  card_.drain_and_close();
}

}  // namespace sound
