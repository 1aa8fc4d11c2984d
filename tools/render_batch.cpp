// Each render runs in a process of its own, forked from orbtool: it is the single-file render
// itself, so its file is the one a render alone writes; a crash or an exhausted heap stays in
// its own file; its messages come back whole through a pipe and never cut into another's or
// into the progress line; and the temporary files and folders it cleans up on a signal are
// its own (their registries hold a few, for one render each).
#include "tools/render_batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "files/output.h"
#include "platform/host/sound/parallel_chip_sound.h"
#include "tools/command.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* command = "orbtool render";

struct Job {
  std::string input, output;
  std::string refusal;  // why it is not rendered, when it is not
  pid_t pid = -1;
  int fd = -1;        // the read end of its stderr
  std::string said;   // what it wrote there
};

// The renders running now, for the signal handler, which may touch only plain data.
constexpr int most_jobs = 256;
volatile sig_atomic_t running_pids[most_jobs] = {};
constexpr int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[3];

// A signal that ends orbtool ends the renders too, each removing its unfinished files.
void forward_signal(int signal_number) {
  for (int i = 0; i < most_jobs; ++i)
    if (running_pids[i] > 0) kill(pid_t(running_pids[i]), signal_number);
  for (int i = 0; i < 3; ++i)
    if (forwarded_signals[i] == signal_number) sigaction(signal_number, &previous_actions[i], nullptr);
  raise(signal_number);
}

std::string clock_text(double seconds) {
  long s = long(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

class Progress {
 public:
  Progress(size_t total, bool shown) : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {}
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // The line, redrawn when its text changes.
  void draw(size_t done) {
    if (!shown_) return;
    double gone = elapsed();
    std::string left = done == 0 ? "--:--" : clock_text(gone / double(done) * double(total_ - done));
    char text[160];
    std::snprintf(text, sizeof text, "%zu of %zu files, %s elapsed, %s left", done, total_, clock_text(gone).c_str(),
                  left.c_str());
    if (line_ == text) return;
    line_ = text;
    std::fprintf(stderr, "\r%s\033[K", text);
    std::fflush(stderr);
  }
  // Takes the line away so that messages start on a clean one; the next draw puts it back.
  void clear() {
    if (!shown_ || line_.empty()) return;
    std::fputs("\r\033[K", stderr);
    line_.clear();
  }

 private:
  size_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  std::string line_;
};

}  // namespace

std::string batch_output_name(const std::string& input) {
  fs::path path(input);
  std::error_code error;
  // A song is named by its base name, which is no file: "songs/tune" names tune.sng.
  return fs::is_regular_file(path, error) ? path.stem().string() : path.filename().string();
}

int render_batch(const BatchOptions& options,
                 const std::function<int(const std::string& input, const std::string& output, int chip_threads)>& render_one) {
  CommandReport report(command);
  std::vector<Job> jobs(options.inputs.size());
  std::map<std::string, const std::string*> taken;  // each output and the input it is for
  std::vector<std::string> outputs;
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    job.input = options.inputs[i];
    std::string name = batch_output_name(job.input);
    if (name.empty() || name == "." || name == "..") {
      job.refusal = job.input + ": no name for its output in " + options.out_dir;
      continue;
    }
    job.output = (fs::path(options.out_dir) / (name + "." + options.format)).string();
    auto [at, fresh] = taken.emplace(job.output, &job.input);
    if (!fresh) {
      job.refusal = job.input + ": not rendered: " + job.output + " is the output of " + *at->second + " already";
      continue;
    }
    outputs.push_back(job.output);
  }
  std::error_code error;
  if (!fs::is_directory(options.out_dir, error)) {
    fs::create_directories(options.out_dir, error);
    if (error || !fs::is_directory(options.out_dir)) {
      report.error(options.out_dir + ": cannot make the output folder" + (error ? " (" + error.message() + ")" : ""));
      return 1;
    }
  }
  // Every output that exists is named before any render starts.
  if (!files::may_write_outputs(outputs, options.force, report)) return 1;

  const int processors = sound::ParallelChipSound::processors();
  const int at_once = std::clamp(options.jobs > 0 ? options.jobs : processors, 1, most_jobs);
  // The processors shared out: with as many renders as processors, each keeps to one thread.
  const int chip_threads = sound::ParallelChipSound::chip_threads_for(std::max(1, processors / at_once));

  for (int i = 0; i < 3; ++i) {
    struct sigaction action = {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    sigaction(forwarded_signals[i], &action, &previous_actions[i]);
  }

  Progress progress(jobs.size(), isatty(STDERR_FILENO) != 0);
  size_t next = 0, done = 0, failed = 0;
  std::vector<size_t> running;  // indices into jobs, at most at_once
  auto fail = [&](const std::string& what) {
    progress.clear();
    report.error(what);
    ++failed;
  };
  progress.draw(0);
  while (next < jobs.size() || !running.empty()) {
    while (running.size() < size_t(at_once) && next < jobs.size()) {
      Job& job = jobs[next++];
      if (!job.refusal.empty()) {
        fail(job.refusal);
        ++done;
        continue;
      }
      int pipe_ends[2];
      if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        fail(job.input + ": cannot start its render (" + std::strerror(errno) + ")");
        ++done;
        continue;
      }
      std::fflush(nullptr);
      pid_t pid = fork();
      if (pid == 0) {
        for (int signal_number : forwarded_signals) std::signal(signal_number, SIG_DFL);
        for (size_t other : running) close(jobs[other].fd);
        close(pipe_ends[0]);
        dup2(pipe_ends[1], STDERR_FILENO);
        close(pipe_ends[1]);
        int status = render_one(job.input, job.output, chip_threads);
        std::fflush(nullptr);
        _exit(status);
      }
      close(pipe_ends[1]);
      if (pid < 0) {
        close(pipe_ends[0]);
        fail(job.input + ": cannot start its render (" + std::strerror(errno) + ")");
        ++done;
        continue;
      }
      job.pid = pid;
      job.fd = pipe_ends[0];
      size_t slot = 0;
      while (running_pids[slot] != 0) ++slot;
      running_pids[slot] = pid;
      running.push_back(size_t(&job - jobs.data()));
    }
    progress.draw(done);
    if (running.empty()) continue;

    std::vector<pollfd> watched;
    for (size_t index : running) watched.push_back({jobs[index].fd, POLLIN, 0});
    // Woken by a render's words or its end, and twice a second for the clock.
    if (poll(watched.data(), watched.size(), 500) < 0 && errno != EINTR) {
      fail(std::string("cannot wait for the renders (") + std::strerror(errno) + ")");
      break;
    }
    for (size_t w = 0; w < watched.size(); ++w) {
      if (watched[w].revents == 0) continue;
      Job& job = jobs[running[w]];
      char bytes[4096];
      ssize_t got = read(job.fd, bytes, sizeof bytes);
      if (got > 0) {
        job.said.append(bytes, size_t(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // The render has closed its stderr: it has ended.
      close(job.fd);
      job.fd = -1;
      int status = 0;
      while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
      }
      for (auto& pid : running_pids)
        if (pid == job.pid) pid = 0;
      progress.clear();
      std::fputs(job.said.c_str(), stderr);
      if (WIFSIGNALED(status)) {
        fail(job.input + ": its render was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
             strsignal(WTERMSIG(status)) + ")");
      } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (job.said.empty()) fail(job.input + ": its render failed");
        else ++failed;
      }
      ++done;
    }
    running.erase(std::remove_if(running.begin(), running.end(), [&](size_t index) { return jobs[index].fd < 0; }),
                  running.end());
  }
  for (int i = 0; i < 3; ++i) sigaction(forwarded_signals[i], &previous_actions[i], nullptr);
  progress.draw(done);
  progress.clear();
  if (failed > 0) {
    report.error(std::to_string(failed) + " of " + std::to_string(jobs.size()) + " files failed");
    return 1;
  }
  if (isatty(STDERR_FILENO))
    std::fprintf(stderr, "%s: %zu files in %s, %s\n", command, jobs.size(), options.out_dir.c_str(),
                 clock_text(progress.elapsed()).c_str());
  return 0;
}

}  // namespace tools
