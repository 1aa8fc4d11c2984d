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

void Opl2ChipSink::render_samples_before(uint64_t osc) {
  uint64_t due = samples_due_before(osc);
  constexpr size_t block = 512;
  int16_t samples[block];
  while (next_sample_ < due) {
    size_t n = size_t(std::min<uint64_t>(block, due - next_sample_));
    chip_.generate(samples, n);
    next_sample_ += n;
    if (output_) output_(samples, n);
  }
}

void Opl2ChipSink::write(uint64_t osc, uint8_t reg, uint8_t value) {
  render_due(osc);
  chip_.write_register(reg, value);
}

Opl2Status Opl2ChipSink::status(uint64_t osc) {
  uint8_t value = read_status(osc);
  return {value, (chip_.register_value(0x04) & timer_start_bits) == 0};
}

uint8_t Opl2ChipSink::read_status(uint64_t osc) {
  // Only a running timer changes the status as time passes; with both stopped (register 04
  // bits 0-1 clear) the status already reads as it will at `osc`, and the samples up to it
  // wait for the next write, which renders them in one run.
  if (chip_.register_value(0x04) & timer_start_bits) render_due(osc);
  return chip_.read_status();
}

}  // namespace host
