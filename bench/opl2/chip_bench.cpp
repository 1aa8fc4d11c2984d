// The chip alone: how many times real time one core renders, side by side in one run: a busy
// nine-channel stream, a single voice, rhythm with melody, an idle chip, and one sample per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/opl2/busy_stream.h"
#include "opl2/chip.h"

namespace {

using busy_stream::program_busy;
using busy_stream::retrigger;
using busy_stream::samples_per_retrigger;

void report(benchmark::State& state, size_t samples) {
  state.counters["x_realtime"] =
      benchmark::Counter(double(samples) / double(opl2::sample_rate_hz), benchmark::Counter::kIsRate);
}

// Each iteration `render(out, round)` fills 100 ms of samples, the rounds counted from 0; the
// rate is reported over all of them.
template <class Render>
void run_rounds(benchmark::State& state, Render render) {
  std::vector<int16_t> out(samples_per_retrigger);
  size_t samples = 0;
  int round = 0;
  for (auto _ : state) {
    render(out, round++);
    benchmark::DoNotOptimize(out.data());
    samples += out.size();
  }
  report(state, samples);
}

void BM_BusyStream(benchmark::State& state) {
  opl2::Chip chip;
  program_busy(chip);
  run_rounds(state, [&](std::vector<int16_t>& out, int round) {
    retrigger(chip, round);
    chip.generate(out.data(), out.size());
  });
}
BENCHMARK(BM_BusyStream)->Unit(benchmark::kMicrosecond);

// The busy stream, but every note is released halfway: the envelopes step through attack,
// decay and release most of the time.
void BM_KeyedAndReleased(benchmark::State& state) {
  opl2::Chip chip;
  program_busy(chip);
  size_t half = samples_per_retrigger / 2;
  run_rounds(state, [&](std::vector<int16_t>& out, int round) {
    retrigger(chip, round);
    chip.generate(out.data(), half);
    for (int c = 0; c < 9; ++c)
      chip.write_register(uint8_t(0xB0 + c), uint8_t(chip.register_value(uint8_t(0xB0 + c)) & 0xDF));
    chip.generate(out.data() + half, out.size() - half);
  });
}
BENCHMARK(BM_KeyedAndReleased)->Unit(benchmark::kMicrosecond);

// A player on a PC writes a register every sample or two in bursts (each write waits out the
// chip's delays on the port), then leaves the chip alone until its next tick: here 30 ticks per
// 100 ms, each changing one note and the volumes of three channels.
void BM_WriteBursts(benchmark::State& state) {
  opl2::Chip chip;
  program_busy(chip);
  retrigger(chip, 0);
  constexpr int ticks = 30;
  constexpr size_t samples_per_tick = samples_per_retrigger / ticks;
  std::vector<int16_t> out(samples_per_tick);
  size_t samples = 0;
  int round = 0;
  for (auto _ : state) {
    for (int t = 0; t < ticks; ++t, ++round) {
      int c = round % 9;
      uint32_t fnum = 0x159 + 23 * uint32_t(round % 7);
      uint8_t writes[][2] = {
          {uint8_t(0xB0 + c), 0x00},
          {uint8_t(0xA0 + c), uint8_t(fnum)},
          {uint8_t(0xB0 + c), uint8_t(0x20 | ((2 + c % 5) << 2) | (fnum >> 8))},
          {uint8_t(0x43 + 8 * (c / 3) + c % 3), uint8_t(round % 16)},
          {uint8_t(0x43 + 8 * (((c + 3) % 9) / 3) + (c + 3) % 3), uint8_t((round + 5) % 16)},
          {uint8_t(0x43 + 8 * (((c + 6) % 9) / 3) + (c + 6) % 3), uint8_t((round + 9) % 16)},
      };
      size_t used = 0;
      for (const auto& w : writes) {
        chip.write_register(w[0], w[1]);
        size_t gap = 1 + used % 2;
        chip.generate(out.data() + used, gap);
        used += gap;
      }
      chip.generate(out.data() + used, out.size() - used);
      benchmark::DoNotOptimize(out.data());
      samples += out.size();
    }
  }
  report(state, samples);
}
BENCHMARK(BM_WriteBursts)->Unit(benchmark::kMicrosecond);

// Nothing keyed: the idle chip still runs its counters, phases and timers.
void BM_SilentChip(benchmark::State& state) {
  opl2::Chip chip;
  program_busy(chip);
  run_rounds(state, [&](std::vector<int16_t>& out, int) { chip.generate(out.data(), out.size()); });
}
BENCHMARK(BM_SilentChip)->Unit(benchmark::kMicrosecond);

// One channel playing, eight silent.
void BM_OneChannel(benchmark::State& state) {
  opl2::Chip chip;
  program_busy(chip);
  run_rounds(state, [&](std::vector<int16_t>& out, int) {
    chip.write_register(0xB4, 0x00);
    chip.write_register(0xA4, 0x44);
    chip.write_register(0xB4, 0x32);
    chip.generate(out.data(), out.size());
  });
}
BENCHMARK(BM_OneChannel)->Unit(benchmark::kMicrosecond);

// Rhythm mode beside six melodic channels: the drums struck every 100 ms (bass drum and snare
// on alternate strokes, hi-hat on every one, tom and cymbal now and then), the melody
// retriggered with them.
void BM_RhythmAndMelody(benchmark::State& state) {
  opl2::Chip chip;
  program_busy(chip);
  chip.write_register(0xBD, 0xE0);
  chip.write_register(0xA6, 0x57);
  chip.write_register(0xB6, 0x09);
  chip.write_register(0xA7, 0x00);
  chip.write_register(0xB7, 0x0A);
  chip.write_register(0xA8, 0xC3);
  chip.write_register(0xB8, 0x09);
  run_rounds(state, [&](std::vector<int16_t>& out, int round) {
    for (int c = 0; c < 6; ++c) {
      uint32_t fnum = 0x159 + 23 * uint32_t((c + round) % 9);
      chip.write_register(uint8_t(0xB0 + c), 0x00);
      chip.write_register(uint8_t(0xA0 + c), uint8_t(fnum));
      chip.write_register(uint8_t(0xB0 + c), uint8_t(0x20 | ((2 + c % 5) << 2) | (fnum >> 8)));
    }
    chip.write_register(0xBD, 0xE0);
    uint8_t strokes = uint8_t(0x01 | (round % 2 ? 0x08 : 0x10) | (round % 3 == 0 ? 0x04 : 0) | (round % 4 == 0 ? 0x02 : 0));
    chip.write_register(0xBD, uint8_t(0xE0 | strokes));
    chip.generate(out.data(), out.size());
  });
}
BENCHMARK(BM_RhythmAndMelody)->Unit(benchmark::kMicrosecond);

// The busy stream asked for one sample per call, as a debugger or register viewer steps it.
void BM_BusyOneSamplePerCall(benchmark::State& state) {
  opl2::Chip chip;
  program_busy(chip);
  run_rounds(state, [&](std::vector<int16_t>& out, int round) {
    retrigger(chip, round);
    for (int16_t& sample : out) chip.generate(&sample, 1);
  });
}
BENCHMARK(BM_BusyOneSamplePerCall)->Unit(benchmark::kMicrosecond);

// One sample per call with a write every few samples (a pitch slide written as it goes): the
// calls never run long enough without a write for a block ahead to pay.
void BM_BusyOneSamplePerCallWritingEvery8(benchmark::State& state) {
  opl2::Chip chip;
  program_busy(chip);
  run_rounds(state, [&](std::vector<int16_t>& out, int round) {
    retrigger(chip, round);
    for (size_t i = 0; i < out.size(); ++i) {
      if (i % 8 == 0) chip.write_register(0xA0, uint8_t(0x40 + (i / 8) % 64));
      chip.generate(&out[i], 1);
    }
  });
}
BENCHMARK(BM_BusyOneSamplePerCallWritingEvery8)->Unit(benchmark::kMicrosecond);

}  // namespace
