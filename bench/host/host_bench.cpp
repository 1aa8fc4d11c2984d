// How fast the virtual PC runs: port accesses and idle halts per second of host time.
#include <benchmark/benchmark.h>

#include "platform/cpu.h"
#include "platform/host/machine.h"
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
