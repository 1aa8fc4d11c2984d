// The chip emulator behind the virtual PC's OPL2 device: it queues each data write with the
// sample it lands at and renders the queue in long runs when something needs the samples or the
// chip's state (the pacer or the tail, a status read while a timer runs or after a write to
// register 04, a look at the chip), and answers status reads, so that the chip's timers count in
// virtual time. Which samples they are and where each write lands does not depend on when they
// are rendered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "opl2/chip.h"
#include "platform/host/devices.h"

namespace host {

class Opl2ChipSink : public Opl2Sink {
 public:
  // The chip makes one sample every 72 of its clocks, and its clock is osc / 4.
  static constexpr uint64_t osc_per_sample = 288;
  // How many samples are due strictly before `osc` (sample k at k * 288 < osc).
  static constexpr uint64_t samples_due_before(uint64_t osc) { return osc == 0 ? 0 : (osc - 1) / osc_per_sample + 1; }
  // Receives every sample in order, in blocks, once something needs it.
  using SampleOutput = std::function<void(const int16_t* samples, size_t count)>;

  explicit Opl2ChipSink(SampleOutput output = {});

  // Attaches to the device and serves its status reads.
  void connect(Opl2Device& device);
  void disconnect(Opl2Device& device);

  // Sample k is due at osc k * 288; this renders every sample due before `osc`, and every
  // queued write.
  void run_until(uint64_t osc) override { render_to(std::max(queued_to_, samples_due_before(osc))); }
  // A write places itself: the device need not catch the chip up first.
  void before_write(uint64_t) override {}
  // A write at osc lands before the first sample due at or after it.
  void write(uint64_t osc, uint8_t reg, uint8_t value) override;
  uint8_t read_status(uint64_t osc);
  // The same, and whether it holds until the next data write.
  Opl2Status status(uint64_t osc);

  // The chip with every queued write landed.
  opl2::Chip& chip() {
    flush();
    return chip_;
  }
  // The chip as far as it has rendered, the writes still queued left out: for the chip's own
  // output, which runs while the queue lands and must not land it again.
  opl2::Chip& chip_in_output() { return chip_; }
  // The samples that have left the chip, once the queued writes have landed.
  uint64_t samples_rendered() {
    flush();
    return next_sample_;
  }

 private:
  static constexpr uint8_t timer_start_bits = 0x03;  // register 04: ST2, ST1
  // A queue that spans more samples than this is rendered before it takes the next write.
  static constexpr uint64_t longest_queue = 8192;

  struct QueuedWrite {
    uint64_t index;  // the sample it lands at
    uint8_t reg;
    uint8_t value;
  };

  void flush() {
    if (!queue_.empty()) render_to(queued_to_);
  }
  // Renders samples up to `end` (at or after every queued write) with the queue landing in them.
  void render_to(uint64_t end);

  opl2::Chip chip_;
  SampleOutput output_;
  uint64_t next_sample_ = 0;
  std::vector<QueuedWrite> queue_;
  uint64_t queued_to_ = 0;      // the index of the last queued write, or next_sample_
  bool queued_timers_ = false;  // a queued write to register 04
  std::vector<opl2::Chip::TimedWrite> block_writes_;
};

}  // namespace host
