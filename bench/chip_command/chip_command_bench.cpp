// `orbtool chip` on 60 s of the chip benchmarks' busy stream (bench/opl2), written as a script at
// build time: the whole process as a user runs it, and its parts one by one in this process,
// through the same functions (reading and parsing the script, the chip, writing the WAV), so
// that each part's share of the whole shows. Run it pinned to one core (`taskset -c N`);
// ORBELLE_BENCH_ORBTOOL=PATH times another build's orbtool.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/output.h"
#include "files/stream_writer.h"
#include "formats/chip_script.h"
#include "messages/report.h"
#include "opl2/chip.h"

extern char** environ;

namespace {

std::string scratch_file(const char* leaf) {
  return std::string(P_tmpdir) + "/orbelle_chip_bench_" + std::to_string(getpid()) + "_" + leaf;
}

std::string read_file(const char* path) {
  std::string text;
  if (std::FILE* file = std::fopen(path, "rb")) {
    char piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, file)) > 0;) text.append(piece, n);
    std::fclose(file);
  }
  return text;
}

const formats::ChipScript& busy_script() {
  static formats::ChipScript script = [] {
    formats::ChipScript s;
    formats::ChipScriptFault fault;
    if (!formats::read_chip_script(read_file(BUSY_SCRIPT), false, s, fault)) std::fprintf(stderr, "%s:%ld: %s\n", BUSY_SCRIPT, fault.line, fault.what.c_str());
    return s;
  }();
  return script;
}

double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double script_seconds() { return double(busy_script().length) / double(opl2::sample_rate_hz); }

void report_seconds(benchmark::State& state, double seconds_timed) {
  if (seconds_timed > 0) state.counters["x_realtime"] = script_seconds() * double(state.iterations()) / seconds_timed;
}

// The whole process, timed from its start to its end, each run into a new file (the last run's
// is removed untimed: replacing a file adds the file system's freeing of the old one).
void BM_ChipCommandBusy60s(benchmark::State& state) {
  if (busy_script().length == 0) return state.SkipWithError("no script");
  const char* other = std::getenv("ORBELLE_BENCH_ORBTOOL");
  std::string orbtool = other && *other ? other : ORBTOOL;
  std::string wav = scratch_file("process.wav");
  std::vector<std::string> words = {orbtool, "chip", BUSY_SCRIPT, "-o", wav};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  double timed = 0;
  for (auto _ : state) {
    std::remove(wav.c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = -1;
    if (posix_spawn(&child, orbtool.c_str(), nullptr, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    timed += took;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("orbtool chip failed");
      break;
    }
  }
  report_seconds(state, timed);
  std::remove(wav.c_str());
}
BENCHMARK(BM_ChipCommandBusy60s)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// Reading the script from the file and parsing it.
void BM_PartReadScript(benchmark::State& state) {
  for (auto _ : state) {
    formats::ChipScript script;
    formats::ChipScriptFault fault;
    bool read = formats::read_chip_script(read_file(BUSY_SCRIPT), false, script, fault);
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(script.writes.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(script_seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PartReadScript)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The chip playing the script, its blocks dropped.
void BM_PartChip(benchmark::State& state) {
  const formats::ChipScript& script = busy_script();
  for (auto _ : state) {
    formats::play_chip_script(script, [](const int16_t* frames, size_t) {
      benchmark::DoNotOptimize(frames);
      return true;
    });
  }
  state.counters["x_realtime"] = benchmark::Counter(script_seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PartChip)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The WAV of samples made beforehand, written as the command writes it: the header, the blocks,
// and the output put in place; each run into a new file, as the process's. Besides the time to
// the end, the process's CPU time, its writing threads' included (`cpu_ms`): in the command
// the disk's waits pass while the chip works.
void BM_PartWriteWav(benchmark::State& state) {
  const formats::ChipScript& script = busy_script();
  std::vector<int16_t> samples;
  std::vector<size_t> blocks;  // their sizes, as the command hands them on
  formats::play_chip_script(script, [&](const int16_t* frames, size_t count) {
    samples.insert(samples.end(), frames, frames + count);
    blocks.push_back(count);
    return true;
  });
  std::string wav = scratch_file("part.wav");
  messages::Collect report;
  double timed = 0, cpu = 0;
  for (auto _ : state) {
    std::remove(wav.c_str());
    auto start = std::chrono::steady_clock::now();
    double cpu_start = process_cpu_seconds();
    files::OutputFile output;
    bool done = output.open(wav, report);
    files::StreamWriter writer(output.stream(), output.seekable());
    auto header = formats::chip_script_wav_header(script);
    done = done && writer.put(header.data(), header.size());
    size_t at = 0;
    for (size_t i = 0; done && i < blocks.size(); at += blocks[i++]) done = writer.put_le16(samples.data() + at, blocks[i]);
    done = output.commit() && done;
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += process_cpu_seconds() - cpu_start;
    state.SetIterationTime(took);
    timed += took;
    if (!done) {
      state.SkipWithError("cannot write the WAV");
      break;
    }
  }
  report_seconds(state, timed);
  if (state.iterations() > 0) state.counters["cpu_ms"] = 1000 * cpu / double(state.iterations());
  std::remove(wav.c_str());
}
BENCHMARK(BM_PartWriteWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
