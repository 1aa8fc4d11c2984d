#include "platform/host/sound/chip_sound.h"

#include <algorithm>

namespace sound {

// Feeds the writes to the chip at the sample they reach it: sample n (from 1) is complete at
// osc 288 n, and a write at osc t lands before the first sample that ends after t.
class ChipSound::Sink : public host::Opl2Sink {
 public:
  explicit Sink(AudioChain& chain) : chain_(chain) {}
  void run_until(uint64_t osc) override {
    uint64_t due = osc / host::osc_per_opl_sample;
    while (samples_ < due) {
      int16_t block[AudioChain::block_samples];
      size_t n = size_t(std::min<uint64_t>(due - samples_, AudioChain::block_samples));
      chip.generate(block, n);
      chain_.add(block, n);
      samples_ += n;
    }
  }
  void write(uint64_t osc, uint8_t reg, uint8_t value) override {
    run_until(osc);
    chip.write_register(reg, value);
  }
  opl2::Chip chip;

 private:
  AudioChain& chain_;
  uint64_t samples_ = 0;
};

ChipSound::ChipSound(SampleOutput& output) : chain_(output), sink_(std::make_unique<Sink>(chain_)) {}

ChipSound::~ChipSound() = default;

host::Opl2Sink& ChipSound::sink() { return *sink_; }

const opl2::Chip& ChipSound::chip() const { return sink_->chip; }

uint8_t ChipSound::read_status(uint64_t osc) {
  sink_->run_until(osc);
  return sink_->chip.read_status();
}

void ChipSound::render_until(uint64_t osc) { sink_->run_until(osc); }

uint64_t ChipSound::finish(uint64_t end_osc) {
  sink_->run_until(end_osc);
  uint64_t tail = run_tail(*sink_, end_osc, chain_);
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
    silent_ = std::make_unique<SilentRealTimeOutput>(settings.requested_rate_hz);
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
