// orbtool synth fed live through a FIFO gives what a song of the same messages gives: its port
// trace says at which tick each byte was read, a song with those messages at those ticks is
// rendered with its trace and the bank an import copies, and the chip's registers agree at
// every tick, so the key-ons come in
// the same order with the same pitches, and controllers, bends, program changes and all notes
// off act as they do in a song. The input's end releases every note and ends the command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "notation/song_writer.h"
#include "tests/common/tool_folder.h"
#include "tests/convert/midi_bytes.h"
#include "tests/midi/midi_fixture.h"

extern char** environ;

namespace {

// Runs orbtool with SDL's dummy driver (the sound card held to real time without a card),
// standard input on `keys` (/dev/null when -1) and output on /dev/null; returns its pid.
pid_t start_orbtool(std::vector<std::string> arguments, int keys = -1) {
  std::vector<std::string> variables;
  for (char** v = environ; *v; ++v)
    if (std::strncmp(*v, "SDL_AUDIODRIVER=", 16) != 0) variables.push_back(*v);
  variables.push_back("SDL_AUDIODRIVER=dummy");
  std::vector<char*> envp, argv;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  arguments.insert(arguments.begin(), ORBTOOL_PATH);
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (keys >= 0) {
    posix_spawn_file_actions_adddup2(&actions, keys, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, ORBTOOL_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A trace read back: the bytes the program took from the MIDI port with the tick each came
// in, and the chip's registers as each tick's handler began.
struct TraceReading {
  std::vector<std::pair<uint64_t, uint8_t>> bytes;  // (ticks since the program's clock started, byte)
  std::vector<std::array<uint8_t, 256>> ticks;      // registers at the start of each tick handler
  // Key-ons: (tick, voice, 0xB0 value, 0xA0 value), in the order they reached the chip.
  std::vector<std::array<unsigned, 4>> key_ons;
  size_t ticks_before_port = 0;  // ticks before the program first looked at the port
};

TraceReading read_trace(const std::string& text) {
  TraceReading reading;
  std::array<uint8_t, 256> regs{};
  unsigned selected = 0;
  bool port_seen = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string osc, kind, port, value;
    fields >> osc >> kind >> port >> value;
    if (kind == "int" && port == "08" && value == "enter") {
      std::string who;
      fields >> who;
      if (who == "program") reading.ticks.push_back(regs);
      continue;
    }
    if (kind != "in" && kind != "out") continue;
    unsigned p = unsigned(std::stoul(port, nullptr, 16)), v = unsigned(std::stoul(value, nullptr, 16));
    if (kind == "out" && p == 0x388) selected = v;
    if (kind == "out" && p == 0x389) {
      if (selected >= 0xB0 && selected <= 0xB8 && (v & 0x20) && !(regs[selected] & 0x20))
        reading.key_ons.push_back({unsigned(reading.ticks.size()), selected - 0xB0, v, regs[selected - 0x10]});
      regs[selected] = uint8_t(v);
    }
    if (kind == "in" && p == 0x331 && !port_seen) {
      port_seen = true;
      reading.ticks_before_port = reading.ticks.size();
    }
    // The program reads and carries out each byte with the timer held off: it acts in the tick
    // it was read in.
    if (kind == "in" && p == 0x330) reading.bytes.push_back({reading.ticks.size() - reading.ticks_before_port, uint8_t(v)});
  }
  return reading;
}

// The bytes as song events: whole messages with their status, at the tick of their last byte,
// where the parser carries them out.
std::vector<notation::SongEvent> song_events(const std::vector<std::pair<uint64_t, uint8_t>>& bytes) {
  std::vector<notation::SongEvent> events;
  uint8_t status = 0;
  std::vector<uint8_t> data;
  uint64_t tick = 0;
  for (auto [at, byte] : bytes) {
    if (byte & 0x80) {
      status = byte;
      data.clear();
      continue;
    }
    tick = at;
    data.push_back(byte);
    size_t wanted = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    if (data.size() == wanted) {
      events.push_back({status, data[0], wanted > 1 ? data[1] : uint8_t(0), uint16_t(tick)});
      data.clear();
    }
  }
  return events;
}

// Whether the writes after the program last looked at the MIDI port release `voice` (the
// player's stop sequence).
bool released_at_the_end(const std::string& text, unsigned voice) {
  size_t last_look = text.rfind(" in 0331 ");
  if (last_look == std::string::npos) return false;
  std::vector<midi_test::RegisterWrite> writes;
  std::istringstream tail(text.substr(last_look));
  unsigned selected = 0;
  for (std::string line; std::getline(tail, line);) {
    unsigned long long osc;
    unsigned port, value;
    char kind[8];
    if (std::sscanf(line.c_str(), "%llu %7s %x %x", &osc, kind, &port, &value) != 4 || std::strcmp(kind, "out") != 0)
      continue;
    if (port == 0x388) selected = value;
    if (port == 0x389) writes.push_back({uint8_t(selected), uint8_t(value)});
  }
  midi_test::Ops ops = midi_test::voice_operations(writes);
  return std::find(ops.begin(), ops.end(), "off " + std::to_string(voice)) != ops.end();
}

class SynthSongTest : public test_files::FolderTest {
 protected:
  SynthSongTest() : FolderTest("orbelle-synth-song-") {}
};

TEST_F(SynthSongTest, LiveBytesActAsTheSameMessagesOfASongAtTheTicksTheyCame) {
  std::string fifo = path("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t synth = start_orbtool({"synth", "--midi-in", fifo, "--trace", path("live.trace"), "--quiet"});
  ASSERT_GT(synth, 0);
  int out = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(out, 0);
  // Pieces as a keyboard and a sequencer send them, some a few milliseconds apart (within one
  // tick), some far apart; running status, real-time bytes inside messages, a chord in one write.
  const char* pieces[] = {
      "C0 05",       "90 3C 64", "40 64",    "E0 00 50",       "B0 01 40",    "91 F8 30 70", "80 3C 40",
      "90 40 00",    "C1 10",    "91 32 64", "B1 7B 00",       "99 24 64",    "89 24 40",    "B0 79 00",
      "FE 90 43 64", "E0 00 40", "C2 30 92 30 50 34 50 37 50 3C 50", "92 30 00 34 00", "B2 78 00", "80 43 40",
      "B2 7B 00",
      // A chord of nine notes and its controllers in one packet, every voice free for it.
      "B3 07 64 B3 0A 20 93 30 64 34 64 37 64 3C 64 40 64 43 64 48 64 4C 64 4F 64"};
  int gap_ms[] = {40, 3, 30, 25, 12, 37, 4, 30, 20, 45, 30, 10, 33, 26, 18, 50, 60, 2, 35, 40, 30, 300};
  for (size_t i = 0; i < std::size(pieces); ++i) {
    std::vector<uint8_t> bytes = midi_test::hex_bytes(pieces[i]);
    ASSERT_EQ(::write(out, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms[i]));
  }
  close(out);  // the input's end ends the synth
  ASSERT_EQ(wait_exit(synth), 0);

  TraceReading live = read_trace(test_files::slurp_text(path("live.trace")));
  std::vector<notation::SongEvent> events = song_events(live.bytes);
  // Every byte read, in the order sent.
  ASSERT_EQ(events.size(), 37u);
  // The bytes spread over many ticks, some sharing one.
  ASSERT_GT(events.back().time, 100u);

  notation::SongData song;
  song.tempo = 200;
  notation::SongTrack track;
  track.id = 1;
  track.events = events;
  song.tracks.push_back(track);
  notation::SongSequence sequence;
  sequence.id = 2;
  sequence.bars = uint16_t(events.back().time / 128 + 2);
  sequence.refs.push_back({1, 0});
  song.sequences.push_back(sequence);
  song.entries.push_back({2, 1});
  song.next_id = 3;
  write("song.sng", notation::write_song_bytes(song));
  // The song plays the bundled bank and patch map as an import copies them: the vibratos and
  // sweeps counted in the import's ticks, as the synth plays them.
  namespace mb = midi_bytes;
  write("one.mid", mb::join({mb::header(0, 1, 96), mb::track({mb::ev(0, {0x90, 60, 64}), mb::ev(96, {0x80, 60, 0})})}));
  std::string import = std::string(ORBTOOL_PATH) + " import " + path("one.mid") + " -o " + path("imported") +
                       " 2>/dev/null";
  ASSERT_EQ(std::system(import.c_str()), 0);
  std::string command = std::string(ORBTOOL_PATH) + " render " + path("song") + " --bank " + path("imported.ins") +
                        " --patches " + path("imported.pat") + " --trace " + path("song.trace") + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  TraceReading played = read_trace(test_files::slurp_text(path("song.trace")));

  // Both runs start alike, so their ticks line up from the first; compared up to a while after
  // the last message, before either has begun to end.
  size_t compared = live.ticks_before_port + events.back().time + 40;
  ASSERT_GT(live.ticks.size(), compared);
  ASSERT_GT(played.ticks.size(), compared);
  for (size_t t = 0; t < compared; ++t) {
    std::string differing;
    for (int r = 0; r < 256; ++r)
      if (live.ticks[t][r] != played.ticks[t][r]) differing += " " + std::to_string(r);
    ASSERT_EQ(differing, "") << "registers at tick " << t << "; the messages: " << [&] {
      std::string list;
      for (const auto& e : events) list += " " + std::to_string(e.time) + ":" + std::to_string(e.status);
      return list;
    }();
  }
  auto before = [&](const std::vector<std::array<unsigned, 4>>& ons) {
    std::vector<std::array<unsigned, 4>> kept;
    for (const auto& on : ons)
      if (on[0] < compared) kept.push_back(on);
    return kept;
  };
  EXPECT_EQ(before(live.key_ons), before(played.key_ons));
  // The chord's nine notes, last, all keyed on.
  ASSERT_GE(before(live.key_ons).size(), 18u);
  std::vector<unsigned> chord_voices;
  for (size_t i = before(live.key_ons).size() - 9; i < before(live.key_ons).size(); ++i)
    chord_voices.push_back(before(live.key_ons)[i][1]);
  std::sort(chord_voices.begin(), chord_voices.end());
  EXPECT_EQ(chord_voices, (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  // The input's end: the note still held is released as the player's stop releases it.
  EXPECT_TRUE(released_at_the_end(test_files::slurp_text(path("live.trace")), live.key_ons.back()[1]));
}

// Ended from outside while a note is held: by SIGTERM, and by the q key.
class SynthEnds : public SynthSongTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SynthEnds, ReleaseTheHeldNotesAndEndCleanly) {
  bool by_key = GetParam();
  std::string fifo = path("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  pid_t synth = start_orbtool({"synth", "--midi-in", fifo, "--trace", path("live.trace"), "--quiet"}, keys[0]);
  close(keys[0]);
  ASSERT_GT(synth, 0);
  int out = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(out, 0);
  const uint8_t note[] = {0x90, 0x3C, 0x64};
  ASSERT_EQ(::write(out, note, sizeof note), ssize_t(sizeof note));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (by_key) {
    ASSERT_EQ(::write(keys[1], "q", 1), 1);
  } else {
    kill(synth, SIGTERM);
  }
  EXPECT_EQ(wait_exit(synth), 0);
  close(out);
  close(keys[1]);
  std::string text = test_files::slurp_text(path("live.trace"));
  TraceReading live = read_trace(text);
  ASSERT_EQ(live.key_ons.size(), 1u);
  EXPECT_TRUE(released_at_the_end(text, live.key_ons[0][1]));
}

INSTANTIATE_TEST_SUITE_P(Ways, SynthEnds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "QKey" : "Sigterm"; });

TEST(Synth, WithoutASequencerItSaysSoAndSuggestsMidiIn) {
  std::string command = std::string(ORBTOOL_PATH) + " synth --quiet 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  int status = pclose(pipe);
  if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text.find("orbtool synth: no ALSA sequencer"), std::string::npos) << text;
  EXPECT_NE(text.find("--midi-in PATH"), std::string::npos) << text;
}

}  // namespace
