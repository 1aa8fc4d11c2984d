// The library as its users call it: the cost of opening a player of the demo, and a whole render
// of the demo through orb_player_render beside `orbtool render` of the same song into a WAV file.
// Run pinned to one core (`taskset -c N`) so that the player's thread and its caller share it, as
// orbtool's own render then does.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orbelle/orbelle.h"

namespace {

const std::string demo = DEMO_SONG;

void BM_OpenTheDemo(benchmark::State& state) {
  for (auto _ : state) {
    orb_player* player = orb_player_open(demo.c_str(), nullptr, nullptr, 0);
    state.PauseTiming();
    if (!player) state.SkipWithError("the demo does not open");
    orb_player_free(player);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenTheDemo)->Unit(benchmark::kMillisecond);

void BM_RenderTheDemo(benchmark::State& state) {
  orb_config config;
  orb_config_init(&config);
  config.sample_rate = 44100;
  std::vector<int16_t> block(2 * size_t(state.range(0)));
  double seconds = 0;
  for (auto _ : state) {
    orb_player* player = orb_player_open(demo.c_str(), &config, nullptr, 0);
    while (orb_player_render(player, block.data(), block.size() / 2) == block.size() / 2) {
    }
    seconds = orb_player_position(player);
    orb_player_free(player);
  }
  state.counters["music_s"] = seconds;
  state.counters["x_real_time"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderTheDemo)->Arg(4096)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OrbtoolRendersTheDemo(benchmark::State& state) {
  std::string out = "/tmp/orbelle-library-bench-" + std::to_string(getpid()) + ".wav";
  std::string command = std::string(ORBTOOL) + " render " + demo + " --rate 44100 --stereo -y -o " + out + " 2>/dev/null";
  for (auto _ : state) {
    int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("orbtool render failed");
  }
  std::remove(out.c_str());
  // The demo's length as the library tells it, for the same figure.
  orb_player* player = orb_player_open(demo.c_str(), nullptr, nullptr, 0);
  double seconds = player ? orb_player_length(player) : 0;
  orb_player_free(player);
  state.counters["x_real_time"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OrbtoolRendersTheDemo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
