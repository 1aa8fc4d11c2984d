// The virtual PC: one clock, a port bus, the devices the player touches, and the processor's
// interrupt flag, vectors and halt. The platform services of platform/*.h act on the machine
// that is installed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/host/devices.h"
#include "platform/host/scheduler.h"
#include "platform/host/trace.h"
#include "platform/vectors.h"

namespace host {

class Machine {
 public:
  // Every port access takes about 1 us of ISA bus time.
  static constexpr uint64_t isa_cost_osc = 14;
  // A keyboard query through the firmware: some dozens of instructions, about 10 us.
  static constexpr uint64_t key_query_cost_osc = 143;
  static constexpr uint8_t timer_vector = 8;

  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Port bus. The player's driver makes dozens of accesses per register write, so an access
  // that finds nothing due and nothing requested costs a few comparisons and the device's call.
  void map(uint16_t first, uint16_t last, PortDevice* device);
  uint8_t in(uint16_t port) {
    // The driver's delay loops read the OPL2's two ports dozens of times per register write: a
    // read with nothing due, nothing traced and no interrupt to deliver after it, whose answer
    // is known, takes its bus time and no more.
    if ((port | 1) == 0x389 && opl2_mapped_ && !trace && !interrupt_deliverable()) {
      uint64_t osc = scheduler.now() + isa_cost_osc;
      if (osc < scheduler.next_due_or_never()) {
        if (port & 1) {
          scheduler.advance_by(isa_cost_osc);
          return 0xFF;
        }
        if (opl2.status_holds()) {
          scheduler.advance_by(isa_cost_osc);
          return opl2.held_status();
        }
      }
    }
    return in_any(port);
  }
  void out(uint16_t port, uint8_t value) {
    uint64_t osc = begin_access();
    if (PortDevice* device = ports_[port]) device->write(port, value, osc);
    if (trace) trace->out(osc, port, value);
    deliver_interrupts();
  }

  // Processor.
  void disable_interrupts() { interrupt_flag = false; }
  void enable_interrupts();
  void halt();
  // STI then HLT: a request that is waiting is delivered and ends the halt at once; else the
  // processor sleeps until the next event.
  void enable_interrupts_and_halt() {
    interrupt_flag = true;
    halt();
  }
  // Runs every handler that may run now; a no-op while the interrupt flag is clear.
  void deliver_interrupts() {
    if (interrupt_deliverable()) deliver_pending_interrupts();
  }

  // Console.
  bool key_available();
  uint8_t read_key();
  void print(const char* text);

  uint64_t now() const { return scheduler.now(); }

  // Stopping a run. The program is asked with its stop key, the space bar. Its main flow may not
  // get to read it: a timer handler that outruns its period keeps the processor to itself, and
  // a real PC locks up so. The machine therefore watches between handlers: once a stop has been
  // asked for stop_grace_osc without the program ending, it delivers no more interrupts, and
  // the main flow runs to its end. Handlers that follow each other with nothing of the main
  // flow between them for overrun_limit_osc make the machine ask for the stop itself.
  enum class StopCause { none, key, limit, overrun };
  static constexpr uint8_t stop_key = 32;
  static constexpr uint64_t stop_grace_osc = osc_hz / 4;
  static constexpr uint64_t overrun_limit_osc = 2 * osc_hz;
  void request_stop(StopCause cause);
  // Asks for the stop at that time, if the run is still going.
  void stop_at(uint64_t osc);
  StopCause stop_cause() const { return stop_cause_; }
  // Interrupts are withheld: a stop was asked and the program did not end within the grace.
  bool stop_forced() const { return interrupts_withheld_; }

  Scheduler scheduler;
  Pic pic;
  Pit pit;
  SystemControl system_control;
  Opl2Device opl2;
  Opl2RegisterFile opl2_registers;
  Keyboard keyboard;
  Trace* trace = nullptr;

  bool interrupt_flag = true;  // a DOS program starts with interrupts enabled
  interrupt_handler vectors[256] = {};
  uint32_t system_ticks = 0;  // counted by the PC's own timer handler, as the firmware does

  // Where console text goes; standard output unless replaced.
  std::function<void(const char* text)> console_output;
  // Called with the time a halt is about to reach, before the clock moves: live playback
  // sleeps here until the wall clock has caught up.
  std::function<void(uint64_t osc)> pacer;
  // Called at every key query and while a key read waits: a live keyboard pushes its bytes here.
  std::function<void(Keyboard&)> key_poll;
  // How the program's files open; the C library's fopen unless replaced (files in memory).
  std::function<std::FILE*(const char* name, const char* mode)> open_file;

 private:
  // The bus time of an access, then whatever falls due before it; returns the access's time.
  uint64_t begin_access() {
    scheduler.advance_by(isa_cost_osc);
    scheduler.run_due();
    return scheduler.now();
  }
  bool interrupt_deliverable() const { return interrupt_flag && pic.requesting() && !interrupts_withheld_; }
  uint8_t in_any(uint16_t port);
  // Moves to the next event, runs what is due and delivers interrupts.
  void wait_for_next_event(const char* why);
  void deliver_pending_interrupts();
  // Between two handlers that run back to back: the run limits, and a live keyboard's bytes.
  void watch_overrun();

  StopCause stop_cause_ = StopCause::none;
  uint64_t stop_asked_osc_ = 0;
  bool interrupts_withheld_ = false;
  uint64_t overrun_since_osc_ = 0;
  uint64_t overrun_polled_osc_ = 0;

  std::unique_ptr<PortDevice*[]> ports_;
  bool opl2_mapped_ = false;  // the OPL2 device answers at both its ports
};

// The PC's own vector-8 handler.
void system_timer_handler();

// A condition that would hang or crash a real PC: reported on stderr, then the process aborts.
[[noreturn]] void fault(const char* message);

void install_machine(Machine* machine);

namespace detail {
// The machine of the thread that runs the player: each player thread has its own.
extern thread_local Machine* current_machine;
}
// Every platform service asks for the machine, so the question is answered inline.
inline Machine* installed_machine() {
  if (!detail::current_machine) fault("no virtual PC is installed");
  return detail::current_machine;
}

// Host heap controls for tests: after `successes` more allocations every allocation fails
// (-1: never). Counts blocks that are still allocated.
void heap_fail_after(long successes);
long heap_live_blocks();
// Allocations the heap could not give, since the process started.
long heap_failed_allocations();
// Frees every block the player allocated on this thread and did not free: a run that ends
// leaves nothing behind when its process goes on.
void heap_release_all();

}  // namespace host
