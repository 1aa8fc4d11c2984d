// The devices of the virtual PC behind its I/O ports.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/host/scheduler.h"

namespace host {

// A device on the port bus. Every access comes with its time; a device brings whatever the
// access depends on up to that time before the access takes effect.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t read(uint16_t port, uint64_t osc) = 0;
  virtual void write(uint16_t port, uint8_t value, uint64_t osc) = 0;
};

// 8253/8254 interval timer at ports 0x40-0x43. Channel 0 drives IRQ 0; channel 2 (the speaker
// channel) keeps its programming so that it can be read back, but its output goes nowhere.
class Pit : public PortDevice {
 public:
  // period_end is called at the end of every period of channel 0.
  Pit(Scheduler& scheduler, std::function<void()> period_end);

  uint8_t read(uint16_t port, uint64_t osc) override;
  void write(uint16_t port, uint8_t value, uint64_t osc) override;

  struct Channel {
    uint8_t mode = 0;          // 0..5
    uint8_t access = 3;        // 1 low byte, 2 high byte, 3 low then high
    bool counting = false;     // a count is loaded and running
    bool high_next = false;    // the next data byte of a low-then-high access is the high byte
    uint8_t low_byte = 0;      // low byte of a count whose high byte is still to come
    uint32_t count = 0;        // 1..65536 (a written 0 means 65536)
    uint64_t start_osc = 0;    // when the current count began its first period
    bool latched = false;
    uint16_t latch = 0;
    bool read_high_next = false;
    uint32_t generation = 0;   // bumps whenever scheduled period ends become stale
  };
  const Channel& channel(int n) const { return channels_[n]; }
  uint64_t period_osc(int n) const { return uint64_t(channels_[n].count) * osc_per_pit_clock; }

 private:
  void load_count(int n, uint32_t count, uint64_t osc);
  void schedule_period_end(uint64_t due_osc, uint32_t generation);
  uint16_t current_value(const Channel& c, uint64_t osc) const;

  Scheduler& scheduler_;
  std::function<void()> period_end_;
  Channel channels_[3];
};

// 8259 interrupt controller at ports 0x20/0x21: request, in-service and mask registers and the
// non-specific end of interrupt. Initialisation words are not modelled: the firmware has done them.
class Pic : public PortDevice {
 public:
  uint8_t read(uint16_t port, uint64_t osc) override;
  void write(uint16_t port, uint8_t value, uint64_t osc) override;

  void request(int irq) { requested |= uint8_t(1u << irq); }
  // Whether any unmasked line is requested: asked after every port access, where the answer is
  // nearly always no.
  bool requesting() const { return (requested & ~mask) != 0; }
  // The line to deliver now, or -1: requested, unmasked, and no line of the same or higher
  // priority in service.
  int pending() const;
  // The processor takes the interrupt: the request becomes in-service.
  void acknowledge(int irq);

  uint8_t mask = 0xB8;  // as a PC running DOS leaves it
  uint8_t requested = 0;
  uint8_t in_service = 0;
};

// System control port 0x61: a byte register that reads back what was written.
class SystemControl : public PortDevice {
 public:
  uint8_t read(uint16_t, uint64_t) override { return value; }
  void write(uint16_t, uint8_t v, uint64_t) override { value = v; }
  uint8_t value = 0x30;
};

// Receives every register write of the OPL2 device, stamped with its time.
class Opl2Sink {
 public:
  virtual ~Opl2Sink() = default;
  // Called whenever the device catches up: produce whatever is due up to this time.
  virtual void run_until(uint64_t /*osc*/) {}
  // Called before every data write reaches the sinks; a sink that places writes at their time
  // itself need not catch up.
  virtual void before_write(uint64_t osc) { run_until(osc); }
  virtual void write(uint64_t osc, uint8_t reg, uint8_t value) = 0;
};

// Keeps the last value written to each register.
class Opl2RegisterFile : public Opl2Sink {
 public:
  void write(uint64_t, uint8_t reg, uint8_t value) override { registers[reg] = value; }
  uint8_t registers[256] = {};
};

// A status read's answer. `holds` when only a data write can change it (no timer runs), so that
// the reads until then need not ask again.
struct Opl2Status {
  uint8_t value;
  bool holds;
};

// OPL2 at 0x388 (register select, status) and 0x389 (data). Only a data write and a status read
// reach the chip, so only they bring it up to their time: the sinks before a data write, the
// status source (which catches up itself) at a status read. The select write and the data port's
// reads depend on nothing that time changes; skipping them lets a sink render in long runs.
class Opl2Device : public PortDevice {
 public:
  // Brings every sink up to `osc`.
  void catch_up(uint64_t osc);
  uint8_t read(uint16_t port, uint64_t osc) override {
    if (port & 1) return 0xFF;
    return status_held_ ? held_status_ : ask_status(osc);
  }
  void write(uint16_t port, uint8_t value, uint64_t osc) override;

  // Whether the last status read's answer stands, and the answer.
  bool status_holds() const { return status_held_; }
  uint8_t held_status() const { return held_status_; }

  void attach(Opl2Sink* sink) { sinks_.push_back(sink); }
  void detach(Opl2Sink* sink);
  // Where status reads come from, given the read's time; without one the port reads 0x06 as a
  // card with no chip emulation would. The driver's delay loops read the status dozens of times
  // per register write: while an answer holds, they cost no call.
  using StatusSource = std::function<Opl2Status(uint64_t osc)>;
  void set_status_source(StatusSource source) {
    status_source_ = std::move(source);
    status_held_ = false;
  }
  uint8_t address = 0;

 private:
  std::vector<Opl2Sink*> sinks_;
  uint8_t ask_status(uint64_t osc);
  StatusSource status_source_;
  uint8_t held_status_ = 0;
  bool status_held_ = false;
};

// The keyboard buffer: key bytes waiting for the console read. Renders and tests script their
// presses as (time, byte) events; a live terminal pushes bytes as they come.
class Keyboard {
 public:
  explicit Keyboard(Scheduler& scheduler) : scheduler_(scheduler) {}
  void press_at(uint64_t osc, uint8_t byte);
  void push(uint8_t byte) { buffer_.push_back(byte); }
  bool available() const { return head_ < buffer_.size(); }
  // Whether the byte waits among the bytes not yet taken.
  bool holds(uint8_t byte) const;
  uint8_t take();

 private:
  Scheduler& scheduler_;
  std::vector<uint8_t> buffer_;
  size_t head_ = 0;
};

}  // namespace host

namespace host {

// Records every register write with its time, for tests and register traces.
class Opl2WriteLog : public Opl2Sink {
 public:
  struct Write {
    uint64_t osc;
    uint8_t reg;
    uint8_t value;
  };
  void write(uint64_t osc, uint8_t reg, uint8_t value) override { writes.push_back({osc, reg, value}); }
  std::vector<Write> writes;
};

}  // namespace host
