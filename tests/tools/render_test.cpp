// orbtool render run as a program against small files: the same input always gives the same
// trace (pinned by a golden), scripted keys and the stop time, the run-time limit, and the
// command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/short_song.h"
#include "tests/common/tool_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_songs::short_bank;
using test_songs::short_patch_map;
using test_songs::short_song;

constexpr uint64_t osc_hz = 14318180;
constexpr uint64_t tick_osc = 17045 * 12;  // 70 ticks per second

// 65536 bars of 4 beats of 32 ticks, nothing to play: days of silence.
const Bytes endless_song = {
    0x46, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

using test_files::ToolRun;
using test_files::slurp_text;

class OrbtoolRender : public test_files::FolderTest {
 protected:
  OrbtoolRender() : FolderTest("orbelle_render_test_") {}

  std::string short_song_files() const {
    write("short.sng", short_song);
    write("short.ins", short_bank());
    write("short.pat", short_patch_map());
    return path("short");
  }

  ToolRun orbtool(const std::string& arguments) const {
    std::string out = path("stdout"), err = path("stderr");
    std::string command = std::string(ORBTOOL_PATH) + " " + arguments + " >" + out + " 2>" + err;
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp_text(out), slurp_text(err)};
  }
};

// Event lines of a trace, split into fields.
std::vector<std::vector<std::string>> trace_lines(const std::string& trace) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    lines.push_back(f);
  }
  return lines;
}

TEST_F(OrbtoolRender, TheSameInputGivesTheSameTraceAndItMatchesTheGolden) {
  std::string base = short_song_files();
  ToolRun first = orbtool("render " + base + " --trace " + path("first.trace"));
  ToolRun second = orbtool("render " + base + " --trace " + path("second.trace"));
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(first.err, "");
  std::string trace = slurp_text(path("first.trace"));
  ASSERT_EQ(trace.rfind("# orbelle port trace 1\n# clock 14318180\n", 0), 0u);
  EXPECT_EQ(trace, slurp_text(path("second.trace")));

  std::filesystem::path golden = std::filesystem::path(ORBELLE_SOURCE_DIR) / "tests/golden/render_short_song/trace.txt";
  const char* update = std::getenv("ORBELLE_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    std::ofstream(golden, std::ios::binary) << trace;
    std::fprintf(stderr, "updated %s\n", golden.c_str());
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " is missing; ORBELLE_UPDATE_GOLDENS=1 writes it";
  EXPECT_TRUE(trace == slurp_text(golden)) << "the trace differs from " << golden
                                           << "; if the change is meant, ORBELLE_UPDATE_GOLDENS=1 rewrites it";
}

TEST_F(OrbtoolRender, KeysArriveAtTheirTimesFromTheStartAndStopAtIsTheSpaceBar) {
  std::string base = short_song_files();
  ToolRun keyed = orbtool("render " + base + " --key 0.05:0x61 --key 0.107:32 --trace " + path("keyed.trace"));
  ToolRun stopped = orbtool("render " + base + " --key 0.05:97 --stop-at 0.107 --trace " + path("stopped.trace"));
  ASSERT_EQ(keyed.status, 0) << keyed.err;
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  std::string trace = slurp_text(path("keyed.trace"));
  EXPECT_EQ(trace, slurp_text(path("stopped.trace")));
  std::vector<uint64_t> key_times;
  std::vector<std::string> key_bytes;
  for (const auto& f : trace_lines(trace)) {
    if (f.size() >= 3 && f[1] == "key") {
      key_times.push_back(std::stoull(f[0]));
      key_bytes.push_back(f[2]);
    }
  }
  ASSERT_EQ(key_bytes, (std::vector<std::string>{"61", "20"}));
  // Each is read at the first key query after it arrives: within a tick.
  EXPECT_GE(key_times[0], osc_hz / 20);
  EXPECT_LT(key_times[0], osc_hz / 20 + tick_osc);
  EXPECT_GE(key_times[1], osc_hz * 107 / 1000);
  EXPECT_LT(key_times[1], osc_hz * 107 / 1000 + tick_osc);
  // The stop at 0.107 s (7.5 ticks) ends the 14-tick song after 7 of its ticks.
  int ticks = 0;
  for (const auto& f : trace_lines(trace))
    if (f.size() >= 4 && f[1] == "int" && f[3] == "enter") ++ticks;
  EXPECT_EQ(ticks, 7);
}

TEST_F(OrbtoolRender, ASongThatDoesNotEndIsStoppedAtTheLimitAndSaysSo) {
  write("endless.sng", endless_song);
  ToolRun run = orbtool("render " + path("endless") + " --max-seconds 0.5 --trace " + path("endless.trace"));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("--max-seconds"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("0.5 s"), std::string::npos) << run.err;
  std::vector<std::vector<std::string>> lines = trace_lines(slurp_text(path("endless.trace")));
  ASSERT_GE(lines.size(), 4u);
  // The limit is a space bar at 0.5 s; the run then ends as after any stop: unhooked.
  bool key_seen = false;
  for (const auto& f : lines)
    if (f[1] == "key") {
      key_seen = true;
      EXPECT_EQ(f[2], "20");
      EXPECT_GE(std::stoull(f[0]), osc_hz / 2);
    }
  EXPECT_TRUE(key_seen);
  EXPECT_EQ(lines[lines.size() - 3], (std::vector<std::string>{lines[lines.size() - 3][0], "out", "0043", "36"}));
  EXPECT_EQ(lines.back()[2], "0040");
  EXPECT_EQ(lines.back()[3], "ff");
}

TEST_F(OrbtoolRender, ASongThatEndsBeforeTheLimitSaysNothing) {
  std::string base = short_song_files();
  ToolRun run = orbtool("render " + base + " --max-seconds 1 --trace " + path("short.trace"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST_F(OrbtoolRender, AMissingBankOrPatchMapIsNamedAndTheRunGoesOn) {
  write("half.sng", short_song);
  ToolRun run = orbtool("render " + path("half") + " --trace " + path("half.trace"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.find("half.sng"), std::string::npos) << run.err;
  // A run plays the bundled ones in their place.
  EXPECT_NE(run.err.find(path("half.ins") + ": no instrument bank (No such file or directory); the bundled General "
                                           "MIDI bank plays in its place"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(path("half.pat") + ": no patch map (No such file or directory); the bundled patch map "
                                           "plays in its place"),
            std::string::npos)
      << run.err;
}

// --bank none and --patches none run the song as the player runs it without them: the trace of a
// song with both beside it is then that of the song alone, and neither is said to be missing.
TEST_F(OrbtoolRender, NoneRunsTheSongWithoutItsBankAndPatchMap) {
  std::string base = short_song_files();
  write("alone.sng", short_song);
  ToolRun beside = orbtool("render " + base + " --bank none --patches none --trace " + path("none.trace"));
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.err, "");
  ToolRun alone = orbtool("render " + path("alone") + " --bank none --patches none --trace " + path("alone.trace"));
  ASSERT_EQ(alone.status, 0) << alone.err;
  std::string with_none = slurp_text(path("none.trace")), without = slurp_text(path("alone.trace"));
  ASSERT_FALSE(without.empty());
  EXPECT_EQ(with_none, without);
  ASSERT_EQ(orbtool("render " + base + " --trace " + path("beside.trace")).status, 0);
  EXPECT_NE(slurp_text(path("beside.trace")), without) << "the files beside the song play otherwise";
}

TEST_F(OrbtoolRender, AnUnwritableTraceIsAnError) {
  std::string base = short_song_files();
  ToolRun run = orbtool("render " + base + " --trace " + path("no/such/folder/t.trace"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no/such/folder/t.trace"), std::string::npos) << run.err;
}

TEST_F(OrbtoolRender, ABadCommandLineIsStatusTwo) {
  std::string base = short_song_files();
  for (const char* options : {"--key 1", "--key x:32", "--key 1:256", "--key 1:-1", "--key -1:32", "--key :32",
                              "--stop-at -1", "--max-seconds 0", "--max-seconds x"}) {
    ToolRun run = orbtool("render " + base + " " + options);
    EXPECT_EQ(run.status, 2) << options << ": " << run.err;
    EXPECT_FALSE(run.err.empty()) << options;
  }
  EXPECT_EQ(orbtool("render").status, 2);
}

}  // namespace
