// The MIDI interface the live program reads: a UART at ports 0x330 (data) and 0x331 (status),
// as the common PC MIDI cards give it in their UART mode. Bytes arrive from the host on any
// thread; the program on the virtual PC reads them through the port bus, so that a port trace
// records each byte at the moment the player took it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/host/devices.h"
#include "platform/host/scheduler.h"

namespace live {

constexpr uint16_t midi_data_port = 0x330;
constexpr uint16_t midi_status_port = 0x331;
// Status bit 7 clear: a byte waits at the data port.
constexpr uint8_t midi_status_no_data = 0x80;

// Real-time messages (clock, start, stop, active sensing, reset...): single bytes that MIDI lets
// fall anywhere, even inside another message. They mean nothing to the player.
inline bool is_real_time(uint8_t byte) { return byte >= 0xF8; }

class MidiPort : public host::PortDevice {
 public:
  // Host side, any thread: bytes that have come in, real-time bytes left out here.
  void push(const uint8_t* bytes, size_t count);
  // Called on the pushing thread after bytes that the program is to read have come in (set
  // before any come): the machine's thread may sleep until it is woken.
  std::function<void()> on_arrival;
  // No more bytes will come.
  void close();
  // Every byte pushed has been read and the input is closed.
  bool ended() const { return closed_.load() && waiting_.load() == 0; }
  uint64_t bytes_read() const { return bytes_read_; }

  // Ends the processor's halts every `interval_osc` from `from_osc` on, so that the program
  // looks at the port between timer ticks: a byte that comes mid-tick reaches the player before
  // the tick that keys its note on. 0: only the timer wakes it.
  void wake_every(host::Scheduler& scheduler, uint64_t from_osc, uint64_t interval_osc);

  uint8_t read(uint16_t port, uint64_t osc) override;
  void write(uint16_t, uint8_t, uint64_t) override {}

 private:
  void schedule_wake(host::Scheduler& scheduler, uint64_t due);

  std::mutex mutex_;
  std::deque<uint8_t> bytes_;
  std::atomic<size_t> waiting_{0};
  std::atomic<bool> closed_{false};
  uint64_t bytes_read_ = 0;
  uint64_t interval_osc_ = 0;
};

}  // namespace live
