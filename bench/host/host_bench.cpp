// How fast the virtual PC runs: port accesses and idle halts per second of host time.
#include <benchmark/benchmark.h>

#include "platform/cpu.h"
#include "platform/host/machine.h"
#include "platform/host/opl2_chip_sink.h"
#include "platform/ports.h"
#include "platform/vectors.h"

namespace {

void eoi_handler() { port_out(0x20, 0x20); }

void PortAccess(benchmark::State& state) {
  host::Machine pc;
  host::install_machine(&pc);
  for (auto _ : state) {
    port_out(0x388, 0x20);
    benchmark::DoNotOptimize(port_in(0x388));
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["accesses/s"] = benchmark::Counter(double(state.iterations() * 2), benchmark::Counter::kIsRate);
}
BENCHMARK(PortAccess);

// One register write as the player's FM driver makes it (select, 16 status reads, data, 35
// reads of the data port), with the chip emulator behind the device: the bus, the device and
// the chip's status, plus the chip's samples for the 742 osc the write takes.
void DriverRegisterWrite(benchmark::State& state) {
  host::Machine pc;
  host::install_machine(&pc);
  host::Opl2ChipSink chip;
  chip.connect(pc.opl2);
  uint8_t value = 0;
  for (auto _ : state) {
    port_out(0x388, 0xA0);
    for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(port_in(0x388));
    port_out(0x389, value++);
    for (int i = 0; i < 35; ++i) benchmark::DoNotOptimize(port_in(0x389));
  }
  chip.disconnect(pc.opl2);
  state.counters["writes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DriverRegisterWrite);

// The player's idle loop: halt until the 70 Hz tick, whose handler sends its EOI.
void IdleHalt(benchmark::State& state) {
  host::Machine pc;
  host::install_machine(&pc);
  vector_set(8, eoi_handler);
  port_out(0x43, 0x36);
  port_out(0x40, 0x95);
  port_out(0x40, 0x42);
  for (auto _ : state) cpu_halt();
  state.counters["halts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(IdleHalt);

}  // namespace
