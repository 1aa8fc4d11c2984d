// How fast a song becomes a sound file: `orbtool render` of the bundled demo and of a busy song
// (all nine voices, notes on every 16th, drums on every step) to a 44.1 kHz WAV, wall clock from
// the process's start to its end, reported as times real time.
//
// The chip, the conversion and the file are then measured again and again from the register
// writes of one run of the player in this process (its globals start from their program-start
// values only once), on one thread (as live playback renders) and on the render's threads.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/host_run.h"
#include "opl2/chip.h"
#include "platform/host/opl2_chip_sink.h"
#include "platform/host/sound/chip_sound.h"
#include "platform/host/sound/parallel_chip_sound.h"
#include "platform/host/sound/sound_file.h"

extern char** environ;

namespace {

struct Capture {
  std::vector<host::Opl2WriteLog::Write> writes;
  uint64_t end_osc = 0;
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
    // ORBELLE_BENCH_SONG names another song (such as the build's demo/demo) to replay instead.
    const char* song = std::getenv("ORBELLE_BENCH_SONG");
    run.arguments = {"orbelle", song && *song ? song : BUSY_SONG};
    run.opl2_sinks = {&sound.sink(), &log};
    run.prepare = [&sound](host::Machine& pc) {
      pc.opl2.set_status_source([&sound](uint64_t osc) { return sound.status(osc); });
    };
    host_run::Result ran = host_run::run_orbelle(run);
    sound.finish(ran.end_osc);
    if (!writer.commit(error)) std::fprintf(stderr, "%s\n", error.c_str());
    if (file) std::fclose(file);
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

// The seconds of sound in a 16-bit WAV file: its data chunk's bytes over the bytes per second
// of its format chunk. 0 when the file is not such a WAV.
double wav_seconds(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  auto le32 = [](const unsigned char* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; };
  unsigned char head[12];
  double seconds = 0;
  uint32_t bytes_per_second = 0;
  if (std::fread(head, 1, 12, file) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, file) == 8) {
      uint32_t size = le32(chunk + 4);
      if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
        unsigned char format[16];
        if (std::fread(format, 1, 16, file) != 16) break;
        bytes_per_second = le32(format + 8);
        size -= 16;
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        if (bytes_per_second) seconds = double(size) / bytes_per_second;
        break;
      }
      if (std::fseek(file, long(size + (size & 1)), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(file);
  return seconds;
}

// `orbtool render SONG -o FILE.wav` as a user runs it: one process per iteration, timed from
// its start to its end, each into a new file (the previous run's is removed untimed: replacing
// a file adds the file system's freeing of the old one, which is not the render's work). The
// song's base name comes from the benchmark's argument.
void render_with_orbtool(benchmark::State& state, const char* song) {
  std::string path = scratch_file("orbtool.wav");
  std::vector<std::string> words = {ORBTOOL, "render", song, "-o", path};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    std::remove(path.c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = -1;
    if (posix_spawn(&child, ORBTOOL, nullptr, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("orbtool render failed");
      break;
    }
  }
  report(state, wav_seconds(path));
  std::remove(path.c_str());
}

// The median of several runs stands against the other processes of a shared machine.
void RenderDemoToWav44k(benchmark::State& state) { render_with_orbtool(state, DEMO_SONG); }
void RenderBusySongToWav44k(benchmark::State& state) { render_with_orbtool(state, BUSY_SONG); }
BENCHMARK(RenderDemoToWav44k)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();
BENCHMARK(RenderBusySongToWav44k)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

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
BENCHMARK(ReplayThreadedToWav44k)->ArgName("chip_threads")->Arg(1)->Arg(3)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void ReplayToWav44k(benchmark::State& state) { replay(state, 44100, true); }
void ReplayToWavChipRate(benchmark::State& state) { replay(state, sound::chip_rate_whole_hz, true); }
void ReplayChipAndConversionOnly(benchmark::State& state) { replay(state, 44100, false); }
void ReplayChipOnly(benchmark::State& state) { replay(state, sound::chip_rate_whole_hz, false); }
BENCHMARK(ReplayToWav44k)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayToWavChipRate)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayChipAndConversionOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayChipOnly)->Unit(benchmark::kMillisecond);

// The captured writes in chunks of 8192 samples, timed as the render's threads receive them.
struct WriteChunk {
  uint32_t length = 0;
  std::vector<opl2::Chip::TimedWrite> writes;
};

const std::vector<WriteChunk>& write_chunks() {
  static std::vector<WriteChunk> result = [] {
    constexpr uint32_t chunk_samples = 8192;
    const Capture& c = capture();
    std::vector<WriteChunk> chunks;
    WriteChunk current;
    uint64_t due = 0, start = 0;
    auto advance = [&](uint64_t osc) {
      due = std::max(due, host::Opl2ChipSink::samples_due_before(osc));
      for (; due - start >= chunk_samples; start += chunk_samples) {
        current.length = chunk_samples;
        chunks.push_back(std::move(current));
        current = {};
      }
    };
    for (const host::Opl2WriteLog::Write& w : c.writes) {
      advance(w.osc);
      current.writes.push_back({uint32_t(due - start), w.reg, w.value});
    }
    advance(c.end_osc);
    current.length = uint32_t(due - start);
    if (current.length > 0 || !current.writes.empty()) chunks.push_back(std::move(current));
    return chunks;
  }();
  return result;
}

// One chip over the captured writes, computing only `channels`; returns the samples made.
[[gnu::noinline]] uint64_t render_share(uint16_t channels, const std::vector<WriteChunk>& chunks,
                                        std::vector<int32_t>& sums) {
  opl2::Chip chip;
  if (channels != 0x1FF) chip.compute_only(channels);
  uint64_t samples = 0;
  for (const WriteChunk& chunk : chunks) {
    chip.generate_sums(sums.data(), chunk.length, chunk.writes.data(), chunk.writes.size());
    benchmark::DoNotOptimize(sums.data());
    samples += chunk.length;
  }
  return samples;
}

// One chip thread's work alone, with no threads, chain or file around it: `channels` is the
// share's channel mask (bit c for channel c; 511 is the whole chip), as the render's threads
// split it three ways (7, 56, 448) or four (3, 12, 48, 448).
void ChipShare(benchmark::State& state) {
  const std::vector<WriteChunk>& chunks = write_chunks();
  std::vector<int32_t> sums(8192);
  uint64_t samples = 0;
  for (auto _ : state) samples = render_share(uint16_t(state.range(0)), chunks, sums);
  report(state, double(samples) / opl2::sample_rate_hz);
}
BENCHMARK(ChipShare)->ArgName("channels")->Arg(7)->Arg(56)->Arg(448)->Arg(3)->Arg(12)->Arg(48)->Arg(511)->Unit(benchmark::kMillisecond);

}  // namespace
