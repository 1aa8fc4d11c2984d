/*
 * Sends a live stream to the card or, when none opens, to a silent output held to real time; one
 * ChipSound feeds whichever was picked, so open() comes before finish().
 */
#include "platform/host/sound/chip_sound.h"

namespace sound {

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
  // False still leaves a stream that runs at its pace, only unheard; `problem` comes from the
  // card.
  return opened;
}

void LivePlayback::set_paused(bool paused) {
  card_.set_paused(paused);
  if (silent_) silent_->set_paused(paused);
}

void LivePlayback::finish(uint64_t end_osc, bool tail, const std::function<bool()>& stop) {
  bool stopped = false;
  std::function<bool()> stop_once;
  // A yes from `stop` is remembered and not asked for again, so one given during the tail also
  // reaches the test below, and one given while draining ends the next wait too.
  if (stop) stop_once = [&] { return stopped || (stopped = stop()); };
  sound_->finish(end_osc, tail, stop_once);
  // A listener who quit hears nothing more, not even what is queued.
  if (!tail || stopped) {
    card_.close_now();
    return;
  }
  if (silent_) silent_->drain(stop_once);
  card_.drain_and_close(stop_once);
}

}  // namespace sound
