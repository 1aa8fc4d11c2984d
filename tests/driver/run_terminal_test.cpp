// The orbelle program on a terminal: raw mode while it plays, the space bar and Ctrl-C stop it
// with status 0, and the terminal's settings come back on every way out, a killing signal
// included. The program runs on a pseudo-terminal in real time.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/common/forked_child.h"
#include "tests/driver/run_fixture.h"

namespace run_test {
namespace {

using namespace std::chrono_literals;

enum class Stop { space_key, ctrl_c_key, interrupt_signal, terminate_signal };

using Outcome = test_child::Ending;

class TerminalRun : public ::testing::TestWithParam<Stop> {
 protected:
  void SetUp() override {
    // 8 bars of 4 beats of 32 ticks with nothing to play: about 14.6 s unless stopped.
    base_ = folder_.song("quiet", song_file(70, 100, {1}, {{1, 8, 4, 32, {}}}, {}));
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  void start() {
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      test_child::take_terminal(slave_, master_);
      execl(ORBELLE_PATH, "orbelle", base_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  bool raw_mode() const {
    termios now;
    return tcgetattr(slave_, &now) == 0 && !(now.c_lflag & ICANON) && !(now.c_lflag & ECHO) &&
           !(now.c_lflag & ISIG);
  }

  bool wait_until_raw() const {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (raw_mode()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  Outcome wait_for_end() { return test_child::wait_for_end(child_, 30s); }

  TempFolder folder_;
  std::string base_;
  int master_ = -1, slave_ = -1;
  termios original_{};
  pid_t child_ = 0;
};

TEST_P(TerminalRun, StopsAndGivesTheTerminalBack) {
  start();
  ASSERT_TRUE(wait_until_raw()) << "the program did not put the terminal in raw mode";
  std::this_thread::sleep_for(100ms);  // into playback
  auto stopped_at = std::chrono::steady_clock::now();
  switch (GetParam()) {
    case Stop::space_key:
      ASSERT_EQ(write(master_, " ", 1), 1);
      break;
    case Stop::ctrl_c_key:
      ASSERT_EQ(write(master_, "\x03", 1), 1);
      break;
    case Stop::interrupt_signal:
      kill(child_, SIGINT);
      break;
    case Stop::terminate_signal:
      kill(child_, SIGTERM);
      break;
  }
  Outcome outcome = wait_for_end();
  if (GetParam() == Stop::terminate_signal) {
    EXPECT_EQ(outcome.signal, SIGTERM);
  } else {
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    // Stopped, not played to the end of its 14.6 s.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);
  }
  termios after;
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_iflag, original_.c_iflag);
  EXPECT_EQ(after.c_oflag, original_.c_oflag);
}

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalRun,
                         ::testing::Values(Stop::space_key, Stop::ctrl_c_key, Stop::interrupt_signal,
                                           Stop::terminate_signal),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                           switch (info.param) {
                             case Stop::space_key: return std::string("SpaceKey");
                             case Stop::ctrl_c_key: return std::string("CtrlCKey");
                             case Stop::interrupt_signal: return std::string("InterruptSignal");
                             case Stop::terminate_signal: return std::string("TerminateSignal");
                           }
                           return std::string("Unknown");
                         });

TEST(TerminalRunPace, PlaysInRealTime) {
  // A song of 1 bar of 1 beat of 35 ticks at 70 ticks per second lasts half a second of wall
  // time, not the moment a render takes. Standard input is not a terminal here.
  TempFolder folder;
  std::string base = folder.song("half", song_file(70, 100, {1}, {{1, 1, 1, 35, {}}}, {}));
  auto start = std::chrono::steady_clock::now();
  std::string command = std::string(ORBELLE_PATH) + " " + base + " </dev/null";
  int status = std::system(command.c_str());
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(elapsed, 490ms);
}

}  // namespace
}  // namespace run_test
