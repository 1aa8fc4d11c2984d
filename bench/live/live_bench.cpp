// Live playback of the demo as a user starts it: `orbtool play demo --quiet` with SDL's dummy
// driver (no card needed), in a process of its own. Reported: the share of one core the process
// takes while it plays (every thread, SDL's audio thread included), the player's thread alone,
// the wake-ups a second, and the time from starting the process to the first buffer with sound
// in it leaving the audio callback.
//
// ORBELLE_BENCH_ORBTOOL names another orbtool to measure (to compare two builds) and
// ORBELLE_BENCH_LIVE_SECONDS a longer window than the default 10 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

std::string orbtool() {
  const char* other = std::getenv("ORBELLE_BENCH_ORBTOOL");
  return other && *other ? other : ORBTOOL;
}

double window_seconds() {
  const char* text = std::getenv("ORBELLE_BENCH_LIVE_SECONDS");
  double seconds = text ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 10;
}

// orbtool play of the demo on the dummy driver, its output discarded. With `first_sound_fd` at
// 0 or above, the probe is loaded and writes the time of the first sound there.
pid_t start_play(int first_sound_fd) {
  std::vector<std::string> variables;
  for (char** v = environ; *v; ++v) {
    std::string variable = *v;
    if (variable.rfind("SDL_AUDIODRIVER=", 0) == 0 || variable.rfind("LD_PRELOAD=", 0) == 0) continue;
    variables.push_back(variable);
  }
  variables.push_back("SDL_AUDIODRIVER=dummy");
  if (first_sound_fd >= 0) {
    variables.push_back(std::string("LD_PRELOAD=") + FIRST_SOUND_PROBE);
    variables.push_back("ORBELLE_FIRST_SOUND_FD=" + std::to_string(first_sound_fd));
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = orbtool();
  std::string command = "play", song = DEMO_SONG, quiet = "--quiet";
  char* argv[] = {program.data(), command.data(), song.data(), quiet.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool still_running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// Per thread: nanoseconds on a processor and voluntary context switches (its wake-ups).
struct ThreadUse {
  int64_t cpu_ns = 0;
  int64_t wakes = 0;
};

std::map<long, ThreadUse> thread_use(pid_t pid) {
  std::map<long, ThreadUse> threads;
  std::error_code error;
  std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    ThreadUse use;
    std::ifstream(task.path() / "schedstat") >> use.cpu_ns;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.wakes = std::atoll(line.c_str() + 24);
    }
    threads[std::stol(task.path().filename().string())] = use;
  }
  return threads;
}

// The process's use over the window, after a second to start and fill the card's queue.
void LivePlayDemo(benchmark::State& state) {
  const double window = window_seconds();
  for (auto _ : state) {
    pid_t pid = start_play(-1);
    if (pid < 0) {
      state.SkipWithError("orbtool did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::map<long, ThreadUse> before = thread_use(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    std::map<long, ThreadUse> after = thread_use(pid);
    bool ran_through = still_running(pid);
    stop(pid);
    if (!ran_through || before.empty()) {
      state.SkipWithError("orbtool play ended before the window did");
      return;
    }
    double player_s = 0, others_s = 0, player_wakes = 0, wakes = 0;
    for (const auto& [tid, use] : after) {
      auto earlier = before.find(tid);
      ThreadUse from = earlier == before.end() ? ThreadUse{} : earlier->second;
      double seconds = double(use.cpu_ns - from.cpu_ns) / 1e9;
      (tid == pid ? player_s : others_s) += seconds;
      wakes += double(use.wakes - from.wakes);
      if (tid == pid) player_wakes += double(use.wakes - from.wakes);
    }
    state.SetIterationTime(window);
    state.counters["cpu_percent"] = (player_s + others_s) / window * 100;
    state.counters["player_thread_percent"] = player_s / window * 100;
    state.counters["other_threads_percent"] = others_s / window * 100;
    state.counters["wakes_per_s"] = wakes / window;
    state.counters["player_wakes_per_s"] = player_wakes / window;
  }
}
BENCHMARK(LivePlayDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// From starting the process to the first sound, over several starts: the median and the slowest.
void LiveFirstSound(benchmark::State& state) {
  constexpr int starts = 7;
  for (auto _ : state) {
    std::vector<double> delays_ms;
    for (int i = 0; i < starts; ++i) {
      int fds[2];
      if (pipe(fds) != 0) break;
      fcntl(fds[0], F_SETFD, FD_CLOEXEC);
      int64_t started = monotonic_ns();
      pid_t pid = start_play(fds[1]);
      close(fds[1]);
      int64_t heard = 0;
      pollfd wait = {fds[0], POLLIN, 0};
      if (pid >= 0 && poll(&wait, 1, 3000) == 1 && read(fds[0], &heard, sizeof heard) == sizeof heard) {
        delays_ms.push_back(double(heard - started) / 1e6);
      }
      close(fds[0]);
      if (pid >= 0) stop(pid);
    }
    if (delays_ms.size() != starts) {
      state.SkipWithError("a start made no sound within 3 s");
      return;
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    state.SetIterationTime(delays_ms[starts / 2] / 1000);
    state.counters["first_sound_ms"] = delays_ms[starts / 2];
    state.counters["first_sound_max_ms"] = delays_ms.back();
  }
}
BENCHMARK(LiveFirstSound)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
