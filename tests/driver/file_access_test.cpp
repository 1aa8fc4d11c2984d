// File access hands the timer back to the system while any file is open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "driver/file_access.h"
#include "platform/cpu.h"
#include "platform/host/machine.h"
#include "player/clock.h"

namespace {

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::install_machine(&pc);
    system_handler = pc.vectors[8];
    std::ofstream(first) << "first";
    std::ofstream(second) << "second";
    tempo = 100;  // divisor 11931 = 0x2E9B
    timer_hook();
    pc.trace = &trace;
  }
  void TearDown() override {
    pc.trace = nullptr;
    std::remove(first.c_str());
    std::remove(second.c_str());
    std::remove(written.c_str());
  }
  // The port lines traced since the last call, without times.
  std::string ports() {
    trace.flush();
    std::string lines;
    size_t pos = 0;
    while (pos < trace.text.size()) {
      size_t end = trace.text.find('\n', pos);
      std::string line = trace.text.substr(pos, end - pos);
      if (line[0] != '#') lines += line.substr(line.find(' ') + 1) + "\n";
      pos = end + 1;
    }
    trace.text.clear();
    return lines;
  }
  static std::string path(const char* name) {
    return ::testing::TempDir() + "file_access_" + std::to_string(getpid()) + "_" + name;
  }

  host::Machine pc;
  host::Trace trace;
  interrupt_handler system_handler = nullptr;
  std::string first = path("first"), second = path("second"), written = path("written");
  static constexpr const char* unhook_ports = "out 0043 36\nout 0040 ff\nout 0040 ff\n";
  static constexpr const char* hook_ports =
      "out 0043 36\nout 0040 9b\nout 0040 2e\nout 0043 b6\nin 0021 b8\nout 0021 b8\n";
};

TEST_F(FileAccessTest, OpenUnhooksAndCloseHooksAgainAtTempo) {
  FILE* file = open_file(first.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ports(), unhook_ports);
  EXPECT_EQ(open_file_count, 1);
  EXPECT_EQ(pc.vectors[8], system_handler);
  EXPECT_EQ(pc.pit.channel(0).count, 65535u);

  tempo = 100;
  close_file(file);
  EXPECT_EQ(ports(), hook_ports);
  EXPECT_EQ(open_file_count, 0);
  EXPECT_EQ(pc.vectors[8], timer_interrupt);
  EXPECT_EQ(pc.pit.channel(0).count, 11931u);
}

// The hook programs tempo as it stands when the last file closes.
TEST_F(FileAccessTest, ReHookUsesTempoAtTheMomentOfTheClose) {
  FILE* file = open_file(first.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  tempo = 1000;
  close_file(file);
  EXPECT_EQ(pc.pit.channel(0).count, 1193u);
}

TEST_F(FileAccessTest, NestedFilesUnhookOnceAndHookOnce) {
  FILE* a = open_file(first.c_str(), "rb");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ports(), unhook_ports);
  FILE* b = open_file(second.c_str(), "rb");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(open_file_count, 2);
  close_file(b);
  EXPECT_EQ(ports(), "") << "the inner pair neither unhooks nor hooks";
  EXPECT_EQ(open_file_count, 1);
  EXPECT_EQ(pc.vectors[8], system_handler);
  close_file(a);
  EXPECT_EQ(ports(), hook_ports);
  EXPECT_EQ(open_file_count, 0);
}

TEST_F(FileAccessTest, FailedOpenWithNoFileOpenHooksAgain) {
  EXPECT_EQ(open_file(path("missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(ports(), std::string(unhook_ports) + hook_ports);
  EXPECT_EQ(open_file_count, 0);
  EXPECT_EQ(pc.vectors[8], timer_interrupt);
  EXPECT_EQ(pc.pit.channel(0).count, 11931u);
}

TEST_F(FileAccessTest, FailedOpenWithAFileOpenLeavesTheTimerUnhooked) {
  FILE* a = open_file(first.c_str(), "rb");
  ASSERT_NE(a, nullptr);
  ports();
  EXPECT_EQ(open_file(path("missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(ports(), "");
  EXPECT_EQ(open_file_count, 1);
  EXPECT_EQ(pc.vectors[8], system_handler);
  close_file(a);
  EXPECT_EQ(ports(), hook_ports);
}

// The mode reaches the standard library unchanged: "wb" creates and truncates.
TEST_F(FileAccessTest, ModeIsPassedThrough) {
  FILE* out = open_file(written.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fputs("abc", out);
  close_file(out);
  FILE* in = open_file(written.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char text[8] = {};
  EXPECT_EQ(fread(text, 1, sizeof text, in), 3u);
  EXPECT_STREQ(text, "abc");
  close_file(in);
  EXPECT_EQ(open_file(path("missing").c_str(), "r+b"), nullptr) << "r+ does not create";
}

// No tick is counted while a file is open: the system's own handler has the timer.
TEST_F(FileAccessTest, NoTickWhileAFileIsOpen) {
  FILE* file = open_file(first.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  uint32_t system_ticks = pc.system_ticks;
  while (pc.system_ticks < system_ticks + 3) cpu_halt();
  EXPECT_EQ(sequence_tick, 0);
  close_file(file);
  while (sequence_tick < 3) cpu_halt();
  EXPECT_EQ(pc.system_ticks, system_ticks + 3);
}

// A close that no open counted (a null handle, or a stream opened elsewhere) neither takes the
// count below 0 nor hooks a timer that is already hooked.
TEST_F(FileAccessTest, UncountedCloseLeavesCountAndTimerAlone) {
  close_file(nullptr);
  FILE* elsewhere = fopen(first.c_str(), "rb");
  ASSERT_NE(elsewhere, nullptr);
  close_file(elsewhere);
  EXPECT_EQ(open_file_count, 0);
  EXPECT_EQ(ports(), "");
  EXPECT_EQ(saved_timer_vector, system_handler);
  FILE* file = open_file(first.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ports(), unhook_ports) << "the next open still unhooks";
  close_file(file);
}

}  // namespace
