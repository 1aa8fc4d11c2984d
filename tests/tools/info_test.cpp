// orbtool info against small song files: the text and JSON reports, missing files, bad names
// and the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/tool_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tempo 120, scale 300; entries for sequence 10 and for 99, which no sequence has; sequence 10
// "Verse", 2 bars of 3 beats of 24 ticks, plays track 20, track 21 muted, and track 99, which
// no track has; tracks 20 "Bass" (2 events) and 21 "Lead" (1 event).
const Bytes example_song = {
    0x78, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x64, 0x00,
    0x0A, 0x00, 0x05, 0x00, 0x63, 0x00, 0x00, 0x00, 0xFF, 0xFF,
    0x0A, 0x00, 'V', 'e', 'r', 's', 'e', 0x00, 0x02, 0x00, 0x03, 0x00, 0x18, 0x00,
    0x14, 0x00, 0x00, 0x00, 0x15, 0x00, 0x01, 0x00, 0x63, 0x00, 0x00, 0x00, 0xFF, 0xFF,
    0xFF, 0xFF,
    0x14, 0x00, 'B', 'a', 's', 's', 0x00, 0x01, 0x00, 0x02, 0x00, 0x07, 0x00, 0x21, 0x00,
    0x92, 0x24, 0x64, 0x00, 0x00, 0x82, 0x24, 0x00, 0x60, 0x00,
    0x15, 0x00, 'L', 'e', 'a', 'd', 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x50, 0x00,
    0xC3, 0x50, 0x00, 0x00, 0x00,
    0xFF, 0xFF,
};

using test_files::ToolRun;

class OrbtoolInfo : public test_files::FolderTest {
 protected:
  OrbtoolInfo() : FolderTest("orbelle_info_test_") {}

  std::string base(const std::string& name) const { return path(name); }

  static std::string slurp(const std::filesystem::path& file) { return test_files::slurp_text(file); }

  ToolRun orbtool(const std::string& arguments) const {
    std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    std::string command =
        std::string(ORBTOOL_PATH) + " " + arguments + " >" + out + " 2>" + err;
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }
};

}  // namespace

TEST_F(OrbtoolInfo, JsonReportsPlayOrderSequencesAndFiles) {
  write("song.sng", example_song);
  write("song.pat", Bytes(512, 0));
  ToolRun run = orbtool("info --json " + base("song"));
  EXPECT_EQ(run.status, 0);
  // 144 ticks at 120 ticks per second: playback runs at the file's tempo.
  EXPECT_EQ(run.out,
            "{\"tempo\":120,\"tempo_scale\":300,"
            "\"files\":{\"song\":true,\"bank\":false,\"patch_map\":true},"
            "\"song\":["
            "{\"id\":10,\"sequence\":\"Verse\",\"bars\":2,\"beats_per_bar\":3,"
            "\"ticks_per_beat\":24,\"ticks\":144,\"seconds\":1.200},"
            "{\"id\":99,\"sequence\":null,\"bars\":null,\"beats_per_bar\":null,"
            "\"ticks_per_beat\":null,\"ticks\":null,\"seconds\":null}],"
            "\"sequences\":["
            "{\"id\":10,\"name\":\"Verse\",\"bars\":2,\"beats_per_bar\":3,\"ticks_per_beat\":24,"
            "\"ticks\":144,\"seconds\":1.200,\"refs\":["
            "{\"id\":99,\"track\":null,\"channel\":null,\"program\":null,\"events\":null,"
            "\"muted\":false},"
            "{\"id\":21,\"track\":\"Lead\",\"channel\":3,\"program\":80,\"events\":1,"
            "\"muted\":true},"
            "{\"id\":20,\"track\":\"Bass\",\"channel\":2,\"program\":33,\"events\":2,"
            "\"muted\":false}]}],\"truncated\":false}\n");
  EXPECT_NE(run.err.find(base("song") + ".ins: no instrument bank (No such file or directory); the player plays "
                                       "on without it"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("--bank default"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(".pat"), std::string::npos) << run.err;
}

TEST_F(OrbtoolInfo, TextReportsTheSame) {
  write("song.sng", example_song);
  write("song.ins", Bytes(256 * 43, 0));
  ToolRun run = orbtool("info " + base("song"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "song file   " + base("song") + ".sng (found)\n" +
            "bank        " + base("song") + ".ins (found)\n" +
            "patch map   " + base("song") + ".pat (No such file or directory)\n" +
            "tempo       120 ticks per second, scale 300%\n"
            "\n"
            "song list, in play order:\n"
            "    1  \"Verse\"  2 bars x 3 beats x 24 ticks = 144 ticks, 1.200 s\n"
            "    2  (no sequence has id 99)\n"
            "\n"
            "sequences:\n"
            "  \"Verse\"  id 10  2 bars x 3 beats x 24 ticks\n"
            "    (no track has id 99)\n"
            // Channels as people count them, where the JSON above keeps the file's 0-15.
            "    \"Lead\"  channel 4  program 80  events 1  muted\n"
            "    \"Bass\"  channel 3  program 33  events 2\n");
  EXPECT_NE(run.err.find(base("song") + ".pat: no patch map (No such file or directory); the player plays on "
                                       "without it"),
            std::string::npos)
      << run.err;
}

// Names are the stored bytes up to the first NUL, at most 32; bytes outside printable ASCII
// are escaped, as are quotes and backslashes. A limit of 0 counts 65536, and a tempo of 0 has
// no seconds.
TEST_F(OrbtoolInfo, NamesAreEscapedAndOddTimingsAreShownAsTheClockCountsThem) {
  Bytes song = {0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00,  // tempo 0, scale 100
                0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF};              // entry: sequence 1
  const std::string long_name = "0123456789abcdef0123456789abcdefTAIL";
  song.insert(song.end(), {0x01, 0x00});
  song.insert(song.end(), long_name.begin(), long_name.end());
  song.insert(song.end(), {0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00,  // 0 bars of 2 x 1
                           0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                           0x05, 0x00, 'A', 0x01, 0xE9, '"', '\\', 'z', 0x00,
                           0xFF, 0xFF, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00});
  write("odd.sng", song);
  ToolRun run = orbtool("info --json " + base("odd"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"sequence\":\"0123456789abcdef0123456789abcdef\",\"bars\":0,"
                         "\"beats_per_bar\":2,\"ticks_per_beat\":1,\"ticks\":131072,"
                         "\"seconds\":null}"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"track\":\"A\\u0001\\u00E9\\\"\\\\z\",\"channel\":9,\"program\":0,"
                         "\"events\":0,\"muted\":false"),
            std::string::npos)
      << run.out;
}

TEST_F(OrbtoolInfo, AMissingSongFileIsStatus1) {
  ToolRun run = orbtool("info --json " + base("none"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "orbtool info: " + base("none") + ".sng: cannot read the song (No such file or directory)\n");
}

// The player builds each file name in a 120-byte buffer; a longer path is read through a
// folder of the run's own, and shown as typed.
TEST_F(OrbtoolInfo, AMidiFileIsToldForWhatItIs) {
  write("tune.mid", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96});
  ToolRun run = orbtool("info " + base("tune.mid"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(base("tune.mid") + ": info reads songs and register logs, not MIDI files"), std::string::npos)
      << run.err;
}

TEST_F(OrbtoolInfo, AFileNameTooLongForThePlayersBufferIsReadAllTheSame) {
  const size_t dir_length = (dir_ / "").string().size();
  const std::string fits = std::string(115 - dir_length, 'f');  // 115 + ".sng" + NUL = 120
  const std::string folder = std::string(100, 'd');
  const std::string deep = folder + "/" + folder + "/" + folder + "/song";  // a path of over 300 characters
  std::filesystem::create_directories(dir_ / folder / folder / folder);
  for (const std::string& name : {fits, fits + "g", deep}) {
    write(name + ".sng", example_song);
    ToolRun run = orbtool("info " + base(name));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("song file   " + base(name) + ".sng (found)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"Verse\""), std::string::npos) << run.out;
  }
}

TEST_F(OrbtoolInfo, AShortBankOrPatchMapIsReadAsFarAsItGoesAndSaysSo) {
  write("song.sng", example_song);
  write("short.ins", Bytes(5));
  write("short.pat", Bytes(7));
  struct Case {
    const char* option;
    const char* leaf;
    const char* says;
  } cases[] = {
      {"--bank", "short.ins", "short.ins: 5 bytes, where an instrument bank holds 11008; the player reads what there is"},
      {"--patches", "short.pat", "short.pat: 7 bytes, where a patch map holds 15104; the player reads what there is"},
  };
  for (const Case& c : cases) {
    ToolRun run = orbtool("info " + base("song") + " " + c.option + " " + base(c.leaf));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST_F(OrbtoolInfo, CommandLine) {
  EXPECT_EQ(orbtool("info").status, 2);                      // no name
  EXPECT_EQ(orbtool("info a b").status, 2);                  // two names
  EXPECT_EQ(orbtool("info --colour " + base("x")).status, 2);  // unknown option
  ToolRun help = orbtool("info --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
  ToolRun version = orbtool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("orbtool "), std::string::npos);
}
