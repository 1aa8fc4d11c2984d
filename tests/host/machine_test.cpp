// The virtual PC seen through the platform services only: ports, interrupt flag, halt, vectors,
// console.
#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/host/machine.h"
#include "platform/ports.h"
#include "platform/vectors.h"

namespace {

host::Machine* machine;
std::vector<uint64_t> tick_times;

// A program's timer handler: notes the time and ends the interrupt.
void counting_handler() {
  tick_times.push_back(machine->now());
  port_out(0x20, 0x20);
}

// Like counting_handler, but forgets its end of interrupt.
void handler_without_eoi() { tick_times.push_back(machine->now()); }

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = &pc;
    host::install_machine(&pc);
    tick_times.clear();
  }
  void program_channel0(uint8_t low, uint8_t high) {
    port_out(0x43, 0x36);
    port_out(0x40, low);
    port_out(0x40, high);
  }
  void unmask_irq0() { port_out(0x21, uint8_t(port_in(0x21) & ~1)); }
  host::Machine pc;
};

TEST_F(MachineTest, ChannelZeroPeriodIsTheDivisorTimesTwelveOsc) {
  struct Case {
    uint16_t divisor;
    uint64_t period_osc;
  };
  for (Case c : {Case{17045, 204540}, Case{11931, 143172}, Case{1193, 14316}, Case{65535, 786420},
                 Case{0, 786432}}) {
    host::Machine local;
    machine = &local;
    host::install_machine(&local);
    tick_times.clear();
    vector_set(8, counting_handler);
    program_channel0(uint8_t(c.divisor), uint8_t(c.divisor >> 8));
    uint64_t loaded_osc = local.now();
    unmask_irq0();
    while (tick_times.size() < 4) cpu_halt();
    EXPECT_EQ(tick_times[0], loaded_osc + c.period_osc) << "divisor " << c.divisor;
    for (size_t i = 1; i < tick_times.size(); ++i)
      EXPECT_EQ(tick_times[i] - tick_times[i - 1], c.period_osc) << "divisor " << c.divisor;
  }
}

TEST_F(MachineTest, PowerOnTimerRunsAtEighteenHertzIntoTheSystemHandler) {
  unmask_irq0();
  while (pc.now() < 3 * 786432) cpu_halt();
  EXPECT_EQ(pc.system_ticks, 3u);
  EXPECT_EQ(pc.pic.in_service, 0) << "the system handler sends its end of interrupt";
}

TEST_F(MachineTest, ANewCountStartsItsPeriodWhenItsHighByteIsWritten) {
  vector_set(8, counting_handler);
  unmask_irq0();
  program_channel0(0x95, 0x42);  // 17045
  while (tick_times.empty()) cpu_halt();
  // Halfway through the next period, switch to 1193.
  while (pc.now() < tick_times[0] + 100000) port_in(0x61);
  port_out(0x43, 0x36);
  port_out(0x40, 0xA9);
  uint64_t low_written = pc.now();
  while (pc.now() < low_written + 200000) port_in(0x61);  // the old count must stop here
  port_out(0x40, 0x04);
  uint64_t high_written = pc.now();
  ASSERT_EQ(tick_times.size(), 1u) << "a control word stops the channel until its count is complete";
  while (tick_times.size() < 2) cpu_halt();
  EXPECT_EQ(tick_times[1], high_written + 1193 * 12);
}

TEST_F(MachineTest, MaskedIrqZeroWaitsUntilUnmasked) {
  vector_set(8, counting_handler);
  program_channel0(0xA9, 0x04);
  EXPECT_EQ(port_in(0x21), 0xB8);  // as a PC running DOS leaves it
  port_out(0x21, 0xB9);
  while (pc.now() < 5 * 14316) cpu_halt();
  EXPECT_TRUE(tick_times.empty());
  port_out(0x21, 0xB8);  // the request made meanwhile is delivered after this access
  ASSERT_EQ(tick_times.size(), 1u);
  EXPECT_EQ(tick_times[0] + host::Machine::isa_cost_osc, pc.now()) << "only the handler's EOI came after it";
}

TEST_F(MachineTest, AMissingEndOfInterruptBlocksFurtherTicks) {
  vector_set(8, handler_without_eoi);
  program_channel0(0xA9, 0x04);
  unmask_irq0();
  while (pc.now() < 10 * 14316) cpu_halt();
  EXPECT_EQ(tick_times.size(), 1u);
  port_out(0x20, 0x20);  // the late EOI lets the pending request through at once
  EXPECT_EQ(tick_times.size(), 2u);
}

TEST_F(MachineTest, InterruptsArriveOnlyAtTheDefinedPointsAndNeverWithTheFlagClear) {
  vector_set(8, counting_handler);
  program_channel0(0x64, 0x00);  // a period of 1200 osc
  unmask_irq0();
  size_t seen = tick_times.size();

  cpu_disable_interrupts();
  for (int i = 0; i < 100; ++i) port_in(0x61);
  console_key_available();
  EXPECT_EQ(tick_times.size(), seen) << "flag clear: nothing is delivered";

  cpu_enable_interrupts();
  EXPECT_EQ(tick_times.size(), seen + 1) << "delivered at the enable";
  EXPECT_EQ(tick_times.back() + host::Machine::isa_cost_osc, pc.now());

  // The clock is moved by hand here so that a request is due just before each point.
  pc.scheduler.advance_by(1200);
  pc.scheduler.run_due();
  seen = tick_times.size();
  port_in(0x61);
  EXPECT_EQ(tick_times.size(), seen + 1) << "delivered after a port access";

  pc.scheduler.advance_by(1200);
  pc.scheduler.run_due();
  seen = tick_times.size();
  console_key_available();
  EXPECT_EQ(tick_times.size(), seen + 1) << "delivered at a key query";

  seen = tick_times.size();
  cpu_halt();
  EXPECT_EQ(tick_times.size(), seen + 1) << "delivered at a halt";
}

// A handler of 200 port accesses (2800 osc) under a period of 1200 osc: the next request is
// pending whenever it returns, so the main flow, which waits for a key, never runs again.
void outrunning_handler() {
  tick_times.push_back(machine->now());
  for (int i = 0; i < 199; ++i) port_in(0x61);
  port_out(0x20, 0x20);
}

// The alarm ends the test process if a run never ends.
struct Watchdog {
  explicit Watchdog(unsigned seconds) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
};

TEST_F(MachineTest, AStopTakesEffectWhenTheTimerHandlerOutrunsItsPeriod) {
  enum class Ask { limit, key_poll, none };
  struct Case {
    Ask ask;
    host::Machine::StopCause cause;
    uint64_t stop_asked_osc;  // after the start
  };
  const uint64_t asked = host::osc_hz / 10;
  for (Case c : {Case{Ask::limit, host::Machine::StopCause::limit, asked},
                 Case{Ask::key_poll, host::Machine::StopCause::key, asked},
                 Case{Ask::none, host::Machine::StopCause::overrun, host::Machine::overrun_limit_osc}}) {
    Watchdog watchdog(60);
    host::Machine local;
    machine = &local;
    host::install_machine(&local);
    tick_times.clear();
    uint64_t start = local.now();
    if (c.ask == Ask::limit) local.stop_at(start + asked);
    if (c.ask == Ask::key_poll)
      local.key_poll = [&](host::Keyboard& keyboard) {
        if (local.now() >= start + asked && !keyboard.available()) keyboard.push(host::Machine::stop_key);
      };
    vector_set(8, outrunning_handler);
    program_channel0(0x64, 0x00);
    unmask_irq0();
    while (!console_key_available()) {
    }
    EXPECT_EQ(console_read_key(), host::Machine::stop_key);
    EXPECT_EQ(local.stop_cause(), c.cause);
    EXPECT_TRUE(local.stop_forced());
    // The main flow ran again once the grace after the stop had passed, and no handler since.
    uint64_t forced = tick_times.back();
    EXPECT_GE(forced + 2800, start + c.stop_asked_osc + host::Machine::stop_grace_osc);
    EXPECT_LT(forced, start + c.stop_asked_osc + host::Machine::stop_grace_osc + 2 * 2800 + 200000);
    for (int i = 0; i < 10; ++i) port_in(0x61);
    EXPECT_EQ(tick_times.back(), forced);
  }
}

// A program that reads its stop key in time keeps every tick: the machine steps in only when
// handlers run back to back.
TEST_F(MachineTest, AStopThatTheProgramReadsChangesNothingElse) {
  vector_set(8, counting_handler);
  program_channel0(0x64, 0x00);
  unmask_irq0();
  pc.stop_at(pc.now() + 10000);
  while (!console_key_available()) cpu_halt();
  EXPECT_EQ(console_read_key(), host::Machine::stop_key);
  size_t seen = tick_times.size();
  uint64_t from = pc.now();
  while (pc.now() < from + host::Machine::stop_grace_osc * 2) cpu_halt();
  EXPECT_FALSE(pc.stop_forced());
  EXPECT_EQ(pc.stop_cause(), host::Machine::StopCause::limit);
  EXPECT_GT(tick_times.size(), seen + 100);
}

TEST_F(MachineTest, HaltSkipsStraightToTheNextEvent) {
  vector_set(8, counting_handler);
  program_channel0(0x95, 0x42);
  uint64_t loaded = pc.now();
  unmask_irq0();
  uint64_t before = pc.now();
  cpu_halt();
  ASSERT_EQ(tick_times.size(), 1u);
  EXPECT_EQ(tick_times[0], loaded + 204540);
  EXPECT_GT(tick_times[0], before);
  pc.keyboard.press_at(tick_times[0] + 1000, 'x');
  cpu_halt();  // a scripted key is an event too
  EXPECT_EQ(pc.now(), tick_times[0] + 1000);
}

TEST_F(MachineTest, EnableAndHaltTakesAWaitingRequestAndReturnsElseSleepsToTheNextTick) {
  vector_set(8, counting_handler);
  program_channel0(0x64, 0x00);  // a period of 1200 osc
  uint64_t loaded = pc.now();
  unmask_irq0();
  cpu_disable_interrupts();
  // A request falls due while the flag is clear, as a tick between an idle loop's test and its halt.
  pc.scheduler.advance_by(1200);
  pc.scheduler.run_due();
  uint64_t before = pc.now();
  cpu_enable_interrupts_and_halt();
  ASSERT_EQ(tick_times.size(), 1u) << "the waiting request ends the halt";
  EXPECT_EQ(tick_times[0], before);
  EXPECT_LT(pc.now(), loaded + 2400) << "the processor does not sleep on to the next tick";
  EXPECT_TRUE(pc.interrupt_flag);

  cpu_disable_interrupts();
  cpu_enable_interrupts_and_halt();
  ASSERT_EQ(tick_times.size(), 2u) << "with nothing waiting it sleeps until the next tick";
  EXPECT_EQ(tick_times[1], loaded + 2400);
}

TEST_F(MachineTest, HaltWithInterruptsDisabledIsAFault) {
  cpu_disable_interrupts();
  EXPECT_DEATH(cpu_halt(), "halt with interrupts disabled");
}

TEST_F(MachineTest, VectorsRoundTripAndVectorEightStartsAsTheSystemHandler) {
  EXPECT_EQ(vector_get(8), &host::system_timer_handler);
  vector_set(8, counting_handler);
  EXPECT_EQ(vector_get(8), &counting_handler);
  vector_set(0x60, handler_without_eoi);
  EXPECT_EQ(vector_get(0x60), &handler_without_eoi);
  vector_set(8, host::system_timer_handler);
  EXPECT_EQ(vector_get(8), &host::system_timer_handler);
}

TEST_F(MachineTest, EveryPortAccessCostsFourteenOsc) {
  uint64_t t0 = pc.now();
  port_out(0x388, 0x01);
  EXPECT_EQ(pc.now(), t0 + 14);
  port_in(0x389);
  EXPECT_EQ(pc.now(), t0 + 28);
  port_in(0x1234);  // unmapped ports cost the same
  EXPECT_EQ(pc.now(), t0 + 42);
}

TEST_F(MachineTest, PortsReadBackAsThePcDevicesDo) {
  EXPECT_EQ(port_in(0x1234), 0xFF) << "unmapped";
  port_out(0x1234, 0x55);
  EXPECT_EQ(port_in(0x1234), 0xFF);
  EXPECT_EQ(port_in(0x61), 0x30) << "system control power-on";
  port_out(0x61, 0x33);
  EXPECT_EQ(port_in(0x61), 0x33);
  EXPECT_EQ(port_in(0x388), 0x06) << "OPL2 status without a chip behind it";
  EXPECT_EQ(port_in(0x389), 0xFF);
  port_out(0x388, 0xB0);
  port_out(0x389, 0x2A);
  EXPECT_EQ(pc.opl2_registers.registers[0xB0], 0x2A);
  port_out(0x43, 0xB6);
  port_out(0x42, 0x34);
  port_out(0x42, 0x12);
  EXPECT_EQ(pc.pit.channel(2).mode, 3);
  EXPECT_EQ(port_in(0x42), 0x34) << "channel 2 reads back its count";
  EXPECT_EQ(port_in(0x42), 0x12);
}

TEST_F(MachineTest, AnOpl2StatusThatHoldsIsNotAskedAgainUntilADataWrite) {
  // The source answers with a new value each time it is asked; it says when its answer holds.
  int asked = 0;
  bool holds = true;
  std::vector<uint64_t> asked_at;
  auto source = [&](uint64_t osc) {
    asked_at.push_back(osc);
    return host::Opl2Status{uint8_t(++asked), holds};
  };
  pc.opl2.set_status_source(source);
  EXPECT_EQ(port_in(0x388), 1);
  EXPECT_EQ(port_in(0x388), 1);
  port_out(0x388, 0x04);  // a register select changes nothing
  EXPECT_EQ(port_in(0x388), 1);
  port_out(0x389, 0x01);  // a data write may
  EXPECT_EQ(port_in(0x388), 2);
  holds = false;  // a timer runs: every read asks, with its own time
  pc.opl2.set_status_source(source);  // a new source is asked afresh
  EXPECT_EQ(port_in(0x388), 3);
  EXPECT_EQ(port_in(0x388), 4);
  ASSERT_EQ(asked_at.size(), 4u);
  EXPECT_EQ(asked_at[3] - asked_at[2], 14u);
}

TEST_F(MachineTest, KeyBytesArriveAtTheirScriptedTimes) {
  pc.keyboard.press_at(10000, 0x00);
  pc.keyboard.press_at(10000, 0x3B);
  pc.keyboard.press_at(20000, ' ');
  EXPECT_FALSE(console_key_available());
  uint8_t first = console_read_key();  // waits for the press
  EXPECT_EQ(first, 0x00);
  EXPECT_GE(pc.now(), 10000u);
  EXPECT_TRUE(console_key_available());
  EXPECT_EQ(console_read_key(), 0x3B);
  EXPECT_EQ(console_read_key(), ' ');
  EXPECT_GE(pc.now(), 20000u);
}

TEST_F(MachineTest, ConsoleTextGoesToTheConsoleOutput) {
  std::string text;
  pc.console_output = [&](const char* s) { text += s; };
  console_print("\nhello\n");
  EXPECT_EQ(text, "\nhello\n");
}

TEST(Scheduler, EventsDueTogetherRunInTheOrderTheyWereScheduled) {
  host::Scheduler s;
  std::string order;
  s.schedule_at(50, [&](uint64_t) { order += 'c'; });
  s.schedule_at(10, [&](uint64_t) { order += 'a'; });
  s.schedule_at(50, [&](uint64_t) { order += 'd'; });
  s.schedule_at(10, [&](uint64_t due) {
    order += 'b';
    s.schedule_at(due, [&](uint64_t) { order += 'e'; });  // scheduled while running: still runs
  });
  s.advance_to(49);
  EXPECT_EQ(s.run_due(), 3);
  EXPECT_EQ(order, "abe");
  s.advance_to(50);
  s.run_due();
  EXPECT_EQ(order, "abecd");
  EXPECT_TRUE(s.empty());
}

}  // namespace
