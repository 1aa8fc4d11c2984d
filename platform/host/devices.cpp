#include "platform/host/devices.h"

#include <algorithm>
#include <utility>

namespace host {

// ---- PIT ----

Pit::Pit(Scheduler& scheduler, std::function<void()> period_end)
    : scheduler_(scheduler), period_end_(std::move(period_end)) {
  // After boot the firmware leaves channel 0 in mode 3 with the count 0 (65536): 18.2 Hz.
  Channel& c0 = channels_[0];
  c0.mode = 3;
  load_count(0, 65536, scheduler_.now());
  channels_[2].mode = 3;
}

void Pit::load_count(int n, uint32_t count, uint64_t osc) {
  Channel& c = channels_[n];
  c.count = count;
  c.counting = true;
  c.start_osc = osc;
  ++c.generation;
  if (n == 0) schedule_period_end(osc + period_osc(0), c.generation);
}

void Pit::schedule_period_end(uint64_t due_osc, uint32_t generation) {
  scheduler_.schedule_at(due_osc, [this, generation](uint64_t due) {
    if (generation != channels_[0].generation) return;  // the count was reprogrammed since
    period_end_();
    schedule_period_end(due + period_osc(0), generation);
  });
}

uint16_t Pit::current_value(const Channel& c, uint64_t osc) const {
  // Channel 2's gate and output are not modelled: it reads back the count it was given.
  if (!c.counting || &c == &channels_[2]) return uint16_t(c.count);
  uint64_t clocks = (osc - c.start_osc) / osc_per_pit_clock;
  uint32_t elapsed = uint32_t(clocks % c.count);
  // Mode 3 counts down by two, twice per period.
  uint32_t value = c.mode == 3 ? c.count - (2 * elapsed) % c.count : c.count - elapsed;
  return uint16_t(value);
}

uint8_t Pit::read(uint16_t port, uint64_t osc) {
  int n = port & 3;
  if (n == 3) return 0xFF;
  Channel& c = channels_[n];
  uint16_t value = c.latched ? c.latch : current_value(c, osc);
  uint8_t byte;
  if (c.access == 1) {
    byte = uint8_t(value);
    c.latched = false;
  } else if (c.access == 2) {
    byte = uint8_t(value >> 8);
    c.latched = false;
  } else {
    byte = c.read_high_next ? uint8_t(value >> 8) : uint8_t(value);
    if (c.read_high_next) c.latched = false;
    c.read_high_next = !c.read_high_next;
  }
  return byte;
}

void Pit::write(uint16_t port, uint8_t value, uint64_t osc) {
  int n = port & 3;
  if (n == 3) {
    int select = value >> 6;
    if (select == 3) return;  // read-back command: not used by anything here
    Channel& c = channels_[select];
    int access = (value >> 4) & 3;
    if (access == 0) {  // counter latch
      if (!c.latched) {
        c.latch = current_value(c, osc);
        c.latched = true;
      }
      return;
    }
    c.access = uint8_t(access);
    int mode = (value >> 1) & 7;
    c.mode = uint8_t(mode > 5 ? mode - 4 : mode);
    // A control word stops the channel until its new count has been written.
    c.counting = false;
    c.high_next = false;
    c.read_high_next = false;
    c.latched = false;
    ++c.generation;
    return;
  }
  Channel& c = channels_[n];
  uint32_t count;
  if (c.access == 1) {
    count = value;
  } else if (c.access == 2) {
    count = uint32_t(value) << 8;
  } else if (!c.high_next) {
    c.low_byte = value;
    c.high_next = true;
    return;
  } else {
    c.high_next = false;
    count = c.low_byte | (uint32_t(value) << 8);
  }
  load_count(n, count == 0 ? 65536 : count, osc);
}

// ---- PIC ----

uint8_t Pic::read(uint16_t port, uint64_t) {
  return (port & 1) ? mask : requested;  // port 0x20 reads the request register (OCW3 default)
}

void Pic::write(uint16_t port, uint8_t value, uint64_t) {
  if (port & 1) {
    mask = value;
    return;
  }
  if (value == 0x20) {  // non-specific EOI: ends the highest-priority interrupt in service
    for (int irq = 0; irq < 8; ++irq) {
      if (in_service & (1u << irq)) {
        in_service &= uint8_t(~(1u << irq));
        break;
      }
    }
  }
}

int Pic::pending() const {
  for (int irq = 0; irq < 8; ++irq) {
    if (in_service & (1u << irq)) return -1;  // this or a lower-priority line must wait
    if ((requested & ~mask) & (1u << irq)) return irq;
  }
  return -1;
}

void Pic::acknowledge(int irq) {
  requested &= uint8_t(~(1u << irq));
  in_service |= uint8_t(1u << irq);
}

// ---- OPL2 ----

void Opl2Device::catch_up(uint64_t osc) {
  for (Opl2Sink* sink : sinks_) sink->run_until(osc);
}

uint8_t Opl2Device::ask_status(uint64_t osc) {
  if (!status_source_) return 0x06;
  Opl2Status status = status_source_(osc);
  held_status_ = status.value;
  status_held_ = status.holds;
  return status.value;
}

void Opl2Device::write(uint16_t port, uint8_t value, uint64_t osc) {
  if ((port & 1) == 0) {
    address = value;
    return;
  }
  status_held_ = false;
  for (Opl2Sink* sink : sinks_) sink->before_write(osc);
  for (Opl2Sink* sink : sinks_) sink->write(osc, address, value);
}

void Opl2Device::detach(Opl2Sink* sink) {
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

// ---- Keyboard ----

void Keyboard::press_at(uint64_t osc, uint8_t byte) {
  scheduler_.schedule_at(osc, [this, byte](uint64_t) { push(byte); });
}

bool Keyboard::holds(uint8_t byte) const {
  for (size_t i = head_; i < buffer_.size(); ++i)
    if (buffer_[i] == byte) return true;
  return false;
}

uint8_t Keyboard::take() {
  uint8_t byte = buffer_[head_++];
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
  return byte;
}

}  // namespace host
