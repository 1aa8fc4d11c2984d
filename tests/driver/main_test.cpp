// The entry point and the run sequence seen at the ports: the command line check, the order of
// hook, rate, chip start-up, the three files and playback, and the timer across a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_sequence.h"
#include "player/clock.h"
#include "tests/driver/run_fixture.h"

namespace run_test {
namespace {

// The run told by its timer operations: "hook D" (vector taken, divisor D, IRQ 0 unmasked),
// "rate D" (divisor only), "unhook" (divisor 0xFFFF); "chip" for a run of chip writes,
// "speaker" for the speaker gate write, "key xx" for a key read.
std::vector<std::string> timer_story(const std::vector<TraceLine>& lines) {
  std::vector<std::string> story;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TraceLine& t = lines[i];
    if (t.kind == "out" && t.port == 0x43 && t.value == 0x36 && i + 2 < lines.size()) {
      unsigned divisor = lines[i + 1].value | (lines[i + 2].value << 8);
      bool channel2 = i + 3 < lines.size() && lines[i + 3].kind == "out" && lines[i + 3].port == 0x43 &&
                      lines[i + 3].value == 0xB6;
      bool unmask = channel2 && i + 5 < lines.size() && lines[i + 4].port == 0x21 && lines[i + 5].port == 0x21;
      if (!channel2)
        story.push_back(divisor == 0xFFFF ? "unhook" : "divisor " + std::to_string(divisor));
      else
        story.push_back((unmask ? "hook " : "rate ") + std::to_string(divisor));
      i += unmask ? 5 : channel2 ? 3 : 2;
    } else if (t.kind == "out" && (t.port == 0x388 || t.port == 0x389)) {
      if (story.empty() || story.back() != "chip") story.push_back("chip");
    } else if (t.kind == "out" && t.port == 0x61) {
      story.push_back("speaker");
    } else if (t.kind == "key") {
      char text[8];
      std::snprintf(text, sizeof text, "key %02x", t.value);
      story.push_back(text);
    }
  }
  return story;
}

bool any_tick(const std::vector<TraceLine>& lines) {
  for (const TraceLine& t : lines)
    if (t.kind == "int" && t.rest == "enter program") return true;
  return false;
}

TEST(RunSequence, AWrongArgumentCountPrintsTheUsageLineAndTouchesNothing) {
  for (std::vector<std::string> arguments : {std::vector<std::string>{"orbelle"},
                                            std::vector<std::string>{"orbelle", "a", "b"},
                                            std::vector<std::string>{"orbelle", "a", "b", "c"}}) {
    Traced run = run_traced(arguments);
    EXPECT_EQ(run.result.status, 1) << arguments.size();
    EXPECT_EQ(run.console, "\nUsage: orbelle <filename>\n");
    EXPECT_TRUE(parse_trace(run.trace).empty()) << run.trace;
  }
}

TEST(RunSequence, WithoutAnyFileTheRunPlaysNothingAndGivesTheTimerBack) {
  TempFolder folder;
  Traced run = run_traced({"orbelle", folder.path("missing")});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.console, "");
  std::vector<TraceLine> lines = parse_trace(run.trace);
  // Hook at 70, the rate 70 again, the chip's start-up, each file's failed open (unhook, hook),
  // the song's silence and the final unhook.
  EXPECT_EQ(timer_story(lines),
            (std::vector<std::string>{"hook 17045", "rate 17045", "chip", "unhook", "hook 17045", "unhook",
                                      "hook 17045", "unhook", "hook 17045", "speaker", "unhook"}));
  EXPECT_FALSE(any_tick(lines)) << "an empty song list takes no time";
  EXPECT_EQ(saved_timer_vector, nullptr);
}

TEST(RunSequence, FilesAreReadSongFirstAndPlaybackRunsAtTheFileTempo) {
  // Tempo 140 at scale 50: the song reader sets the scaled rate 70 as it ends, and each later
  // re-hook (bank, patch map) programs 140 from the tempo alone, so playback runs at 140.
  TempFolder folder;
  std::string base = folder.song("tempo", song_file(140, 50, {}, {}, {}));
  Traced run = run_traced({"orbelle", base});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(timer_story(parse_trace(run.trace)),
            (std::vector<std::string>{"hook 17045", "rate 17045", "chip", "unhook", "hook 8522", "rate 17045",
                                      "unhook", "hook 8522", "unhook", "hook 8522", "speaker", "unhook"}));
}

// One run per process: the player's globals start fresh only once.
class BaseNameLength : public ::testing::TestWithParam<size_t> {};

TEST_P(BaseNameLength, ANameTooLongForTheFileNameBufferReadsNothing) {
  // 115 characters and ".sng" fill the 120 bytes with the NUL; one more does not fit.
  size_t length = GetParam();
  Traced run = run_traced({"orbelle", std::string(length, 'n')});
  EXPECT_EQ(run.result.status, 0);
  std::vector<std::string> expected = {"hook 17045", "rate 17045", "chip"};
  if (length <= 115)
    expected.insert(expected.end(), {"unhook", "hook 17045", "unhook", "hook 17045", "unhook", "hook 17045"});
  expected.insert(expected.end(), {"speaker", "unhook"});
  EXPECT_EQ(timer_story(parse_trace(run.trace)), expected);
}

INSTANTIATE_TEST_SUITE_P(RunSequence, BaseNameLength, ::testing::Values(115u, 116u, 400u));

TEST(RunSequence, LoadSongFilesGivesThePatchMapReadersResult) {
  TempFolder folder;
  host::Machine pc;
  host::install_machine(&pc);
  timer_hook();
  folder.write("only_map.pat", patch_map_file());
  EXPECT_EQ(load_song_files(folder.path("only_map").c_str(), &song_list), 0);
  folder.write("no_map.sng", song_file(70, 100, {}, {}, {}));
  EXPECT_EQ(load_song_files(folder.path("no_map").c_str(), &song_list), -1);
  EXPECT_EQ(load_song_files(std::string(116, 'n').c_str(), &song_list), -1);
  timer_unhook();
}

}  // namespace
}  // namespace run_test
