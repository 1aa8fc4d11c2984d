// orbtool import, export, and render of a MIDI file, run as a program on small files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "convert/midi_song.h"
#include "formats/smf.h"
#include "tests/common/tool_folder.h"
#include "tests/convert/midi_bytes.h"

namespace {

using namespace midi_bytes;

// Two notes on channel 2, a drum, a pan change (dropped) and aftertouch (dropped).
Bytes tune() {
  return join({header(1, 2, 96), track({name(0, "Conductor"), tempo(0, 500000)}),
               track({name(0, "Piano"), ev(0, {0xC1, 0}), ev(0, {0xB1, 10, 20}), ev(0, {0x91, 60, 100}),
                      ev(0, {0x99, 36, 100}), ev(48, {0xA1, 60, 10}), ev(48, {0x81, 60, 0}), ev(0, {0x89, 36, 0}),
                      ev(0, {0x91, 64, 100}), ev(96, {0x81, 64, 0})})});
}

using test_files::ToolRun;

class OrbtoolMidi : public test_files::FolderTest {
 protected:
  OrbtoolMidi() : FolderTest("orbelle_midi_test_") {}

  static Bytes slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Runs in the test's folder.
  ToolRun orbtool(const std::string& arguments, const std::string& environment = "") const {
    std::string command =
        "cd " + dir_.string() + " && " + environment + ORBTOOL_PATH + " " + arguments + " >stdout 2>stderr";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_files::slurp_text(dir_ / "stdout"),
            test_files::slurp_text(dir_ / "stderr")};
  }

  static std::filesystem::path bundled(const char* leaf) {
    return std::filesystem::path(ORBTOOL_PATH).parent_path().parent_path() / "demo" / leaf;
  }
};

TEST_F(OrbtoolMidi, ImportWritesTheSongAndCopiesOfTheBundledBankAndPatchMap) {
  write("tune.mid", tune());
  ToolRun run = orbtool("import tune.mid");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "orbtool import: tune.mid: dropped 2 messages the player has no use for: 1 aftertouch, "
                     "1 controller 10 (pan)\n");
  formats::SmfReadResult read = formats::read_smf(tune());
  convert::ImportResult imported = convert::import_midi(read.smf);
  ASSERT_TRUE(imported.song);
  EXPECT_EQ(slurp(dir_ / "tune.sng"), notation::write_song_bytes(*imported.song));
  EXPECT_EQ(slurp(dir_ / "tune.ins"), slurp(bundled("demo.ins")));
  EXPECT_EQ(slurp(dir_ / "tune.pat"), slurp(bundled("demo.pat")));
}

TEST_F(OrbtoolMidi, ImportTakesANameABankAPatchMapAndReports) {
  write("tune.mid", tune());
  write("my.ins", Bytes(11008, 7));
  write("my.pat", Bytes(15104, 1));
  ToolRun run = orbtool("import tune.mid -o out --bank my.ins --patches my.pat --report");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(slurp(dir_ / "out.ins"), Bytes(11008, 7));
  EXPECT_EQ(slurp(dir_ / "out.pat"), Bytes(15104, 1));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out.sng"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tune.sng"));
  // The patch map sounds instrument 1 in both layers for every program: three notes, two at a
  // time, need four voices.
  EXPECT_NE(run.out.find("tune.mid: 1 sequences, 2 tracks, 0:01.0 at 200 ticks a second\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("voices: 3 notes, 0 would find no voice, 0 would sound one of their two layers; "
                         "at most 4 of the 9 voices busy\n"),
            std::string::npos)
      << run.out;
}

TEST_F(OrbtoolMidi, BrokenAndForeignFilesAreToldOnStderr) {
  Bytes cut = tune();
  cut.resize(cut.size() - 6);  // the last note-off and the end-of-track
  write("cut.mid", cut);
  ToolRun run = orbtool("import cut.mid");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("cut.mid: track 2: its length runs 6 bytes past the end of the file"), std::string::npos) << run.err;

  write("song.txt", {'h', 'i'});
  run = orbtool("import song.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "orbtool import: song.txt: not a Standard MIDI File (no MThd header)\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "song.sng"));

  run = orbtool("import missing.mid");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("missing.mid: cannot open"), std::string::npos) << run.err;
}

TEST_F(OrbtoolMidi, ExportWritesAFileThatImportsBackToTheSameSong) {
  write("tune.mid", tune());
  ASSERT_EQ(orbtool("import tune.mid").status, 0);
  ToolRun run = orbtool("export tune -o back.mid");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  formats::SmfReadResult read = formats::read_smf(slurp(dir_ / "back.mid"));
  ASSERT_TRUE(read.ok);
  EXPECT_TRUE(read.warnings.empty());
  EXPECT_EQ(read.smf.format, 1);
  ASSERT_EQ(orbtool("import back.mid -o again").status, 0);
  EXPECT_EQ(slurp(dir_ / "again.sng"), slurp(dir_ / "tune.sng"));

  run = orbtool("export nothing -o x.mid");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("nothing.sng: cannot open"), std::string::npos) << run.err;
}

TEST_F(OrbtoolMidi, RenderPlaysAMidiFileAsItsImportedSong) {
  write("tune.mid", tune());
  ASSERT_EQ(orbtool("import tune.mid").status, 0);
  std::filesystem::create_directories(dir_ / "tmp");
  ToolRun direct = orbtool("render tune.mid -o direct.wav", "TMPDIR=" + path("tmp") + " ");
  ASSERT_EQ(direct.status, 0) << direct.err;
  ToolRun imported = orbtool("render tune -o imported.wav");
  ASSERT_EQ(imported.status, 0) << imported.err;
  Bytes a = slurp(dir_ / "direct.wav"), b = slurp(dir_ / "imported.wav");
  EXPECT_EQ(a, b);
  ASSERT_GT(a.size(), 44u + 44100);
  EXPECT_NE(std::count(a.begin() + 44, a.end(), 0), std::ptrdiff_t(a.size() - 44));  // not silent
  // No file of the run is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
}

}  // namespace
