#include "platform/host/opl2_chip_sink.h"

#include <algorithm>

namespace host {

Opl2ChipSink::Opl2ChipSink(SampleOutput output) : output_(std::move(output)) {}

void Opl2ChipSink::connect(Opl2Device& device) {
  device.attach(this);
  device.set_status_source([this](uint64_t osc) { return status(osc); });
}

void Opl2ChipSink::disconnect(Opl2Device& device) {
  device.detach(this);
  device.set_status_source(nullptr);
}

void Opl2ChipSink::render_to(uint64_t end) {
  // Longer than a tick of the player's timer at any rate down to 25 Hz, so that the pacer's
  // run to the next tick is one call into the chip, not a long one and a stub.
  constexpr size_t block = 2048;
  int32_t sums[block];
  int16_t samples[block];
  size_t next_write = 0;
  while (next_sample_ < end) {
    size_t n = size_t(std::min<uint64_t>(block, end - next_sample_));
    block_writes_.clear();
    for (; next_write < queue_.size() && queue_[next_write].index < next_sample_ + n; ++next_write) {
      const QueuedWrite& w = queue_[next_write];
      block_writes_.push_back({uint32_t(w.index - next_sample_), w.reg, w.value});
    }
    chip_.generate_sums(sums, n, block_writes_.data(), block_writes_.size());
    opl2::dac_output(sums, n, samples);
    next_sample_ += n;
    if (output_) output_(samples, n);
  }
  // Writes at `end` land after its last sample.
  for (; next_write < queue_.size(); ++next_write) chip_.write_register(queue_[next_write].reg, queue_[next_write].value);
  queue_.clear();
  queued_to_ = next_sample_;
  queued_timers_ = false;
}

void Opl2ChipSink::write(uint64_t osc, uint8_t reg, uint8_t value) {
  uint64_t index = std::max(queued_to_, samples_due_before(osc));
  if (index - next_sample_ > longest_queue) flush();
  queue_.push_back({index, reg, value});
  queued_to_ = index;
  if (reg == 0x04) queued_timers_ = true;
}

Opl2Status Opl2ChipSink::status(uint64_t osc) {
  uint8_t value = read_status(osc);
  return {value, (chip_.register_value(0x04) & timer_start_bits) == 0};
}

uint8_t Opl2ChipSink::read_status(uint64_t osc) {
  // Only register 04 and a running timer change the status: the other queued writes and the
  // samples due wait for whatever needs them next.
  if (queued_timers_) flush();
  if (chip_.register_value(0x04) & timer_start_bits) run_until(osc);
  return chip_.read_status();
}

}  // namespace host
