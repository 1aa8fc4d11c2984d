// How the song reader's time grows with a song's lists: a sequence of N references to N tracks
// (ids shuffled and repeated), read and resolved. Linear growth shows as a steady time per node.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/machine.h"
#include "player/clock.h"
#include "song/song.h"

namespace {

void word(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(uint8_t(value));
  bytes.push_back(uint8_t(value >> 8));
}

std::string write_song(long nodes) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : {70, 100, 0, 0, 1, 1, 0xFFFF, 1}) word(bytes, w);
  bytes.push_back('S'), bytes.push_back(0);
  for (uint16_t w : {1, 1, 1}) word(bytes, w);
  for (long i = 0; i < nodes; ++i) word(bytes, uint16_t(2 + (i * 7919) % 30000)), word(bytes, 0);
  word(bytes, 0xFFFF);
  word(bytes, 0xFFFF);
  for (long i = 0; i < nodes; ++i) {
    word(bytes, uint16_t(2 + i % 30000));
    bytes.push_back('t'), bytes.push_back(0);
    for (uint16_t w : {0xFFFF, 0, 0, 0}) word(bytes, w);
  }
  word(bytes, 0xFFFF);
  std::string path = std::string(P_tmpdir) + "/orbelle-song-bench-" + std::to_string(nodes) + ".sng";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  return path;
}

void LoadSong(benchmark::State& state) {
  host::Machine pc;
  host::install_machine(&pc);
  timer_hook();
  std::string path = write_song(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_song_file(path.c_str(), &song_list));
    state.PauseTiming();
    while (song_list.next) delete_song_entry((SongEntry*)song_list.next);
    while (sequence_list.next) delete_sequence((Sequence*)sequence_list.next);
    while (track_list.next) delete_track((Track*)track_list.next);
    state.ResumeTiming();
  }
  std::remove(path.c_str());
  state.counters["ns/node"] =
      benchmark::Counter(double(state.iterations() * 2 * state.range(0)), benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}
BENCHMARK(LoadSong)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Unit(benchmark::kMillisecond);

}  // namespace
