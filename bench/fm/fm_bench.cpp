// What the FM driver costs: one per-tick pass and one key-on, in host time and in the virtual
// PC's own time (every register write is 53 port accesses of 14 osc).
#include <benchmark/benchmark.h>

#include "fm/fm.h"
#include "platform/cpu.h"
#include "platform/host/machine.h"

namespace {

// Nine sounding voices with every effect on, so that the pass takes its longest road.
void start_nine_voices() {
  fm_init();
  Instrument& ins = instrument_bank[1];
  ins.vibrato_depth = 16;
  ins.vibrato_half_period = 4;
  ins.detune = 16;
  ins.sweep_offset = 0;
  ins.sweep_ticks = 255;
  bend_range = 2;
  for (uint8_t v = 0; v < 9; ++v) {
    voice_mod_depth[v] = 64;
    fm_key_on(1, v, uint8_t(48 + 3 * v), 100);
  }
}

void FmTick(benchmark::State& state) {
  host::Machine pc;
  host::install_machine(&pc);
  host::Opl2RegisterFile registers;
  pc.opl2.attach(&registers);
  start_nine_voices();
  cpu_disable_interrupts();  // as in the timer interrupt
  uint64_t start_osc = pc.now();
  for (auto _ : state) fm_tick();
  uint64_t osc = pc.now() - start_osc;
  cpu_enable_interrupts();
  state.counters["virtual_osc/call"] = double(osc) / double(state.iterations());
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FmTick);

void FmKeyOn(benchmark::State& state) {
  host::Machine pc;
  host::install_machine(&pc);
  host::Opl2RegisterFile registers;
  pc.opl2.attach(&registers);
  start_nine_voices();
  uint64_t start_osc = pc.now();
  uint8_t note = 40;
  for (auto _ : state) {
    fm_key_on(1, 4, note, 100);
    note = uint8_t(note == 80 ? 40 : note + 1);
  }
  uint64_t osc = pc.now() - start_osc;
  state.counters["virtual_osc/call"] = double(osc) / double(state.iterations());
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FmKeyOn);

}  // namespace
