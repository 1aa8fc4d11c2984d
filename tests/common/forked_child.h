// A forked child process on a pseudo-terminal, and how it ended, awaited for a while without
// blocking.
#pragma once
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace test_child {

// In the child: a session of its own whose controlling terminal and standard streams are the
// pseudo-terminal's `slave` side; its `master` side is closed.
inline void take_terminal(int slave, int master) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(slave, STDERR_FILENO);
  close(master);
}

struct Ending {
  bool exited = false;
  int status = -1;
  int signal = 0;
};

// Polls `child` every 5 ms for up to `limit`. Once it has ended and been reaped, `child` reads
// 0; if it is still running at the limit, the ending says neither an exit nor a signal.
inline Ending wait_for_end(pid_t& child, std::chrono::steady_clock::duration limit) {
  using namespace std::chrono_literals;
  Ending ending;
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      child = 0;
      ending.exited = WIFEXITED(status);
      if (ending.exited) ending.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
      return ending;
    }
    std::this_thread::sleep_for(5ms);
  }
  return ending;
}

}  // namespace test_child
