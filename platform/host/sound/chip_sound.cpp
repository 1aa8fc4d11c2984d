#include "platform/host/sound/chip_sound.h"

namespace sound {

ChipSound::ChipSound(SampleOutput& output)
    : chain_(output), sink_([this](const int16_t* samples, size_t count) { chain_.add(samples, count); }) {}

host::Opl2Sink& ChipSound::sink() { return sink_; }

uint8_t ChipSound::read_status(uint64_t osc) { return sink_.read_status(osc); }

void ChipSound::render_until(uint64_t osc) { sink_.run_until(osc); }

uint64_t ChipSound::finish(uint64_t end_osc) {
  sink_.run_until(end_osc);
  uint64_t tail = run_tail(sink_, end_osc, chain_);
  chain_.finish();
  return tail;
}

bool LivePlayback::open(const std::string& device, std::string& problem) {
  LiveSettings settings;
  settings.device = device;
  bool opened = card_.open(settings, problem);
  if (opened) {
    output_ = &card_;
  } else {
    // Nobody hears it: the chip's own rate spares the conversion.
    silent_ = std::make_unique<SilentRealTimeOutput>(chip_rate_whole_hz);
    output_ = silent_.get();
  }
  sound_ = std::make_unique<ChipSound>(*output_);
  return opened;
}

void LivePlayback::finish(uint64_t end_osc) {
  sound_->finish(end_osc);
  if (silent_) silent_->drain();
  card_.drain_and_close();
}

}  // namespace sound
