// orbtool render of many files into a folder, run as a program: the files of renders one by
// one, failures that leave the others going, the outputs guarded, the command line's limits.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/common/short_song.h"
#include "tests/common/tool_folder.h"
#include "tests/convert/midi_bytes.h"
#include "tests/formats/log_bytes.h"

namespace {

using test_files::ToolRun;
namespace fs = std::filesystem;

class OrbtoolBatch : public test_files::FolderTest {
 protected:
  OrbtoolBatch() : FolderTest("orbelle_batch_test_") {}

  void SetUp() override {
    FolderTest::SetUp();
    write("song.sng", test_songs::short_song);
    write("song.ins", test_songs::short_bank());
    write("song.pat", test_songs::short_patch_map());
    using namespace midi_bytes;
    write("tune.mid", join({header(0, 1, 96), track({tempo(0, 500000), ev(0, {0xC0, 0}), ev(0, {0x90, 60, 100}),
                                                     ev(0, {0x90, 64, 100}), ev(96, {0x80, 60, 0}),
                                                     ev(0, {0x80, 64, 0})})}));
    // One voice keyed for a tenth of a second.
    write("note.vgm", log_bytes::vgm(0x151, {{0x50, 3579545}},
                                     {0x5A, 0x23, 0x01, 0x5A, 0x43, 0x00, 0x5A, 0x63, 0xE4, 0x5A, 0x83, 0x77, 0x5A,
                                      0xA0, 0x98, 0x5A, 0xB0, 0x31, 0x61, 0x3A, 0x11, 0x5A, 0xB0, 0x11, 0x66}));
    write("bad.mid", {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'});
  }

  ToolRun orbtool(const std::string& arguments) const {
    std::string out = path("stdout"), err = path("stderr");
    int status = std::system((std::string(ORBTOOL_PATH) + " " + arguments + " >" + out + " 2>" + err + " </dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_files::slurp_text(out), test_files::slurp_text(err)};
  }
  std::string bytes(const std::string& leaf) const { return test_files::slurp_text(path(leaf)); }
};

TEST_F(OrbtoolBatch, ASongAMidiFileAndALogGiveTheFilesTheyGiveOneByOne) {
  const std::string inputs = path("song") + " " + path("tune.mid") + " " + path("note.vgm");
  for (const char* leaf : {"song", "tune.mid", "note.vgm"}) {
    std::string name = fs::path(leaf).stem().string();
    ToolRun one = orbtool("render " + path(leaf) + " -o " + path(name + ".flac"));
    ASSERT_EQ(one.status, 0) << leaf << ": " << one.err;
  }
  // Two at a time with the processors shared out, then as many as there are processors, each
  // render on one thread.
  for (const char* jobs : {" -j 2", ""}) {
    std::string dir = path(std::string("out") + jobs);
    ToolRun batch = orbtool("render " + inputs + " --out-dir '" + dir + "'" + jobs);
    ASSERT_EQ(batch.status, 0) << jobs << ": " << batch.err;
    EXPECT_EQ(batch.err, "") << jobs;  // nothing but errors on a pipe, and there are none
    for (const char* name : {"song", "tune", "note"}) {
      std::string made = test_files::slurp_text(fs::path(dir) / (std::string(name) + ".flac"));
      EXPECT_GT(made.size(), 100u) << jobs << name;
      EXPECT_TRUE(made == bytes(std::string(name) + ".flac")) << jobs << ": " << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3) << jobs;
  }
}

TEST_F(OrbtoolBatch, AFailureOrANameTakenIsReportedAndTheOthersGoOn) {
  fs::create_directory(path("other"));
  write("other/tune.vgm", {});
  // The failures come before, between and after the good ones.
  ToolRun batch = orbtool("render " + path("bad.mid") + " " + path("song") + " " + path("other/tune.vgm") + " " +
                          path("tune.mid") + " " + path("note.vgm") + " " + path("other/tune.vgm") + " " +
                          path("missing") + " --out-dir " + path("out") + " --format wav -j 2");
  EXPECT_EQ(batch.status, 1) << batch.err;
  EXPECT_NE(batch.err.find("bad.mid: not a Standard MIDI File"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("missing.sng: cannot read the song"), std::string::npos) << batch.err;
  // The empty log has out/tune.wav first: the MIDI file of that name is not rendered, and the
  // log fails on its own.
  EXPECT_NE(batch.err.find("tune.mid: not rendered: " + path("out/tune.wav") + " is the output of " +
                           path("other/tune.vgm") + " already"),
            std::string::npos)
      << batch.err;
  EXPECT_NE(batch.err.find("other/tune.vgm: not rendered"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("orbtool render: 5 of 7 files failed\n"), std::string::npos) << batch.err;
  EXPECT_EQ(batch.err.find('\r'), std::string::npos);  // no progress line on a pipe
  EXPECT_TRUE(fs::exists(path("out/song.wav")));
  EXPECT_TRUE(fs::exists(path("out/note.wav")));
  EXPECT_FALSE(fs::exists(path("out/tune.wav")));
  EXPECT_FALSE(fs::exists(path("out/bad.wav")));

  // Outputs that exist are named before any render starts, and replaced with -y.
  fs::remove(path("out/note.wav"));
  std::string again = "render " + path("song") + " " + path("note.vgm") + " --out-dir " + path("out") + " --format wav";
  ToolRun refused = orbtool(again);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("out/song.wav exists; --force (or -y) replaces it"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(path("out/note.wav")));
  ToolRun forced = orbtool(again + " -y");
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(fs::exists(path("out/note.wav")));
}

TEST_F(OrbtoolBatch, SeveralInputsNeedAFolderAndTheFolderTakesNoOneFilesOutputs) {
  struct Case {
    std::string arguments;
    const char* says;
  };
  const Case cases[] = {
      {path("song") + " " + path("tune.mid"), "give --out-dir DIR"},
      {path("song") + " " + path("tune.mid") + " -o " + path("x.flac"), "give --out-dir DIR"},
      {path("song") + " --out-dir " + path("out") + " -o " + path("x.flac"), "-o, --trace, --vgm"},
      {path("song") + " --out-dir " + path("out") + " --trace " + path("x.trace"), "-o, --trace, --vgm"},
      {path("song") + " -o " + path("x.flac") + " -j 2", "--out-dir"},
      {path("song") + " --out-dir " + path("out") + " --format mp3", "--format"},
  };
  for (const Case& c : cases) {
    ToolRun run = orbtool("render " + c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_FALSE(fs::exists(path("x.flac")) || fs::exists(path("out"))) << c.arguments;
  }
}

}  // namespace
