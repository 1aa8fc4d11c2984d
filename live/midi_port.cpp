/*
 * Queues the bytes that host threads push and hands them out one per data port read. The mutex
 * guards the queue, while waiting_ mirrors its size so that status reads need no lock.
 */
#include "live/midi_port.h"

namespace live {

void MidiPort::push(const uint8_t* bytes, size_t count) {
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < count; ++i)
      if (!is_real_time(bytes[i])) {
        bytes_.push_back(bytes[i]);
        any = true;
      }
    waiting_.store(bytes_.size());
  }
  // Called after the lock is released, so that the handler may use the port without deadlock.
  if (any && on_arrival) on_arrival();
}

void MidiPort::close() { closed_.store(true); }

uint8_t MidiPort::read(uint16_t port, uint64_t) {
  if (port == midi_status_port) return waiting_.load() > 0 ? 0x00 : midi_status_no_data;
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes_.empty()) return 0;
  uint8_t byte = bytes_.front();
  bytes_.pop_front();
  waiting_.store(bytes_.size());
  ++bytes_read_;
  return byte;
}

void MidiPort::wake_every(host::Scheduler& scheduler, uint64_t from_osc, uint64_t interval_osc) {
  interval_osc_ = interval_osc;
  if (interval_osc_ > 0) schedule_wake(scheduler, from_osc + interval_osc_);
}

void MidiPort::schedule_wake(host::Scheduler& scheduler, uint64_t due) {
  // Each wake books the next, so one call keeps the chain going.
  scheduler.schedule_at(due, [this, &scheduler](uint64_t at) { schedule_wake(scheduler, at + interval_osc_); });
}

}  // namespace live
