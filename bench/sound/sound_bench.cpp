// How fast a song becomes a sound file: a busy song (all nine voices, notes on every 16th,
// drums on every step) rendered to a 44.1 kHz WAV as orbtool render does it, reported as times
// real time.
//
// The player runs once per process (its globals start from their program-start values only
// once), so the whole render is measured once; the chip, the conversion and the file are then
// measured again and again from the register writes that run made, on one thread (as live
// playback renders) and on the render's threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/host_run.h"
#include "platform/host/sound/chip_sound.h"
#include "platform/host/sound/parallel_chip_sound.h"
#include "platform/host/sound/sound_file.h"

namespace {

struct Capture {
  std::vector<host::Opl2WriteLog::Write> writes;
  uint64_t end_osc = 0;
  double render_seconds = 0;  // the whole render: player, chip, conversion, file
  double music_seconds = 0;   // what the file holds, the tail included
};

std::string scratch_file(const char* name) { return std::string(P_tmpdir) + "/orbelle-sound-bench-" + name; }

// One run of the player, to a 44.1 kHz WAV, keeping its register writes.
const Capture& capture() {
  static Capture result = [] {
    Capture c;
    host::Opl2WriteLog log;
    sound::SoundFileWriter writer;
    std::string error;
    std::string path = scratch_file("render.wav");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || !writer.open(file, true, path, 44100, 1, error)) std::fprintf(stderr, "%s\n", error.c_str());
    sound::ParallelChipSound sound(writer);
    host_run::Options run;
    // ORBELLE_BENCH_SONG names another song (such as the build's demo/demo) to measure instead.
    const char* song = std::getenv("ORBELLE_BENCH_SONG");
    run.arguments = {"orbelle", song && *song ? song : BUSY_SONG};
    run.opl2_sinks = {&sound.sink(), &log};
    run.prepare = [&sound](host::Machine& pc) {
      pc.opl2.set_status_source([&sound](uint64_t osc) { return sound.status(osc); });
    };
    auto start = std::chrono::steady_clock::now();
    host_run::Result ran = host_run::run_orbelle(run);
    sound.finish(ran.end_osc);
    if (!writer.commit(error)) std::fprintf(stderr, "%s\n", error.c_str());
    if (file) std::fclose(file);
    c.render_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.music_seconds = double(sound.chain().chip_samples()) / sound::chip_rate_hz;
    c.writes = log.writes;
    c.end_osc = ran.end_osc;
    std::remove(path.c_str());
    return c;
  }();
  return result;
}

void report(benchmark::State& state, double music_seconds) {
  state.counters["x_real_time"] =
      benchmark::Counter(music_seconds * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["music_s"] = music_seconds;
}

// The whole render, once: the player on the virtual PC, the chip, one conversion, the file.
void RenderBusySongToWav44k(benchmark::State& state) {
  const Capture& c = capture();
  for (auto _ : state) state.SetIterationTime(c.render_seconds);
  report(state, c.music_seconds);
  state.counters["chip_writes"] = double(c.writes.size());
  state.counters["chip_threads"] = sound::ParallelChipSound::default_chip_threads();
}
BENCHMARK(RenderBusySongToWav44k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Plays the captured register writes into a sound; returns the seconds of music it made.
template <class Sound>
double play_capture(Sound& sound) {
  const Capture& c = capture();
  for (const host::Opl2WriteLog::Write& w : c.writes) sound.sink().write(w.osc, w.reg, w.value);
  sound.finish(c.end_osc);
  return double(sound.chain().chip_samples()) / sound::chip_rate_hz;
}

// The same register writes again through the chip and the chain, to an output: on one thread
// as live playback renders (chip_threads < 0), or on the render's threads.
void replay(benchmark::State& state, int rate_hz, bool to_file, int chip_threads = -1) {
  std::string path = scratch_file("replay.wav");
  double music_seconds = 0;
  for (auto _ : state) {
    sound::SoundFileWriter writer;
    std::string error;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file) writer.open(file, true, path, rate_hz, 1, error);
    struct Nowhere : sound::SampleOutput {
      explicit Nowhere(int rate) : rate_(rate) {}
      int rate_hz() const override { return rate_; }
      int channels() const override { return 1; }
      void write(const int16_t*, size_t) override {}
      int rate_;
    } nowhere(rate_hz);
    sound::SampleOutput& output = to_file ? static_cast<sound::SampleOutput&>(writer) : nowhere;
    if (chip_threads < 0) {
      sound::ChipSound sound(output);
      music_seconds = play_capture(sound);
    } else {
      sound::ParallelChipSound sound(output, chip_threads);
      music_seconds = play_capture(sound);
    }
    writer.commit(error);
    if (file) std::fclose(file);
  }
  std::remove(path.c_str());
  report(state, music_seconds);
}

// The render's threads: the chip shared by `chip_threads` threads, the conversion and the file
// on one more.
void ReplayThreadedToWav44k(benchmark::State& state) { replay(state, 44100, true, int(state.range(0))); }
BENCHMARK(ReplayThreadedToWav44k)->ArgName("chip_threads")->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void ReplayToWav44k(benchmark::State& state) { replay(state, 44100, true); }
void ReplayToWavChipRate(benchmark::State& state) { replay(state, sound::chip_rate_whole_hz, true); }
void ReplayChipAndConversionOnly(benchmark::State& state) { replay(state, 44100, false); }
void ReplayChipOnly(benchmark::State& state) { replay(state, sound::chip_rate_whole_hz, false); }
BENCHMARK(ReplayToWav44k)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayToWavChipRate)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayChipAndConversionOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayChipOnly)->Unit(benchmark::kMillisecond);

}  // namespace
