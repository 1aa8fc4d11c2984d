// orbtool import, export, and render of a MIDI file, run as a program on small files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "convert/midi_song.h"
#include "formats/op2.h"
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

// Nine notes held on channel 1 and a tenth on channel 2 while they sound.
Bytes ten_notes() {
  std::vector<Bytes> events = {tempo(0, 500000)};
  for (int i = 0; i < 9; ++i) events.push_back(ev(i == 0 ? 0 : 2, {0x90, uint8_t(60 + i), 100}));
  events.push_back(ev(20, {0x91, 72, 100}));
  events.push_back(ev(100, {0x81, 72, 0}));
  for (int i = 0; i < 9; ++i) events.push_back(ev(0, {0x80, uint8_t(60 + i), 0}));
  return join({header(0, 1, 100), track(events)});
}

// Key-ons in a port trace: each cuts its voice's sound by writing 0xFF to register 0x80 and
// then 0x60 of the carrier, a pair no key-off writes.
size_t key_ons_in_trace(const std::string& trace) {
  size_t count = 0;
  int reg = -1, last_reg = -1, last_value = -1;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long osc;
    char port[5], value[3];
    if (std::sscanf(line.c_str(), "%llu out %4s %2s", &osc, port, value) != 3) continue;
    int v = int(std::strtol(value, nullptr, 16));
    if (std::string(port) == "0388") {
      reg = v;
      continue;
    }
    if (std::string(port) != "0389") continue;
    if (v == 0xFF && reg >= 0x60 && reg <= 0x75 && last_reg == reg + 0x20 && last_value == 0xFF) ++count;
    last_reg = reg;
    last_value = v;
  }
  return count / 2;  // the carrier's pair, then the modulator's
}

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
  // The copy of the bundled bank has its vibratos and sweeps counted for 200 ticks a second.
  Bytes bank = slurp(bundled("demo.ins")), copy = slurp(dir_ / "tune.ins");
  ASSERT_EQ(copy.size(), bank.size());
  for (size_t i = 0; i < bank.size(); ++i) {
    size_t field = i % 43;
    bool counted = (field == 28 || field == 37) && bank[i] != 0;
    if (counted && !(field == 37 && bank[i - 1] == 32)) EXPECT_NEAR(copy[i], bank[i] * 200.0 / 96, 0.5) << i;
    else EXPECT_EQ(copy[i], bank[i]) << i;
  }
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

// The player drops a note that finds nine voices busy; the import ends an older one for it,
// unless --no-steal keeps the file's notes as they are.
TEST_F(OrbtoolMidi, ATenthNoteIsHeardUnlessNoStealIsGiven) {
  write("ten.mid", ten_notes());
  ToolRun run = orbtool("import ten.mid -o stolen --report");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("voices: 10 notes, 0 would find no voice"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("stealing: 1 notes ended early so that later ones sound, by 0.500 s in all\n"),
            std::string::npos)
      << run.out;
  run = orbtool("import ten.mid -o kept --no-steal --report");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("voices: 10 notes, 1 would find no voice"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("stealing"), std::string::npos) << run.out;
  for (auto [name, key_ons] : {std::pair{"stolen", 10u}, std::pair{"kept", 9u}}) {
    run = orbtool(std::string("render ") + name + " --trace " + name + ".trace");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(key_ons_in_trace(test_files::slurp_text(dir_ / (std::string(name) + ".trace"))), key_ons) << name;
  }
}

// The pitch words the per-tick pass writes to voice 8, with the time of each in seconds.
std::vector<std::pair<double, int>> voice_8_pitch(const std::string& trace) {
  std::vector<std::pair<double, int>> words;
  int reg = -1, low = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long osc;
    char port[5], value[3];
    if (std::sscanf(line.c_str(), "%llu out %4s %2s", &osc, port, value) != 3) continue;
    int v = int(std::strtol(value, nullptr, 16));
    if (std::string(port) == "0388") reg = v;
    if (std::string(port) != "0389") continue;
    if (reg == 0xA8) low = v;
    else if (reg == 0xB8 && (v & 0x20)) words.push_back({double(osc) / 14318180.0, (v & 0x1F) << 8 | low});
  }
  return words;
}

// The vibrato's period: the mean time between the starts of its lowest stretches.
double vibrato_period(const std::vector<std::pair<double, int>>& words) {
  std::vector<double> lows;
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    size_t j = i;
    while (j + 1 < words.size() && words[j + 1].second == words[i].second) ++j;
    if (j + 1 < words.size() && words[i - 1].second > words[i].second && words[j + 1].second > words[i].second)
      lows.push_back(words[i].first);
  }
  return lows.size() < 3 ? 0 : (lows.back() - lows.front()) / double(lows.size() - 1);
}

// Program 16 (an organ) with the wheel up: its vibrato has the period in seconds that the
// bundled bank gives it at its own 96 ticks a second, also in a song of 200. A copy of the same
// bank named as a file is taken as it is, and warbles twice as fast.
TEST_F(OrbtoolMidi, TheBundledBanksVibratoKeepsItsSpeedInSeconds) {
  write("organ.mid", join({header(0, 1, 100), track({tempo(0, 500000), ev(0, {0xC0, 16}), ev(0, {0xB0, 1, 127}),
                                                       ev(0, {0x90, 60, 100}), ev(600, {0x80, 60, 0})})}));
  Bytes bank = slurp(bundled("demo.ins"));
  int half_period = bank[16 * 43 + 28];
  ASSERT_GT(half_period, 0);
  double at_96 = 2.0 * half_period / 96;
  struct Case {
    std::string options;
    double period;
  };
  for (const Case& c : {Case{"", at_96}, Case{"--bank " + bundled("demo.ins").string(), 2.0 * half_period / 200},
                        Case{"--bank " + bundled("demo.ins").string() + " --bank-rate 96", at_96}}) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(orbtool("import organ.mid -o organ " + c.options).status, 0);
    ASSERT_EQ(orbtool("render organ --trace organ.trace -y").status, 0);
    double period = vibrato_period(voice_8_pitch(test_files::slurp_text(dir_ / "organ.trace")));
    EXPECT_NEAR(period, c.period, 0.05 * c.period);
  }
}

formats::OplVoice op2_voice(uint8_t mult) {
  formats::OplVoice v;
  v.modulator = {uint8_t(0x20 | mult), 0x10, 0xF3, 0x47, 0};
  v.carrier = {uint8_t(0x20 | mult), 0x00, 0xF3, 0x47, 0};
  v.feedback_connection = 0x02;
  return v;
}

// An OP2 bank whose voices play an octave down: program 0 over multiples of 1/2, which cannot
// halve, so its notes move; program 1 over multiples of 2, which halve; program 2 a double voice
// whose first voice cannot move but whose second, 12 semitones above it, can double instead.
TEST_F(OrbtoolMidi, NoteOffsetsTheMultiplesCannotCarryMoveTheNotes) {
  formats::Op2Bank op2;
  for (auto& entry : op2.instruments) entry.voices[0].voice = op2_voice(1);
  op2.instruments[0].voices[0] = {op2_voice(0), 0, -12};
  op2.instruments[1].voices[0] = {op2_voice(2), 0, -12};
  op2.instruments[2].flags = formats::op2_double_voice;
  op2.instruments[2].voices[0] = {op2_voice(0), 0, -12};
  op2.instruments[2].voices[1] = {op2_voice(2), 0, 0};
  write("bank.op2", formats::write_op2(op2));
  std::vector<Bytes> events = {tempo(0, 500000), ev(0, {0xC1, 1}), ev(0, {0xC2, 2})};
  for (uint8_t c = 0; c < 3; ++c) events.push_back(ev(0, {uint8_t(0x90 | c), 60, 100}));
  for (uint8_t c = 0; c < 3; ++c) events.push_back(ev(c == 0 ? 100 : 0, {uint8_t(0x80 | c), 60, 0}));
  write("offsets.mid", join({header(0, 1, 100), track(events)}));

  ToolRun run = orbtool("import offsets.mid --bank bank.op2 --report");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("note offsets: 2 notes moved"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("note offsets"), std::string::npos) << "every offset is carried: " << run.err;
  notation::SongData song = notation::read_song_bytes(slurp(dir_ / "offsets.sng"));
  std::vector<std::pair<uint8_t, uint8_t>> keys;  // status, key
  for (const SongTimeEvent& event : song_time_events(song))
    if ((event.status & 0xE0) == 0x80) keys.push_back({event.status, event.data1});
  std::sort(keys.begin(), keys.end());
  std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x80, 48}, {0x81, 60}, {0x82, 48},
                                                       {0x90, 48}, {0x91, 60}, {0x92, 48}};
  EXPECT_EQ(keys, expected);
  // The multiples: program 0 keeps 1/2, program 1 halves to 1, program 2's second voice doubles
  // to 4 (it sounds 12 semitones above notes that are now 12 lower).
  Bytes bank = slurp(dir_ / "offsets.ins");
  notation::PatchMap patches = notation::read_patch_image(slurp(dir_ / "offsets.pat"));
  auto car_mult = [&](int program, int layer) { return bank[size_t(patches.layers[program][layer]) * 43 + 3]; };
  EXPECT_EQ(car_mult(0, 0), 0);
  EXPECT_EQ(car_mult(1, 0), 1);
  EXPECT_EQ(car_mult(2, 0), 0);
  EXPECT_EQ(car_mult(2, 1), 4);
}

// A muted MIDI channel silences the voices while they play its notes; the other channel's
// voice sounds as it does alone, and the allocation is the same (the muted note still takes voice
// 7, so the other keeps voice 8).
TEST_F(OrbtoolMidi, MutingAChannelSilencesItsNotesWhereverTheyPlay) {
  auto two = [](bool second) {
    std::vector<Bytes> events = {tempo(0, 500000), ev(0, {0x90, 60, 100})};
    if (second) events.push_back(ev(0, {0x91, 67, 100}));
    events.push_back(ev(100, {0x80, 60, 0}));
    if (second) events.push_back(ev(0, {0x81, 67, 0}));
    return join({header(0, 1, 100), track(events)});
  };
  write("two.mid", two(true));
  write("one.mid", two(false));
  const std::string dac = " --dac --rate 49716";
  // The samples, after the header and its title tag.
  auto samples = [&](const char* leaf) {
    Bytes wav = slurp(dir_ / leaf);
    std::string text(wav.begin(), wav.end());
    return Bytes(wav.begin() + long(text.find("data") + 8), wav.end());
  };
  ASSERT_EQ(orbtool("render one.mid -o one.wav" + dac).status, 0);
  for (const char* option : {"--mute-channel 2", "--solo-channel 1", "--mute-channel 2,3"}) {
    ToolRun run = orbtool(std::string("render two.mid -o muted.wav -y ") + option + dac);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(samples("muted.wav"), samples("one.wav")) << option;
  }
  ASSERT_EQ(orbtool("render two.mid -o both.wav" + dac).status, 0);
  EXPECT_NE(samples("both.wav"), samples("one.wav"));
  EXPECT_NE(orbtool("render two.mid -o x.wav --mute-channel 17").status, 0);
}

// A run of a MIDI file is the user's: its messages name the file, and a signal that ends it leaves
// no temporary folder behind.
TEST_F(OrbtoolMidi, AMidiRunNamesTheUsersFileAndLeavesNothingBehind) {
  // One note held for twenty minutes.
  write("long.mid", join({header(0, 1, 100), track({tempo(0, 500000), ev(0, {0x90, 60, 100}),
                                                    ev(240000, {0x80, 60, 0})})}));
  std::filesystem::create_directories(dir_ / "tmp");
  std::string tmp = "TMPDIR=" + path("tmp") + " ";
  ToolRun run = orbtool("render long.mid -o short.wav --max-seconds 0.2", tmp);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("orbtool render: long.mid: the song had not ended"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("orbtool-"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));

  std::string script = "cd " + dir_.string() + " && (" + tmp + ORBTOOL_PATH +
                       " render long.mid -o long.wav 2>/dev/null & pid=$!; "
                       "for i in $(seq 200); do [ -n \"$(ls tmp)\" ] && break; sleep 0.05; done; "
                       "sleep 0.2; kill -TERM $pid; wait $pid; echo $? >killed)";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_EQ(test_files::slurp_text(dir_ / "killed"), "143\n");  // ended by SIGTERM
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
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

  // A song whose list plays nothing: no entries, or only an entry whose sequence is missing.
  notation::SongData empty;
  empty.entries = {{7, 1}};
  std::vector<uint8_t> bytes = notation::write_song_bytes(empty);
  write("silent.sng", Bytes(bytes.begin(), bytes.end()));
  run = orbtool("export silent -o silent.mid");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "orbtool export: silent.sng: the song list plays nothing (no entry sends a message); no file written\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "silent.mid"));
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
