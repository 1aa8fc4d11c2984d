// orbtool synth as a player uses it, in a process of its own on SDL's dummy driver (no card
// needed), its MIDI through a FIFO. Reported: the delay from writing a note-on into the FIFO to
// the audio callback handing over the buffer that holds its first loud sample (median, 99th
// percentile and the longest, over many notes), and the share of one core the process takes
// (every thread) while nine voices sound.
//
// ORBELLE_BENCH_ORBTOOL names another orbtool to measure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Synth {
  pid_t pid = -1;
  int midi = -1;   // the FIFO's writing end
  int onsets = -1; // the probe's reports
  std::string fifo;

  bool start() {
    fifo = (std::filesystem::temp_directory_path() / ("orbelle-synth-bench-" + std::to_string(getpid()))).string();
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    onsets = fds[0];
    std::vector<std::string> variables;
    for (char** v = environ; *v; ++v) {
      std::string variable = *v;
      if (variable.rfind("SDL_AUDIODRIVER=", 0) == 0 || variable.rfind("LD_PRELOAD=", 0) == 0) continue;
      variables.push_back(variable);
    }
    variables.push_back("SDL_AUDIODRIVER=dummy");
    variables.push_back(std::string("LD_PRELOAD=") + ONSET_PROBE);
    variables.push_back("ORBELLE_ONSET_FD=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const char* other = std::getenv("ORBELLE_BENCH_ORBTOOL");
    std::string program = other && *other ? other : ORBTOOL;
    std::string command = "synth", option = "--midi-in", quiet = "--quiet";
    char* argv[] = {program.data(), command.data(), option.data(), fifo.data(), quiet.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid < 0) return false;
    midi = open(fifo.c_str(), O_WRONLY);
    return midi >= 0;
  }
  void send(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> b(bytes);
    if (write(midi, b.data(), b.size()) != ssize_t(b.size())) std::abort();
  }
  // The next onset the probe saw, or 0 after `timeout_ms`.
  int64_t next_onset(int timeout_ms) {
    pollfd wait = {onsets, POLLIN, 0};
    int64_t at = 0;
    if (poll(&wait, 1, timeout_ms) == 1 && read(onsets, &at, sizeof at) == sizeof at) return at;
    return 0;
  }
  void drain_onsets() {
    while (next_onset(0) != 0) {
    }
  }
  ~Synth() {
    if (midi >= 0) close(midi);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (onsets >= 0) close(onsets);
    if (!fifo.empty()) unlink(fifo.c_str());
  }
};

int64_t process_cpu_ns(pid_t pid) {
  int64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    int64_t ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    total += ns;
  }
  return total;
}

// Notes one at a time on the piano, each after its last one has died away: from the note-on
// byte to its first loud buffer leaving the callback.
void SynthNoteLatency(benchmark::State& state) {
  constexpr int notes = 200;
  for (auto _ : state) {
    Synth synth;
    if (!synth.start()) {
      state.SkipWithError("orbtool synth did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> delays_ms;
    for (int i = 0; i < notes; ++i) {
      synth.drain_onsets();
      // Spread over the tick: the delay depends on where in it the byte comes.
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 773) % 5000));
      uint8_t key = uint8_t(48 + i % 24);
      int64_t sent = monotonic_ns();
      synth.send({0x90, key, 0x7F});
      int64_t heard = synth.next_onset(500);
      if (heard) delays_ms.push_back(double(heard - sent) / 1e6);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      synth.send({0x80, key, 0x40});
      std::this_thread::sleep_for(std::chrono::milliseconds(240));
    }
    if (delays_ms.size() < notes * 9 / 10) {
      state.SkipWithError("most notes were not heard");
      return;
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    state.SetIterationTime(delays_ms[delays_ms.size() / 2] / 1000);
    state.counters["heard"] = double(delays_ms.size());
    state.counters["median_ms"] = delays_ms[delays_ms.size() / 2];
    state.counters["p99_ms"] = delays_ms[std::min(delays_ms.size() - 1, delays_ms.size() * 99 / 100)];
    state.counters["max_ms"] = delays_ms.back();
  }
}
BENCHMARK(SynthNoteLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Nine notes held (a burst of a chord and controllers in one write), then the process's use of
// the processor over 5 s.
void SynthNineVoicesCpu(benchmark::State& state) {
  constexpr double window = 5;
  for (auto _ : state) {
    Synth synth;
    if (!synth.start()) {
      state.SkipWithError("orbtool synth did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    synth.send({0xC0, 48, 0xB0, 0x01, 0x40, 0x90, 48, 0x60, 52, 0x60, 55, 0x60, 60, 0x60, 64, 0x60, 67, 0x60, 72,
                0x60, 76, 0x60, 79, 0x60});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int64_t before = process_cpu_ns(synth.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    int64_t after = process_cpu_ns(synth.pid);
    state.SetIterationTime(window);
    state.counters["cpu_percent"] = double(after - before) / 1e9 / window * 100;
  }
}
BENCHMARK(SynthNineVoicesCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
