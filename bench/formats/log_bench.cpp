// Register logs: how fast a VGM file is read and how many times real time it plays on the chip.
// The log is a minute of a busy player: every 1/70 s all nine channels get a new note.
#include <benchmark/benchmark.h>

#include <string>

#include "formats/log_player.h"
#include "formats/vgm.h"

namespace {

formats::Bytes busy_minute() {
  std::vector<formats::OscWrite> writes;
  const uint64_t tick_osc = 14318180 / 70;
  const uint8_t slots[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
  for (uint64_t tick = 0; tick < 70 * 60; ++tick) {
    uint64_t osc = tick * tick_osc;
    for (int c = 0; c < 9; ++c) {
      uint8_t slot = slots[c];
      for (uint8_t base : {0x20, 0x40, 0x60, 0x80}) {
        writes.push_back({osc, uint8_t(base + slot), uint8_t(0x21 + tick)});
        writes.push_back({osc, uint8_t(base + slot + 3), uint8_t(0x01 + c)});
      }
      writes.push_back({osc, uint8_t(0xB0 + c), 0x11});
      writes.push_back({osc, uint8_t(0xA0 + c), uint8_t(0x40 + 9 * c + tick)});
      writes.push_back({osc, uint8_t(0xB0 + c), uint8_t(0x31 + (tick + c) % 3 * 4)});
      osc += 2000;
    }
  }
  return formats::write_vgm(writes, 60 * 14318180ull, "busy");
}

void BM_ReadVgm(benchmark::State& state) {
  formats::Bytes file = busy_minute();
  for (auto _ : state) {
    formats::RegisterLog log;
    std::string error;
    benchmark::DoNotOptimize(formats::read_vgm(file.data(), file.size(), log, error));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_ReadVgm)->Unit(benchmark::kMillisecond);

void BM_PlayVgm(benchmark::State& state) {
  formats::Bytes file = busy_minute();
  formats::RegisterLog log;
  std::string error;
  formats::read_vgm(file.data(), file.size(), log, error);
  std::vector<int16_t> frames(4096);
  uint64_t made = 0;
  for (auto _ : state) {
    formats::LogPlayer player(log, {});
    while (size_t n = player.render(frames.data(), frames.size())) made += n;
  }
  state.counters["x_real_time"] =
      benchmark::Counter(double(made) / (formats::standard_opl_clock_hz / 72.0), benchmark::Counter::kIsRate);
  state.counters["writes"] = double(log.writes.size());
}
BENCHMARK(BM_PlayVgm)->Unit(benchmark::kMillisecond);

}  // namespace
