// How a forked child process ended, awaited for a while without blocking.
#pragma once
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace test_child {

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
