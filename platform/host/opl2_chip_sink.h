// The chip emulator behind the virtual PC's OPL2 device: it renders the samples that are due
// before each write, then applies the write, and answers status reads, so that the chip's
// timers count in virtual time. Samples are rendered only when something needs them (a write,
// a status read while a timer runs, the device catching up), so the chip renders in long runs;
// which samples they are and where each write lands does not depend on when they are rendered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "opl2/chip.h"
#include "platform/host/devices.h"

namespace host {

class Opl2ChipSink : public Opl2Sink {
 public:
  // The chip makes one sample every 72 of its clocks, and its clock is osc / 4.
  static constexpr uint64_t osc_per_sample = 288;
  // How many samples are due strictly before `osc` (sample k at k * 288 < osc).
  static constexpr uint64_t samples_due_before(uint64_t osc) { return osc == 0 ? 0 : (osc - 1) / osc_per_sample + 1; }
  // Receives every sample in order, in blocks, as soon as it is due.
  using SampleOutput = std::function<void(const int16_t* samples, size_t count)>;

  explicit Opl2ChipSink(SampleOutput output = {});

  // Attaches to the device and serves its status reads.
  void connect(Opl2Device& device);
  void disconnect(Opl2Device& device);

  // Sample k is due at osc k * 288; this renders every sample due before `osc`.
  void run_until(uint64_t osc) override { render_due(osc); }
  // A write at osc lands before the first sample due at or after it.
  void write(uint64_t osc, uint8_t reg, uint8_t value) override;
  uint8_t read_status(uint64_t osc);
  // The same, and whether it holds until the next data write.
  Opl2Status status(uint64_t osc);

  opl2::Chip& chip() { return chip_; }
  uint64_t samples_rendered() const { return next_sample_; }

 private:
  static constexpr uint8_t timer_start_bits = 0x03;  // register 04: ST2, ST1

  // Most calls find nothing due: one comparison.
  void render_due(uint64_t osc) {
    if (osc > next_sample_ * osc_per_sample) render_samples_before(osc);
  }
  void render_samples_before(uint64_t osc);

  opl2::Chip chip_;
  SampleOutput output_;
  uint64_t next_sample_ = 0;
};

}  // namespace host
