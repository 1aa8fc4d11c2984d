#include "platform/host/machine.h"

#include <cstdio>
#include <cstdlib>

namespace host {

thread_local Machine* detail::current_machine = nullptr;

Machine::Machine()
    : pit(scheduler, [this] { pic.request(0); }), keyboard(scheduler), ports_(new PortDevice*[0x10000]()) {
  map(0x20, 0x21, &pic);
  map(0x40, 0x43, &pit);
  map(0x61, 0x61, &system_control);
  map(0x388, 0x389, &opl2);
  opl2.attach(&opl2_registers);
  vectors[timer_vector] = system_timer_handler;
}

void Machine::map(uint16_t first, uint16_t last, PortDevice* device) {
  for (uint32_t port = first; port <= last; ++port) ports_[port] = device;
  opl2_mapped_ = ports_[0x388] == &opl2 && ports_[0x389] == &opl2;
}

uint8_t Machine::in_any(uint16_t port) {
  uint64_t osc = begin_access();
  uint8_t value = 0xFF;  // nothing drives an unmapped port
  if (PortDevice* device = ports_[port]) value = device->read(port, osc);
  if (trace) trace->in(osc, port, value);
  deliver_interrupts();
  return value;
}

void Machine::enable_interrupts() {
  interrupt_flag = true;
  deliver_interrupts();
}

void Machine::deliver_pending_interrupts() {
  bool back_to_back = false;
  while (interrupt_flag && !interrupts_withheld_) {
    int irq = pic.pending();
    if (irq < 0) break;
    if (back_to_back) watch_overrun();
    if (interrupts_withheld_) break;
    back_to_back = true;
    pic.acknowledge(irq);
    uint8_t vector = uint8_t(timer_vector + irq);
    interrupt_handler handler = vectors[vector];
    if (!handler) fault("hardware interrupt through an empty vector");
    if (trace) trace->interrupt_enter(now(), vector, handler != system_timer_handler);
    interrupt_flag = false;
    handler();
    interrupt_flag = true;  // IRET restores the flags of the interrupted code
    if (trace) trace->interrupt_leave(now(), vector);
  }
  overrun_since_osc_ = 0;  // the main flow runs again
}

void Machine::watch_overrun() {
  uint64_t osc = now();
  if (overrun_since_osc_ == 0) overrun_since_osc_ = osc;
  // The main flow's key queries poll a live keyboard; it makes none now, so the machine does,
  // a hundred times a second of virtual time.
  if (key_poll && osc - overrun_polled_osc_ >= osc_hz / 100) {
    overrun_polled_osc_ = osc;
    key_poll(keyboard);
  }
  if (stop_cause_ == StopCause::none && keyboard.holds(stop_key)) request_stop(StopCause::key);
  if (stop_cause_ == StopCause::none && osc - overrun_since_osc_ >= overrun_limit_osc)
    request_stop(StopCause::overrun);
  if (stop_cause_ != StopCause::none && osc - stop_asked_osc_ >= stop_grace_osc) interrupts_withheld_ = true;
}

void Machine::request_stop(StopCause cause) {
  if (stop_cause_ != StopCause::none) return;
  stop_cause_ = cause;
  stop_asked_osc_ = now();
  if (cause != StopCause::key) keyboard.push(stop_key);
}

void Machine::stop_at(uint64_t osc) {
  scheduler.schedule_at(osc, [this](uint64_t) { request_stop(StopCause::limit); });
}

void Machine::wait_for_next_event(const char* why) {
  if (scheduler.empty()) fault(why);
  uint64_t due = scheduler.next_due();
  if (pacer) pacer(due);
  scheduler.advance_to(due);
  scheduler.run_due();
  deliver_interrupts();
}

void Machine::halt() {
  // Only a maskable interrupt can wake a halted PC here; with the flag clear it sleeps forever.
  if (!interrupt_flag) fault("halt with interrupts disabled: the processor would never wake");
  if (pic.pending() >= 0) {
    deliver_interrupts();
    return;
  }
  wait_for_next_event("halt with nothing scheduled: the processor would never wake");
}

bool Machine::key_available() {
  scheduler.advance_by(key_query_cost_osc);
  scheduler.run_due();
  if (key_poll) key_poll(keyboard);
  deliver_interrupts();
  return keyboard.available();
}

uint8_t Machine::read_key() {
  while (!keyboard.available()) {
    if (key_poll) key_poll(keyboard);
    if (keyboard.available()) break;
    wait_for_next_event("key read with no key to come: the program would wait forever");
  }
  uint8_t byte = keyboard.take();
  if (trace) trace->key(now(), byte);
  return byte;
}

void Machine::print(const char* text) {
  if (console_output) {
    console_output(text);
  } else {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

void system_timer_handler() {
  Machine* machine = installed_machine();
  ++machine->system_ticks;
  machine->out(0x20, 0x20);
}

void install_machine(Machine* machine) { detail::current_machine = machine; }

void fault(const char* message) {
  std::fprintf(stderr, "virtual PC fault: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace host
