// The habits every orbtool command shares, each run as a program on small files in a folder of
// the test's own: no file is replaced without --force, and the command names each one it
// would have replaced.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/short_song.h"
#include "tests/common/tool_folder.h"
#include "tests/convert/midi_bytes.h"

namespace {

namespace fs = std::filesystem;
using test_files::ToolRun;
using Bytes = std::vector<uint8_t>;

// The prefix ends in a slash, so a leaf name is appended directly, as in demo + "bank.txt". The
// sources there are read in place and outputs go to the test's own folder.
const std::string demo = std::string(ORBELLE_SOURCE_DIR) + "/demo/";

// Commands run with the test's folder as their working directory, so the command lines and the
// expected messages can hold bare names such as out.wav instead of full paths. The two captures,
// stdout and stderr, are files in that same folder and are overwritten by the next run, so a
// ToolRun keeps its own copy of the text.
class OrbtoolHabits : public test_files::FolderTest {
 protected:
  OrbtoolHabits() : FolderTest("orbelle_habits_test_") {}

  // Gives the tests a song with its bank and patch map beside it, a one-note MIDI file and a chip
  // script. The base's SetUp comes before the first write into the folder.
  void SetUp() override {
    FolderTest::SetUp();
    write("song.sng", test_songs::short_song);
    write("song.ins", test_songs::short_bank());
    write("song.pat", test_songs::short_patch_map());
    using namespace midi_bytes;
    // Status 0x90 starts key 60 at velocity 100 and 0x80 ends it 96 ticks later. With 96 in the
    // header as the ticks of a quarter note, the tune lasts one beat.
    write("tune.mid", join({header(0, 1, 96), track({ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0})})}));
    // The stream is a temporary, closed at the end of the statement, so the script is on disk
    // before a command opens it.
    std::ofstream(path("script.txt")) << "0 20 01\n10 end\n";
  }

  // Drops the program's name and then its directory from ORBTOOL_PATH: for build/bin/orbtool and
  // demo.ins the result is build/demo/demo.ins.
  static fs::path bundled(const char* leaf) { return fs::path(ORBTOOL_PATH).parent_path().parent_path() / "demo" / leaf; }

  // Runs in the test's folder, under a time limit.
  ToolRun orbtool(const std::string& arguments, const std::string& out = "stdout") const {
    return orbtool_at(ORBTOOL_PATH, arguments, out);
  }
  ToolRun orbtool_at(const std::string& program, const std::string& arguments, const std::string& out = "stdout") const {
    // The cd happens in the shell that std::system starts, so the test process keeps its own
    // working directory. The redirections belong to the command after the cd and so land in the
    // test's folder, unless out is an absolute path. A run killed at 120 seconds ends with a
    // status that is neither 0 nor 1, which the tests take as a failure.
    std::string command = "cd " + dir_.string() + " && timeout -s KILL 120 " + program + " " + arguments +
                          " >" + out + " 2>stderr";
    int status = std::system(command.c_str());
    // A shell that did not exit normally gives -1. The text of standard output is read from the
    // file named stdout, so it belongs to this run only when out keeps its default; the test that
    // passes /dev/full looks at the status and standard error alone.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_files::slurp_text(dir_ / "stdout"),
            test_files::slurp_text(dir_ / "stderr")};
  }
};

// Takes each command line through a refused run and then two forced ones, resetting the targets in
// between. A command with several outputs has to name them all in a single refusal: the render
// case must list four files.
TEST_F(OrbtoolHabits, EveryCommandRefusesToReplaceAFileUnlessForced) {
  struct Case {
    std::string arguments;
    std::vector<std::string> targets;  // every one exists before the run
  };
  const Case cases[] = {
      {"import tune.mid -o out", {"out.sng", "out.ins", "out.pat"}},
      {"export song -o out.mid", {"out.mid"}},
      {"bank build " + demo + "bank.txt -o out.ins", {"out.ins"}},
      {"bank build " + demo + "patches.txt -o out.pat", {"out.pat"}},
      {"bank import sbis -o out", {"out.ins", "out.pat"}},
      {"bank export song -o out.wopl", {"out.wopl"}},
      {"song build " + demo + "song.txt -o out.sng", {"out.sng"}},
      {"picture song -o out.png", {"out.png"}},
      {"chip script.txt -o out.wav", {"out.wav"}},
      {"render song -o out.wav --trace out.trace --vgm out.vgm --dro out.dro", {"out.wav", "out.trace", "out.vgm", "out.dro"}},
      {"render tune.mid -o out.flac", {"out.flac"}},
  };
  fs::create_directories(path("sbis"));
  // Fills the folder that the "bank import sbis" case reads. It has to happen before the loop, as
  // that case needs .sbi files to import once it is forced.
  ASSERT_EQ(orbtool("bank export song -o sbis").status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Three known bytes stand for the user's file, so a change of content shows that the command
    // wrote to it.
    for (const std::string& target : c.targets) write(target, {'o', 'l', 'd'});
    ToolRun refused = orbtool(c.arguments);
    EXPECT_EQ(refused.status, 1) << refused.err;
    for (const std::string& target : c.targets) {
      // Each is named, and none was written: import names all three before it writes any.
      EXPECT_NE(refused.err.find(target + " exists; --force (or -y) replaces it"), std::string::npos) << refused.err;
      EXPECT_EQ(test_files::slurp_text(path(target)), "old") << target;
    }
    for (const char* force : {" -y", " --force"}) {
      // The old bytes are put back before each spelling of the option. Without that, the --force
      // run would find what the -y run wrote, and the check for new content would pass even if
      // --force wrote nothing.
      for (const std::string& target : c.targets) write(target, {'o', 'l', 'd'});
      ToolRun forced = orbtool(c.arguments + force);
      EXPECT_EQ(forced.status, 0) << force << ": " << forced.err;
      for (const std::string& target : c.targets) EXPECT_NE(test_files::slurp_text(path(target)), "old") << target;
    }
    // Cases share target names, out.ins for one, so the files are cleared and the next case meets
    // only the targets it lists itself.
    for (const std::string& target : c.targets) fs::remove(path(target));
  }
}

// Exports the same bank into the same folder three times: into an empty folder, again without
// force, and again with -y. The refusal names five files and gives the rest as a number, so with
// 20 files it would say "15 more errors".
TEST_F(OrbtoolHabits, AFolderOfSbiFilesNamesTheFirstFewItWouldReplaceAndCountsTheRest) {
  fs::create_directories(path("sbi"));
  fs::copy_file(bundled("demo.ins"), path("gm.ins"));
  ASSERT_EQ(orbtool("bank export gm -o sbi").status, 0);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path("sbi"))) ++files;
  // At least seven files leave two or more beyond the five named, which the plural in the expected
  // summary line needs.
  ASSERT_GT(files, 6u);
  ToolRun again = orbtool("bank export gm -o sbi");
  EXPECT_EQ(again.status, 1);
  size_t named = 0;
  // Counts the refusals by their common phrase, starting each search one character past the last
  // hit so that the same one is not found twice.
  for (size_t at = again.err.find(" exists; "); at != std::string::npos; at = again.err.find(" exists; ", at + 1)) ++named;
  EXPECT_EQ(named, 5u) << again.err;
  EXPECT_NE(again.err.find("orbtool bank export: " + std::to_string(files - 5) + " more errors like the ones above\n"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(orbtool("bank export gm -o sbi -y").status, 0);
}

// A full disk, through links to /dev/full named as each output is named: every output says it
// once, in our words, whatever library wrote the file.
TEST_F(OrbtoolHabits, AFullDiskIsSaidOnceInOurWordsForEveryOutput) {
  // /dev/full is a device on Linux that fails writes with the error for a full disk; elsewhere
  // there may be none to test with.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  // Makes the register log that "render song.vgm" takes as input below, while there is still a
  // real file to write to.
  ASSERT_EQ(orbtool("render song --vgm song.vgm").status, 0);
  // The links carry the extension of the format being written. No command below passes --force, so
  // the test also relies on a link to a device not being refused as a file that exists.
  for (const char* leaf : {"full.wav", "full.flac", "full.ogg", "full.trace", "full.vgm", "full.vgz", "full.dro",
                           "full.mid", "full.png", "full.ins", "full.wopl", "full.sng"})
    fs::create_symlink("/dev/full", path(leaf));
  // The last five write no file at all: their output is the listing, help or version text itself,
  // which fails through the redirected standard output.
  const std::string outputs[] = {
      "render song -o full.wav",       "render song -o full.flac",       "render song -o full.ogg",
      "render song --trace full.trace", "render song --vgm full.vgm",    "render song --vgz full.vgz",
      "render song --dro full.dro",    "render tune.mid -o full.wav",    "render song.vgm -o full.flac",
      "chip script.txt -o full.wav",   "export song -o full.mid",        "picture song -o full.png",
      "bank build " + demo + "bank.txt -o full.ins", "bank export song -o full.wopl",
      "song build " + demo + "song.txt -o full.sng", "info song",        "bank dump song.ins",
      "--help",                        "--version",                      "render --help",
  };
  for (const std::string& arguments : outputs) {
    SCOPED_TRACE(arguments);
    // Listings and help go to standard output, here the full device too.
    ToolRun run = orbtool(arguments, "/dev/full");
    EXPECT_EQ(run.status, 1) << run.err;
    // The lower-case phrase is orbtool's own wording and must appear exactly once. The system's
    // text for this error begins with a capital, so finding "No space" would mean that a raw
    // system message came through, and "libpng" that the PNG library spoke for itself.
    size_t said = run.err.find("no space left on device");
    EXPECT_NE(said, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("no space left on device", said + 1), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("No space"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libpng"), std::string::npos) << run.err;
  }
}

// A program copied away from the build has no bank or patch map beside it: the bundled ones are
// compiled in.
TEST_F(OrbtoolHabits, ACopiedProgramHasTheBundledBankAndPatchMap) {
  // The program sits in a bin folder, like the built one, but elsewhere has no demo folder beside
  // bin, which is where bundled() finds the files for the build.
  fs::create_directories(path("elsewhere/bin"));
  fs::copy_file(ORBTOOL_PATH, path("elsewhere/bin/orbtool"));
  auto copied = [&](const std::string& arguments) {
    return orbtool_at(path("elsewhere/bin/orbtool"), arguments);
  };
  // The copy imports as the build tree's orbtool does, with the same bank and patch map.
  ASSERT_EQ(orbtool("import tune.mid -o built").status, 0);
  ToolRun import = copied("import tune.mid -o copied");
  ASSERT_EQ(import.status, 0) << import.err;
  // Comparing all three files byte for byte shows that the compiled-in bank and patch map lead to
  // the same import as those of the build tree.
  for (const char* extension : {".sng", ".ins", ".pat"})
    EXPECT_EQ(test_files::slurp_text(path(std::string("copied") + extension)),
              test_files::slurp_text(path(std::string("built") + extension)))
        << extension;
  for (const char* arguments : {"render tune.mid -o mid.wav", "render song --bank default --patches default -o gm.wav"}) {
    ToolRun run = copied(arguments);
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
  }
  // A song with no bank or patch map beside it plays with the bundled ones, and says so.
  fs::copy_file(path("song.sng"), path("alone.sng"));
  ToolRun alone = copied("render alone -o alone.wav");
  EXPECT_EQ(alone.status, 0) << alone.err;
  // The whole of standard error is compared, so there may be these two notices, bank first, and
  // nothing else.
  EXPECT_EQ(alone.err, "orbtool render: alone.ins: no instrument bank (No such file or directory); the bundled "
                       "General MIDI bank plays in its place\n"
                       "orbtool render: alone.pat: no patch map (No such file or directory); the bundled patch map "
                       "plays in its place\n");
  // Naming the defaults must give the same sound as falling back to them, so the two WAV files
  // have to match to the byte.
  ToolRun gm = copied("render alone --bank default --patches default -o named.wav");
  EXPECT_EQ(test_files::slurp_text(path("alone.wav")), test_files::slurp_text(path("named.wav")));
}

// Inputs that come in another wrapping must give the same result as the plain form: a MIDI file
// inside RIFF, and a folder of .sbi files instead of a list of them.
TEST_F(OrbtoolHabits, FilesPeopleHaveAreTaken) {
  // A RIFF MIDI file is the MIDI file inside it.
  Bytes smf = test_files::slurp_bytes(path("tune.mid"));
  // Bytes 4 to 7 are left at zero for the RIFF size, which is known only once the MIDI file has
  // been appended. The data chunk's own length follows, lowest byte first.
  Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
  for (int shift : {0, 8, 16, 24}) riff.push_back(uint8_t(smf.size() >> shift));
  riff.insert(riff.end(), smf.begin(), smf.end());
  // The RIFF size leaves out the first eight bytes, the tag and the size itself, so here it is the
  // MIDI file's length plus 12.
  uint32_t riff_size = uint32_t(riff.size() - 8);
  for (int i = 0; i < 4; ++i) riff[4 + i] = uint8_t(riff_size >> (8 * i));
  write("tune.rmi", riff);
  ASSERT_EQ(orbtool("import tune.mid -o from-mid").status, 0);
  ToolRun rmi = orbtool("import tune.rmi -o from-rmi");
  ASSERT_EQ(rmi.status, 0) << rmi.err;
  EXPECT_EQ(test_files::slurp_text(path("from-rmi.sng")), test_files::slurp_text(path("from-mid.sng")));
  ToolRun render = orbtool("render tune.rmi -o rmi.wav");
  EXPECT_EQ(render.status, 0) << render.err;
  // A plain WAV header takes 44 bytes, so a larger file holds sound as well.
  EXPECT_GT(fs::file_size(path("rmi.wav")), 44u);

  // The folder bank export writes is a bank import's input, its files in the order of their names.
  fs::create_directories(path("kit"));
  fs::copy_file(bundled("demo.ins"), path("gm.ins"));
  fs::copy_file(bundled("demo.pat"), path("gm.pat"));
  ASSERT_EQ(orbtool("bank export gm -o kit").status, 0);
  ToolRun folder = orbtool("bank import kit -o from-folder");
  ASSERT_EQ(folder.status, 0) << folder.err;
  // The shell expands the pattern into a sorted list, which has to match the order in which the
  // folder import takes the files.
  ASSERT_EQ(orbtool("bank import kit/*.sbi -o from-files").status, 0);
  EXPECT_EQ(test_files::slurp_text(path("from-folder.ins")), test_files::slurp_text(path("from-files.ins")));
  EXPECT_EQ(test_files::slurp_text(path("from-folder.pat")), test_files::slurp_text(path("from-files.pat")));
  fs::create_directories(path("empty"));
  // An empty folder is a failure with its own message, not an import that yields an empty bank.
  ToolRun empty = orbtool("bank import empty -o never");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "empty: a folder without .sbi files\n");
}

// Files are made that start like one kind and are given where another is wanted; the message must
// say both what the file is and what was needed.
TEST_F(OrbtoolHabits, AFileOfAnotherKindIsRefusedWithWhatItIs) {
  // Ten bytes are no usable bank, so the file has to be recognised without being read as a
  // complete one.
  write("GENMIDI.op2", {'#', 'O', 'P', 'L', '_', 'I', 'I', '#', 0, 0});
  write("log.vgm", {'V', 'g', 'm', ' ', 0, 0, 0, 0});
  // Song bytes under a bank's extension: the expected message calls mixed.ins a song, so the
  // content decides and not the name.
  fs::copy_file(path("song.sng"), path("mixed.ins"));
  // The comment line comes first, so telling a patch map source from a bank source means reading
  // past it.
  std::ofstream(path("patches.txt")) << "# a map\nprogram 0 0\n";
  std::ofstream(path("bank.txt")) << "instrument 1\nend\n";
  struct Case {
    std::string arguments;
    std::string said;  // after "orbtool COMMAND: "
  };
  const Case cases[] = {
      {"info GENMIDI.op2", "GENMIDI.op2 is an OP2 bank, not a song"},
      {"info song.ins", "song.ins is an instrument bank, not a song"},
      {"render song --bank tune.mid -o x.wav", "tune.mid is a MIDI file, not an instrument bank"},
      {"render song --bank song.sng -o x.wav", "song.sng is a song, not an instrument bank"},
      {"play song --patches tune.mid --quiet", "tune.mid is a MIDI file, not a patch map"},
      {"play song --patches song.ins --quiet", "song.ins is an instrument bank, not a patch map"},
      {"import tune.mid --bank log.vgm -o t", "log.vgm is a VGM register log, not an instrument bank"},
      {"import song.sng -o t", "song.sng is a song, not a MIDI file"},
      {"bank dump song.sng", "song.sng is a song, not an instrument bank or a patch map"},
      {"bank dump tune.mid", "tune.mid is a MIDI file, not an instrument bank or a patch map"},
      {"bank build patches.txt -o x.ins", "patches.txt is a patch map source (text), not a bank source"},
      {"bank build bank.txt -o x.pat", "bank.txt is a bank source (text), not a patch map source"},
      {"bank build GENMIDI.op2 -o x.ins", "GENMIDI.op2 is an OP2 bank, not a bank source"},
      {"bank export mixed -o x.wopl", "mixed.ins is a song, not an instrument bank"},
      {"song build bank.txt -o x.sng", "bank.txt is a bank source (text), not a score"},
      {"picture song.ins -o x.png", "song.ins is an instrument bank, not a song"},
      {"export tune.mid -o x.mid", "tune.mid: export writes a song as MIDI; its input is a song name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = orbtool(c.arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(": " + c.said), std::string::npos) << run.err;
    // A refusal must come before any output is created. As the cases share names such as x.wav, a
    // file left by one would also show in those after it.
    for (const char* made : {"x.wav", "x.ins", "x.pat", "x.sng", "x.png", "x.mid", "t.sng"})
      EXPECT_FALSE(fs::exists(path(made))) << made;
  }
  // What is of the kind wanted, or cannot be told, is taken: the player reads any bytes.
  for (const std::string& arguments : std::vector<std::string>{"info song", "bank dump song.ins", "bank dump song.pat", "song build " + demo + "song.txt -o s.sng",
                                        "bank build patches.txt -o p.pat", "bank build bank.txt -o b.ins"}) {
    // These outputs have names not used before in the folder, so no --force is needed and status 0
    // depends on the input's kind alone.
    ToolRun run = orbtool(arguments);
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
  }
}

}  // namespace
