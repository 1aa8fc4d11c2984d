#include "platform/host/machine.h"

#include <cstdio>
#include <cstdlib>

namespace host {

Machine* detail::current_machine = nullptr;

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
}

void Machine::enable_interrupts() {
  interrupt_flag = true;
  deliver_interrupts();
}

void Machine::deliver_pending_interrupts() {
  while (interrupt_flag) {
    int irq = pic.pending();
    if (irq < 0) return;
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
