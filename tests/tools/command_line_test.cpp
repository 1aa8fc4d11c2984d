// orbtool as people use it, run as a program: exit statuses by a table of command lines, names
// as typed, --bank and --patches, bounded listings, and files that are not songs at all, each
// run under a time limit so that a hang fails the test instead of stalling it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/common/file_bytes.h"
#include "tests/common/short_song.h"
#include "tests/common/tool_folder.h"

namespace {

namespace fs = std::filesystem;
using test_bytes::Bytes;
using test_bytes::FileBytes;
using test_songs::short_bank;
using test_songs::short_patch_map;
using test_songs::short_song;

using test_files::ToolRun;
constexpr auto& slurp = test_files::slurp_text;

class OrbtoolCommandLine : public test_files::FolderTest {
 protected:
  OrbtoolCommandLine() : FolderTest("orbelle_command_line_test_") {}

  std::string song_with_bank(const std::string& base) const {
    write(base + ".sng", short_song);
    write(base + ".ins", short_bank());
    write(base + ".pat", short_patch_map());
    return path(base);
  }

  // At most two minutes, whatever the files do: a run that hangs is killed and fails.
  ToolRun orbtool(const std::string& arguments, std::string out = "") const {
    if (out.empty()) out = path("stdout");
    std::string err = path("stderr");
    std::string command = "timeout -s KILL 120 " + std::string(ORBTOOL_PATH) + " " + arguments + " >" + out + " 2>" + err;
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fs::is_regular_file(out) ? slurp(out) : "", slurp(err)};
  }
};

TEST_F(OrbtoolCommandLine, ExitStatusesSayWhatWentWrong) {
  std::string song = song_with_bank("song");
  fs::create_directories(path("folder.sng"));
  write("text.txt", Bytes{'h', 'i', '\n'});
  std::string trace = " --trace " + path("t.trace");
  struct Case {
    std::string arguments;
    int status;  // 0 success, 1 a failure at run time, 2 a bad command line
    std::string out = "";  // where standard output goes
  };
  const Case cases[] = {
      {"render " + song + trace, 0},
      {"render " + song, 2},  // nothing to write
      {"render " + path("missing") + trace, 1},
      {"render " + path("folder") + trace, 1},
      {"render " + song + " --trace /dev/full", 1},
      {"render " + song + " -o /dev/full", 1},
      {"render " + song + " -o " + path("no/such/folder/x.wav"), 1},
      {"render " + song + " -o " + path("x.mp3"), 1},
      {"render " + song + " --bank " + path("missing.ins") + trace, 1},
      {"render " + song + " --patches " + path("missing.pat") + trace, 1},
      {"render " + song + " --max-seconds 0" + trace, 2},
      {"render " + song + " --no-such-option", 2},
      {"play " + path("missing") + " --quiet", 1},
      {"info " + song, 0},
      {"info " + path("missing"), 1},
      {"info " + path("folder"), 1},
      {"info " + song, 1, "/dev/full"},
      {"picture " + song + " -o " + path("p.png"), 0},
      {"picture " + path("missing") + " -o " + path("p.png"), 1},
      {"picture " + dir_.string() + " -o " + path("p.png"), 1},
      {"picture " + song + " -o /dev/full", 1},
      {"bank dump " + song + ".ins", 0},
      {"bank dump " + song + ".ins", 1, "/dev/full"},
      {"bank dump " + path("missing.ins"), 1},
      {"bank build " + path("text.txt") + " -o " + path("b.ins"), 1},
      {"bank build " + path("missing.txt") + " -o " + path("b.ins"), 1},
      {"song build " + path("missing.txt") + " -o " + path("s.sng"), 1},
      {"nosuchcommand", 2},
      {"", 2},
  };
  for (const Case& c : cases) {
    ToolRun run = orbtool(c.arguments, c.out);
    EXPECT_EQ(run.status, c.status) << c.arguments << " >" << c.out << "\n" << run.err;
    if (c.status != 0) {
      EXPECT_FALSE(run.err.empty()) << c.arguments;
    }
  }
}

// NAME, NAME.sng and a path that goes another way round name the same song and give the same
// run; so does the bank chosen with --bank instead of the one beside the song.
TEST_F(OrbtoolCommandLine, NamesAsTypedAndChosenBanksGiveTheSameRun) {
  std::string song = song_with_bank("song");
  write("bare.sng", short_song);  // no bank or patch map beside it
  write("other.ins", short_bank());
  write("other.pat", short_patch_map());
  ASSERT_EQ(orbtool("render " + song + " --trace " + path("expected.trace")).status, 0);
  const std::string expected = slurp(path("expected.trace"));
  ASSERT_FALSE(expected.empty());
  for (const std::string& arguments :
       {song, song + ".sng", dir_.string() + "/../" + dir_.filename().string() + "/song.sng",
        path("bare") + " --bank " + path("other.ins") + " --patches " + path("other.pat"),
        path("bare.sng") + " --bank " + path("other.ins") + " --patches " + path("other.pat")}) {
    ToolRun run = orbtool("render " + arguments + " --trace " + path("got.trace") + " -y");
    EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
    EXPECT_EQ(run.err, "") << arguments;
    EXPECT_EQ(slurp(path("got.trace")), expected) << arguments;
  }
  ToolRun info = orbtool("info " + path("bare.sng") + " --bank " + path("other.ins"));
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("bank        " + path("other.ins") + " (found)"), std::string::npos) << info.out;
}

// A directory by the bank's name, or a patch map that may not be read, is not there to read;
// each says why.
TEST_F(OrbtoolCommandLine, ABankOrPatchMapThatCannotBeReadSaysWhy) {
  write("odd.sng", short_song);
  fs::create_directories(path("odd.ins"));
  write("odd.pat", short_patch_map());
  bool as_superuser = geteuid() == 0;  // permissions do not bind the superuser
  chmod(path("odd.pat").c_str(), 0);
  ToolRun info = orbtool("info " + path("odd"));
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("bank        " + path("odd.ins") + " (is a directory)"), std::string::npos) << info.out;
  EXPECT_NE(info.err.find(path("odd.ins") + ": no instrument bank (is a directory)"), std::string::npos) << info.err;
  if (!as_superuser) {
    EXPECT_NE(info.out.find("patch map   " + path("odd.pat") + " (Permission denied)"), std::string::npos) << info.out;
    EXPECT_NE(info.err.find(path("odd.pat") + ": no patch map (Permission denied)"), std::string::npos) << info.err;
  }
  ToolRun json = orbtool("info --json " + path("odd"));
  EXPECT_NE(json.out.find("\"bank\":false"), std::string::npos) << json.out;
}

// The bundled bank is the demo's, which the build puts in its demo folder.
TEST_F(OrbtoolCommandLine, DefaultNamesTheBundledBankAndPatchMap) {
  write("bare.sng", short_song);
  ToolRun info = orbtool("info " + path("bare") + " --bank default --patches default");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, "");
  EXPECT_NE(info.out.find("demo.ins (found)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("demo.pat (found)"), std::string::npos) << info.out;
  // A run plays the bundled bank where the one beside the song is missing, as if it were named.
  ToolRun missing = orbtool("render " + path("bare") + " -o " + path("missing.wav"));
  ToolRun named = orbtool("render " + path("bare") + " --bank default --patches default -o " + path("named.wav"));
  ASSERT_EQ(missing.status, 0) << missing.err;
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(slurp(path("missing.wav")), slurp(path("named.wav")));
}

// More song entries than a 16-bit count holds, and a sequence of more references than the
// player plays: the listing names the first ones and counts the rest.
TEST_F(OrbtoolCommandLine, InfoListsAreCutAndSaySo) {
  FileBytes file;
  file.word(70).word(100).word(0).word(0);
  for (uint32_t i = 0; i < 70000; ++i) file.word(1).word(1);
  file.word(0xFFFF);
  file.word(1).name("S").word(1).word(1).word(8);
  for (uint16_t i = 0; i < 150; ++i) file.word(2).word(0);
  file.word(0xFFFF).word(0xFFFF);
  file.word(2).name("T").word(0xFFFF).word(0).word(0).word(0).word(0xFFFF);
  write("long.sng", file.bytes);
  ToolRun text = orbtool("info " + path("long"));
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\n  ... and 69800 more\n"), std::string::npos);
  EXPECT_NE(text.out.find("\n    ... and 50 more, which the player does not play\n"), std::string::npos);
  EXPECT_LT(std::count(text.out.begin(), text.out.end(), '\n'), 400);
  ToolRun json = orbtool("info --json " + path("long"));
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(",\"truncated\":true}\n"), std::string::npos);
  EXPECT_LT(json.out.size(), 100000u);
}

// Bytes that are no song (a sound file, noise) render and stop at the limit, and the sound
// file holds no more than that limit makes.
TEST_F(OrbtoolCommandLine, FilesThatAreNotSongsRenderWithinTheLimit) {
  Bytes wav = {'R', 'I', 'F', 'F', 0x24, 0x08, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
               1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 8, 0, 0};
  wav.resize(wav.size() + 2048, 0x7F);
  std::mt19937 random(13);
  Bytes noise(20000);
  for (uint8_t& byte : noise) byte = uint8_t(random());
  // Tempo 0xFFFF and a sequence of 65536 bars: the fastest, longest song a header can ask for.
  Bytes fastest = FileBytes{}.word(0xFFFF).word(0xFFFF).word(0).word(0).word(1).word(1).word(0xFFFF)
                      .word(1).name("S").word(0).word(0).word(0).word(0xFFFF).word(0xFFFF).bytes;
  const double limit_seconds = 3;
  const uint64_t most_bytes = uint64_t((limit_seconds + 1) * 44100 * 2) + 1024;  // the chip's tail and a header
  for (const auto& [name, bytes] : {std::pair{"wav", wav}, std::pair{"noise", noise}, std::pair{"fastest", fastest}}) {
    write(std::string(name) + ".sng", bytes);
    ToolRun run = orbtool("render " + path(name) + " --max-seconds 3 -y -o " + path("out.wav"));
    EXPECT_EQ(run.status, 0) << name << "\n" << run.err;
    std::error_code error;
    uint64_t size = fs::file_size(path("out.wav"), error);
    EXPECT_FALSE(error) << name;
    EXPECT_LE(size, most_bytes) << name;
  }
}

TEST_F(OrbtoolCommandLine, AMistypedWordIsNamedWithTheNearestSpelling) {
  std::string song = song_with_bank("song");
  struct Case {
    std::string arguments;
    std::string said;
  } cases[] = {
      {"rendr " + song, "orbtool: rendr is not a command; did you mean render?\n"},
      {"bank biuld x", "orbtool bank: biuld is not a command; did you mean build?\n"},
      {"render " + song + " --trac t", "orbtool render: --trac is not an option; did you mean --trace?\n"},
      {"render " + song + " --max-seconds 0", "orbtool render: --max-seconds: 0 is out of range: give a number above 0\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = orbtool(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.err.rfind(c.said, 0), 0u) << run.err;
  }
}

TEST_F(OrbtoolCommandLine, BuildsSayWhereTheyWrote) {
  std::ofstream(path("patches.txt")) << "program 0 0\n";
  ToolRun bank = orbtool("bank build " + path("patches.txt") + " -o " + path("p.pat"));
  EXPECT_EQ(bank.status, 0) << bank.err;
  EXPECT_EQ(bank.out, "orbtool bank build: wrote " + path("p.pat") + " (15104 bytes)\n");
  ToolRun song = orbtool("song build " + std::string(ORBELLE_SOURCE_DIR) + "/demo/song.txt -o " + path("s.sng"));
  EXPECT_EQ(song.status, 0) << song.err;
  EXPECT_EQ(song.out, "orbtool song build: wrote " + path("s.sng") + " (" + std::to_string(fs::file_size(path("s.sng"))) +
                          " bytes)\n");
}

}  // namespace
