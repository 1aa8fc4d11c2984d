// The YMF262 alone: how many times real time one core renders its stereo output, side by side
// in one run: eighteen busy two-operator voices, six 4-operator voices with six two-operator
// ones beside them, rhythm with melody, a player's bursts of writes, an idle chip, and one
// frame per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "opl3/chip.h"

namespace {

constexpr size_t frames_per_retrigger = 4972;  // 100 ms at the native rate

uint16_t reg(int channel, int row) { return uint16_t((channel >= 9 ? 0x100 : 0) | (row + channel % 9)); }
uint16_t op_reg(int channel, int row, bool carrier) {
  int k = channel % 9;
  return uint16_t((channel >= 9 ? 0x100 : 0) | (row + 8 * (k / 3) + k % 3 + (carrier ? 3 : 0)));
}

// Every channel with its own waveforms, feedback and connection, tremolo and vibrato on at full
// depth, both outputs.
void program_busy(opl3::Chip& chip, uint8_t four_op) {
  chip.write_register(0x105, 0x01);
  chip.write_register(0x104, four_op);
  chip.write_register(0x0BD, 0xC0);
  for (int c = 0; c < opl3::channel_count; ++c) {
    for (bool car : {false, true}) {
      chip.write_register(op_reg(c, 0x20, car), car ? 0xE1 : uint8_t(0xE0 | (1 + c % 4)));
      chip.write_register(op_reg(c, 0x40, car), car ? 0x04 : uint8_t(0x10 + c));
      chip.write_register(op_reg(c, 0x60, car), car ? 0xE2 : 0xF3);
      chip.write_register(op_reg(c, 0x80, car), car ? 0x25 : 0x24);
      chip.write_register(op_reg(c, 0xE0, car), uint8_t((c + car) & 7));
    }
    chip.write_register(reg(c, 0xC0), uint8_t(0x30 | ((c % 7 + 1) << 1) | (c & 1)));
  }
}

void retrigger(opl3::Chip& chip, int round, int first_channel, int channels) {
  for (int c = first_channel; c < first_channel + channels; ++c) {
    uint32_t fnum = 0x159 + 23 * uint32_t((c + round) % 9);
    chip.write_register(reg(c, 0xB0), 0x00);  // key off, then on
    chip.write_register(reg(c, 0xA0), uint8_t(fnum));
    chip.write_register(reg(c, 0xB0), uint8_t(0x20 | ((2 + c % 5) << 2) | (fnum >> 8)));
  }
}

void report(benchmark::State& state, size_t frames) {
  state.counters["x_realtime"] =
      benchmark::Counter(double(frames) / double(opl3::sample_rate_hz), benchmark::Counter::kIsRate);
}

// Each iteration `render(out, round)` fills 100 ms of stereo frames, the rounds counted from 0.
template <class Render>
void run_rounds(benchmark::State& state, Render render) {
  std::vector<int16_t> out(2 * frames_per_retrigger);
  size_t frames = 0;
  int round = 0;
  for (auto _ : state) {
    render(out, round++);
    benchmark::DoNotOptimize(out.data());
    frames += frames_per_retrigger;
  }
  report(state, frames);
}

void BM_EighteenTwoOperatorVoices(benchmark::State& state) {
  opl3::Chip chip;
  program_busy(chip, 0x00);
  run_rounds(state, [&](std::vector<int16_t>& out, int round) {
    retrigger(chip, round, 0, opl3::channel_count);
    chip.generate(out.data(), frames_per_retrigger);
  });
}
BENCHMARK(BM_EighteenTwoOperatorVoices)->Unit(benchmark::kMicrosecond);

// All six pairs joined (their first channels keyed), and channels 6-8 and 15-17 as 2-op voices.
void BM_SixFourOperatorVoicesAndSixTwo(benchmark::State& state) {
  opl3::Chip chip;
  program_busy(chip, 0x3F);
  const int keyed[] = {0, 1, 2, 6, 7, 8, 9, 10, 11, 15, 16, 17};
  run_rounds(state, [&](std::vector<int16_t>& out, int round) {
    for (int c : keyed) retrigger(chip, round, c, 1);
    chip.generate(out.data(), frames_per_retrigger);
  });
}
BENCHMARK(BM_SixFourOperatorVoicesAndSixTwo)->Unit(benchmark::kMicrosecond);

// The drums struck every 100 ms beside fifteen melodic voices.
void BM_RhythmAndMelody(benchmark::State& state) {
  opl3::Chip chip;
  program_busy(chip, 0x00);
  chip.write_register(0x0A6, 0x57);
  chip.write_register(0x0B6, 0x09);
  chip.write_register(0x0A7, 0x00);
  chip.write_register(0x0B7, 0x0A);
  chip.write_register(0x0A8, 0xC3);
  chip.write_register(0x0B8, 0x09);
  run_rounds(state, [&](std::vector<int16_t>& out, int round) {
    retrigger(chip, round, 0, 6);
    retrigger(chip, round, 9, 9);
    chip.write_register(0x0BD, 0xE0);
    uint8_t strokes = uint8_t(0x01 | (round % 2 ? 0x08 : 0x10) | (round % 3 == 0 ? 0x04 : 0) | (round % 4 == 0 ? 0x02 : 0));
    chip.write_register(0x0BD, uint8_t(0xE0 | strokes));
    chip.generate(out.data(), frames_per_retrigger);
  });
}
BENCHMARK(BM_RhythmAndMelody)->Unit(benchmark::kMicrosecond);

// A player on a PC writes a register every frame or two in bursts, then leaves the chip alone
// until its next tick: 30 ticks per 100 ms, each changing one note and three volumes.
void BM_WriteBursts(benchmark::State& state) {
  opl3::Chip chip;
  program_busy(chip, 0x00);
  retrigger(chip, 0, 0, opl3::channel_count);
  constexpr int ticks = 30;
  constexpr size_t frames_per_tick = frames_per_retrigger / ticks;
  std::vector<int16_t> out(2 * frames_per_tick);
  size_t frames = 0;
  int round = 0;
  for (auto _ : state) {
    for (int t = 0; t < ticks; ++t, ++round) {
      int c = round % opl3::channel_count;
      uint32_t fnum = 0x159 + 23 * uint32_t(round % 7);
      const uint16_t writes[][2] = {
          {reg(c, 0xB0), 0x00},
          {reg(c, 0xA0), uint16_t(fnum & 0xFF)},
          {reg(c, 0xB0), uint16_t(0x20 | ((2 + c % 5) << 2) | (fnum >> 8))},
          {op_reg(c, 0x40, true), uint16_t(round % 16)},
          {op_reg((c + 6) % 18, 0x40, true), uint16_t((round + 5) % 16)},
          {op_reg((c + 12) % 18, 0x40, true), uint16_t((round + 9) % 16)},
      };
      size_t used = 0;
      for (const auto& w : writes) {
        chip.write_register(w[0], uint8_t(w[1]));
        size_t gap = 1 + used % 2;
        chip.generate(out.data() + 2 * used, gap);
        used += gap;
      }
      chip.generate(out.data() + 2 * used, frames_per_tick - used);
      benchmark::DoNotOptimize(out.data());
      frames += frames_per_tick;
    }
  }
  report(state, frames);
}
BENCHMARK(BM_WriteBursts)->Unit(benchmark::kMicrosecond);

// Programmed, nothing keyed: the idle chip still runs its counters and timers.
void BM_SilentChip(benchmark::State& state) {
  opl3::Chip chip;
  program_busy(chip, 0x00);
  run_rounds(state, [&](std::vector<int16_t>& out, int) { chip.generate(out.data(), frames_per_retrigger); });
}
BENCHMARK(BM_SilentChip)->Unit(benchmark::kMicrosecond);

// The eighteen voices asked for one frame per call, as a debugger or register viewer steps it.
void BM_BusyOneFramePerCall(benchmark::State& state) {
  opl3::Chip chip;
  program_busy(chip, 0x00);
  run_rounds(state, [&](std::vector<int16_t>& out, int round) {
    retrigger(chip, round, 0, opl3::channel_count);
    for (size_t i = 0; i < frames_per_retrigger; ++i) chip.generate(out.data() + 2 * i, 1);
  });
}
BENCHMARK(BM_BusyOneFramePerCall)->Unit(benchmark::kMicrosecond);

}  // namespace
