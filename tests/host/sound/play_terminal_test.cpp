// orbtool play on a pseudo-terminal, in real time on SDL's dummy card: the channel view shows
// the entry, the sequence, the notes and the meters of the voices that sound; the arrows seek
// by entry and the digits mute; every way out (the end, q, Esc, Ctrl-C, the signals that end a
// process, a crash) gives the terminal back as it was. Through SDL's disk driver, a muted voice
// is missing from what the card gets exactly as from a render.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/forked_child.h"
#include "tests/host/sound/sound_test_support.h"

namespace {

using namespace std::chrono_literals;
using sound_test::ScratchDirectory;

// Entries "First" and "Second", 4 s each at 100 ticks a second. In "Second" the bass holds C3
// through each bar and the melody plays G4 for two beats, then A4.
const char* score = R"(
tempo 100
beat 25
bar 4
track "Low" channel 1 program 16
  vel 100
  gate 90
  notes C3/1 C3/1 C3/1 C3/1
end
track "High" channel 2 program 16
  vel 100
  gate 90
  notes G4/2 A4/2 G4/2 A4/2 G4/2 A4/2 G4/2 A4/2
end
sequence "First" bars 4
  play "Low"
end
sequence "Second" bars 4
  play "Low"
  play "High"
end
song "First" "Second"
)";

class PlayOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tool = ORBTOOL_PATH;
    std::string demo = std::string(ORBELLE_SOURCE_DIR) + "/demo/";
    std::ofstream(dir.file("song.txt")) << score;
    for (const std::string& command :
         {tool + " song build " + dir.file("song.txt") + " -o " + dir.file("song.sng"),
          tool + " bank build " + demo + "bank.txt -o " + dir.file("song.ins"),
          tool + " bank build " + demo + "patches.txt -o " + dir.file("song.pat")}) {
      ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
    }
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    struct winsize size = {40, 100, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    stop_reading_ = true;
    if (reader_.joinable()) reader_.join();
    close(master_);
    close(slave_);
  }

  void start(const std::string& arguments, const std::string& what = "") {
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      test_child::take_terminal(slave_, master_);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      std::string command = std::string(ORBTOOL_PATH) + " play " + (what.empty() ? dir.file("song") : what) + " " + arguments;
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_reading_) {
        struct pollfd ready = {master_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) {
          if (got < 0 && errno == EINTR) continue;
          if (got < 0 && errno == EIO) {  // no writer on the terminal for now
            std::this_thread::sleep_for(5ms);
            continue;
          }
          return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        screen_.append(buffer, size_t(got));
      }
    });
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // The terminal's size changes, as a window's does: the process hears SIGWINCH.
  void resize(unsigned short rows, unsigned short columns = 100) {
    struct winsize size = {rows, columns, 0, 0};
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }
  // What the terminal shows of the last --line status: the text after the last '\r'.
  std::string status_line() {
    std::string all = screen();
    size_t at = all.rfind('\r');
    return without_escapes(at == std::string::npos ? all : all.substr(at + 1));
  }
  static std::string without_escapes(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\033') {
        while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        continue;
      }
      if (text[i] != '\r') shown += text[i];
    }
    return shown;
  }
  // The song built with a bank whose organ (program 16) rings on for seconds after its notes
  // end: the release tail runs the five seconds it may.
  std::string long_release_song() {
    std::ifstream in(std::string(ORBELLE_SOURCE_DIR) + "/demo/bank.txt");
    std::string bank((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t begin = bank.find("instrument 16 "), end = bank.find("\nend", begin);
    std::string block = bank.substr(begin, end - begin);
    for (const char* field : {"mod_release ", "car_release ", "mod_off_decay ", "car_off_decay "}) {
      size_t at = block.find(field) + std::strlen(field);
      block.replace(at, 1, "1");
    }
    std::ofstream(dir.file("long.txt")) << bank.substr(0, begin) + block + bank.substr(end);
    std::string tool = ORBTOOL_PATH;
    EXPECT_EQ(std::system((tool + " bank build " + dir.file("long.txt") + " -o " + dir.file("long.ins") + " >/dev/null 2>&1").c_str()), 0);
    for (const char* ext : {".sng", ".pat"}) {
      std::ifstream from(dir.file(std::string("song") + ext), std::ios::binary);
      std::ofstream(dir.file(std::string("long") + ext), std::ios::binary) << from.rdbuf();
    }
    return dir.file("long");
  }

  std::string screen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_;
  }
  // The last whole frame of the channel view: from its last "voice  ch" header back to the two
  // lines before it, on to the line of keys.
  std::vector<std::string> last_frame() {
    std::string all = screen();
    size_t header = all.rfind("voice  ch  prog  note   level");
    if (header == std::string::npos) return {};
    // The frame begins a line before the one with the gain.
    size_t gain = all.rfind("gain ", header);
    if (gain == std::string::npos) return {};
    size_t gain_line = all.rfind('\n', gain);
    size_t begin = gain_line == std::string::npos || gain_line == 0 ? 0 : all.rfind('\n', gain_line - 1);
    size_t end = all.find("h: keys", header);
    if (end == std::string::npos) end = all.find("0 all voices", header);
    if (end == std::string::npos) end = all.find("space pause  q or Esc quit", header);
    if (end == std::string::npos) return {};
    std::vector<std::string> lines;
    if (begin == std::string::npos) begin = 0;
    std::istringstream in(all.substr(begin, end - begin));
    for (std::string line; std::getline(in, line);) {
      // Take the escape sequences out: what is left is what the terminal shows.
      std::string shown;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\033') {
          while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
          continue;
        }
        if (line[i] != '\r') shown += line[i];
      }
      if (!shown.empty()) lines.push_back(shown);
    }
    return lines;
  }
  bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool frame_has(const std::string& text) {
    for (const std::string& line : last_frame()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The line of voice v (1-9) in the last frame.
  std::string voice_line(int v) {
    for (const std::string& line : last_frame()) {
      if (line.rfind("  " + std::to_string(v) + " ", 0) == 0) return line;
    }
    return "";
  }
  using Ending = test_child::Ending;
  Ending wait_for_end() { return test_child::wait_for_end(child_, 20s); }
  void expect_terminal_as_it_was() {
    termios after;
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_iflag, original_.c_iflag);
    EXPECT_EQ(after.c_oflag, original_.c_oflag);
    EXPECT_EQ(after.c_cflag, original_.c_cflag);
    EXPECT_EQ(after.c_lflag, original_.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, original_.c_cc, sizeof after.c_cc), 0);
    // The cursor that the view hides is shown again after the last frame.
    std::this_thread::sleep_for(50ms);
    std::string all = screen();
    size_t hidden = all.rfind("\033[?25l");
    ASSERT_NE(hidden, std::string::npos) << "no view was drawn";
    EXPECT_NE(all.find("\033[?25h", hidden), std::string::npos);
  }

  ScratchDirectory dir;
  int master_ = -1, slave_ = -1;
  termios original_{};
  pid_t child_ = 0;
  std::thread reader_;
  std::atomic<bool> stop_reading_{false};
  std::mutex mutex_;
  std::string screen_;
};

TEST_F(PlayOnTerminal, TheViewShowsTheEntryTheNotesAndTheMetersAndTheKeysSeekAndMute) {
  start("");
  ASSERT_TRUE(wait_for([&] { return frame_has("entry 1/2  First"); })) << screen();
  // Entry 1 plays the bass alone, on the voice the allocator hands out first.
  ASSERT_TRUE(wait_for([&] { return voice_line(9).find("C-3") != std::string::npos; })) << screen();
  // The score's channel 1, counted from 0, is the view's 2.
  EXPECT_NE(voice_line(9).find("  2    16  C-3"), std::string::npos) << voice_line(9);

  type("\033[C");  // the right arrow: the next entry
  ASSERT_TRUE(wait_for([&] { return frame_has("entry 2/2  Second") && frame_has("bar   1:"); })) << screen();
  type(" ");
  ASSERT_TRUE(wait_for([&] { return frame_has("[paused]"); })) << screen();
  std::this_thread::sleep_for(100ms);  // a frame or two more, all of the pause
  std::string header = last_frame().at(0);
  size_t bar = header.find("bar ");
  ASSERT_NE(bar, std::string::npos) << header;
  int beat = std::atoi(header.c_str() + header.find(':', bar) + 1);
  // The melody is on the next voice: G4 for the first two beats of each bar, then A4.
  std::string melody = voice_line(8), bass = voice_line(9);
  EXPECT_NE(melody.find(beat <= 2 ? "  3    16  G-4" : "  3    16  A-4"), std::string::npos) << header << "\n" << melody;
  EXPECT_NE(bass.find("  2    16  C-3"), std::string::npos) << bass;
  // The meters of the two sounding voices show a level; the seven others nothing.
  EXPECT_NE(melody.find('#'), std::string::npos) << melody;
  EXPECT_NE(bass.find('#'), std::string::npos) << bass;
  for (int v = 1; v <= 7; ++v) {
    std::string line = voice_line(v);
    EXPECT_NE(line.find("-     -     -"), std::string::npos) << line;
    EXPECT_EQ(line.find('#'), std::string::npos) << line;
  }

  type(" 9");  // on again, and voice 9 muted
  ASSERT_TRUE(wait_for([&] { return voice_line(9).find("muted") != std::string::npos && !frame_has("[paused]"); }))
      << screen();
  type("\033[D");  // the left arrow: back to entry 1
  ASSERT_TRUE(wait_for([&] { return frame_has("entry 1/2  First"); })) << screen();
  type("q");
  auto quit_at = std::chrono::steady_clock::now();
  Ending ending = wait_for_end();
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - quit_at, 2s);
  expect_terminal_as_it_was();
}

// The view fits the terminal it has and follows it when the window changes size: fewer rows
// show fewer voices (those that play first), then the status line alone.
TEST_F(PlayOnTerminal, TheViewFitsTheTerminalAndRedrawsWhenItsSizeChanges) {
  start("--entry 2");
  ASSERT_TRUE(wait_for([&] { return voice_line(9).find("C-3") != std::string::npos; })) << screen();
  EXPECT_FALSE(frame_has("more in a taller terminal"));
  // 8 rows: two heading lines, the columns, the keys and the cursor's row leave three voices,
  // the two that sound among them.
  resize(8);
  ASSERT_TRUE(wait_for([&] { return frame_has("(6 more in a taller terminal)"); })) << screen();
  std::vector<std::string> frame = last_frame();
  int voices = 0;
  for (const std::string& line : frame) voices += line.size() > 2 && line[0] == ' ' && std::isdigit(static_cast<unsigned char>(line[2]));
  EXPECT_EQ(voices, 3) << screen();
  EXPECT_NE(voice_line(9).find("C-3"), std::string::npos) << screen();
  EXPECT_NE(voice_line(8).find("G-4"), std::string::npos) << screen();
  // 3 rows: the status line alone, drawn after the screen is cleared for the new size.
  resize(3);
  auto since_clear = [&] {
    std::string all = screen();
    size_t clear = all.rfind("\033[2J");
    return clear == std::string::npos ? std::string() : without_escapes(all.substr(clear));
  };
  ASSERT_TRUE(wait_for([&] {
    std::string shown = since_clear();
    return shown.find("entry 2/2") != std::string::npos && shown.find("voice  ch") == std::string::npos;
  })) << screen();
  // And the whole view again on a tall one.
  resize(40);
  ASSERT_TRUE(wait_for([&] {
    std::string shown = since_clear();
    return shown.find("voice  ch") != std::string::npos && shown.find("more in a taller") == std::string::npos &&
           voice_line(1).find("  1 ") == 0;
  })) << screen();
  type("q");
  EXPECT_EQ(wait_for_end().status, 0);
}

// --line says on its line what each key did: the mutes, the solo, the volume; h writes the keys
// above it.
TEST_F(PlayOnTerminal, TheOneLineStatusAcknowledgesTheKeys) {
  start("--line");
  ASSERT_TRUE(wait_for([&] { return status_line().find("voices") != std::string::npos; })) << screen();
  struct Step {
    std::string keys, shown;
  } steps[] = {
      {"3", "muted 3"}, {"9", "muted 3,9"}, {"0", ""}, {"s5", "solo 5"}, {"0\033[A\033[A", "gain +2.0 dB"},
  };
  for (const Step& step : steps) {
    type(step.keys);
    ASSERT_TRUE(wait_for([&] {
      std::string line = status_line();
      return step.shown.empty() ? line.find("muted") == std::string::npos && line.find("solo") == std::string::npos
                                : line.find(step.shown) != std::string::npos;
    })) << step.keys << ": " << status_line();
  }
  type("h");
  ASSERT_TRUE(wait_for([&] { return screen().find("left/right entry") != std::string::npos; })) << screen();
  EXPECT_NE(status_line().find("gain +2.0 dB"), std::string::npos) << status_line();
  type("q");
  EXPECT_EQ(wait_for_end().status, 0);
}

// c turns the digits to MIDI channels and back, and the view says which; 1 and 0 make channel
// 10. The score's channel 1 (counted from 0) is the bass, the view's channel 2.
TEST_F(PlayOnTerminal, CTurnsTheDigitsToMidiChannels) {
  start("--entry 2");
  ASSERT_TRUE(wait_for([&] { return voice_line(9).find("C-3") != std::string::npos && frame_has("digits: voices"); }))
      << screen();
  type("c2");
  ASSERT_TRUE(wait_for([&] { return frame_has("digits: channels  muted ch 2"); })) << screen();
  // Every voice the bass plays on is muted, the melody's are not.
  ASSERT_TRUE(wait_for([&] { return voice_line(9).find("muted") != std::string::npos; })) << screen();
  EXPECT_EQ(voice_line(8).find("muted"), std::string::npos) << voice_line(8);
  type("10");
  ASSERT_TRUE(wait_for([&] { return frame_has("muted ch 2,10"); })) << screen();
  type("1");  // channel 1 alone, once no second digit follows
  ASSERT_TRUE(wait_for([&] { return frame_has("muted ch 1,2,10"); })) << screen();
  type("c3");
  ASSERT_TRUE(wait_for([&] { return frame_has("digits: voices") && voice_line(3).find("muted") != std::string::npos; }))
      << screen();
  EXPECT_TRUE(frame_has("muted ch 1,2,10"));
  type("0");
  ASSERT_TRUE(wait_for([&] { return !frame_has("muted ch") && voice_line(3).find("muted") == std::string::npos; }))
      << screen();
  type("q");
  EXPECT_EQ(wait_for_end().status, 0);
}

// The keys that quit end the run at once also while the last notes ring out after the song.
class QuitDuringTheTail : public PlayOnTerminal, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuitDuringTheTail, EndsAtOnce) {
  start("--entry 2", long_release_song());
  ASSERT_TRUE(wait_for([&] { return frame_has("entry 2/2"); })) << screen();
  // The song takes 4 s, the tail 5 s more: 6 s in, the tail is playing.
  std::this_thread::sleep_for(6s);
  type(GetParam());
  auto typed_at = std::chrono::steady_clock::now();
  Ending ending = wait_for_end();
  EXPECT_LT(std::chrono::steady_clock::now() - typed_at, 1500ms);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.status, 0);
  expect_terminal_as_it_was();
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitDuringTheTail, ::testing::Values("q", "\033", "\003"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "Q" : info.index == 1 ? "Escape" : "CtrlC");
                         });

// Right at the last entry ends the song as its own end does: its last notes ring out (play
// --help says so), where q would cut them off.
TEST_F(PlayOnTerminal, RightAtTheLastEntryEndsAsTheSongDoes) {
  start("--entry 2", long_release_song());
  ASSERT_TRUE(wait_for([&] { return frame_has("entry 2/2") && frame_has("bar   2:"); })) << screen();
  type("\033[C");
  std::this_thread::sleep_for(1500ms);
  int status = 0;
  EXPECT_EQ(waitpid(child_, &status, WNOHANG), 0) << "the tail was cut off";
  Ending ending = wait_for_end();
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.status, 0);
}

// play --help tells the keys; --mute and --solo that leave nothing to hear say so.
TEST_F(PlayOnTerminal, HelpListsTheKeysAndSilencingEverythingWarns) {
  auto output_of = [](const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    for (char buffer[512]; pipe && std::fgets(buffer, sizeof buffer, pipe);) text += buffer;
    if (pipe) pclose(pipe);
    return text;
  };
  std::string tool = ORBTOOL_PATH;
  std::string help = output_of(tool + " play --help");
  for (const char* key : {"space", "q, Esc, Ctrl-C", "right at the last entry ends the song", "up, down", "+, -", "1-9",
                          "shift and 1-9", "MIDI channels 1-16", "  h "})
    EXPECT_NE(help.find(key), std::string::npos) << key << "\n" << help;

  std::string play = "SDL_AUDIODRIVER=dummy " + tool + " play " + dir.file("song") + " --quiet --tempo 1000 ";
  struct Case {
    std::string options;
    bool warns;
  } cases[] = {
      {"--mute 1,2,3,4,5,6,7,8,9", true},
      {"--solo 4 --mute 4", true},
      {"--solo-channel 10 --mute-channel 10", true},
      {"--solo 4,5 --mute 4", false},
      {"--mute-channel 1,2,3", false},
  };
  for (const Case& c : cases) {
    std::string said = output_of(play + c.options + " </dev/null");
    EXPECT_EQ(said.find("nothing will be heard") != std::string::npos, c.warns) << c.options << ": " << said;
  }
}

// A register log that turns rhythm mode on: the view gets its line of drums, with the meters of
// the drums that sound. VGM 1.51: the YM3812's clock at 0x50, the data at 0x100; 5A writes,
// 61 waits, 66 the end.
TEST_F(PlayOnTerminal, ARegisterLogInRhythmModeShowsTheDrums) {
  std::vector<uint8_t> commands;
  auto write = [&](uint8_t reg, uint8_t value) { commands.insert(commands.end(), {0x5A, reg, value}); };
  auto wait = [&](uint16_t samples) { commands.insert(commands.end(), {0x61, uint8_t(samples), uint8_t(samples >> 8)}); };
  for (uint8_t slot : {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}) {  // the drums' slots, sustaining
    write(uint8_t(0x20 + slot), 0x21);
    write(uint8_t(0x40 + slot), 0x00);
    write(uint8_t(0x60 + slot), 0xF0);
    write(uint8_t(0x80 + slot), 0x06);
  }
  for (uint8_t channel : {6, 7, 8}) {
    write(uint8_t(0xA0 + channel), 0x57);
    write(uint8_t(0xB0 + channel), 0x0A);
  }
  write(0xBD, 0x20 | 0x10 | 0x01);  // rhythm mode; bass drum and hi-hat keyed
  for (int i = 0; i < 4; ++i) wait(44100);
  commands.push_back(0x66);
  std::vector<uint8_t> file(0x100, 0);
  auto put32 = [&](size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) file[at + size_t(k)] = uint8_t(value >> (8 * k));
  };
  file[0] = 'V', file[1] = 'g', file[2] = 'm', file[3] = ' ';
  put32(0x08, 0x151);
  put32(0x18, 4 * 44100);
  put32(0x34, 0x100 - 0x34);
  put32(0x50, 3579545);
  file.insert(file.end(), commands.begin(), commands.end());
  put32(0x04, uint32_t(file.size() - 4));
  std::ofstream(dir.file("drums.vgm"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));

  start("--loops 1", dir.file("drums.vgm"));
  auto drum_meter = [&](const std::string& drum) {
    for (const std::string& line : last_frame()) {
      size_t at = line.rfind("rhythm", 0) == 0 ? line.find(drum + " ") : std::string::npos;
      if (at != std::string::npos) return line.substr(at + drum.size() + 1, 8);
    }
    return std::string();
  };
  ASSERT_TRUE(wait_for([&] { return drum_meter("BD").find('#') != std::string::npos; })) << screen();
  EXPECT_NE(drum_meter("HH").find('#'), std::string::npos) << screen();
  EXPECT_EQ(drum_meter("SD"), "........");
  EXPECT_EQ(drum_meter("TT"), "........");
  // Space pauses a log too: the time stands until space again.
  type(" ");
  ASSERT_TRUE(wait_for([&] { return frame_has("[paused]"); })) << screen();
  std::string paused_at = last_frame().at(0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(last_frame().at(0), paused_at);
  type(" ");
  ASSERT_TRUE(wait_for([&] { return !frame_has("[paused]") && last_frame().at(0) != paused_at; })) << screen();
  type("q");
  Ending ending = wait_for_end();
  EXPECT_EQ(ending.status, 0);
  expect_terminal_as_it_was();
}

// A YMF262 log: 18 voices, a 4-operator pair on its first channel's line (its second's gone),
// the second array's notes from 0x1A0/0x1B0, a muted voice shown as muted, and the view fitted
// to a short terminal keeps the voices that sound. VGM 1.51: the YMF262's clock at 0x5C; 5E and
// 5F write the first and second arrays.
TEST_F(PlayOnTerminal, AnOpl3LogShowsEighteenVoices) {
  std::vector<uint8_t> commands;
  auto write = [&](uint16_t reg, uint8_t value) {
    commands.insert(commands.end(), {uint8_t(0x5E + (reg >> 8)), uint8_t(reg), value});
  };
  write(0x105, 0x01);  // NEW
  write(0x104, 0x01);  // channels 1 and 4 join
  // Channel 1's and 4's slots, and channel 13's (the second array's channel 4), sustaining.
  for (uint16_t slot : {0x000, 0x003, 0x008, 0x00B, 0x108, 0x10B}) {
    write(uint16_t(0x20 + slot), 0x21);
    write(uint16_t(0x40 + slot), 0x00);
    write(uint16_t(0x60 + slot), 0xF0);
    write(uint16_t(0x80 + slot), 0x06);
  }
  for (uint16_t channel : {0x000, 0x003, 0x103}) write(uint16_t(0xC0 + channel), 0x30);  // outputs A and B
  write(0x0A0, 0x44);  // F-number 580, block 4: A4
  write(0x0B0, 0x32);
  write(0x1A3, 0xB2);  // F-number 690, block 4: C5
  write(0x1B3, 0x32);
  for (int i = 0; i < 4; ++i) commands.insert(commands.end(), {0x61, uint8_t(44100 & 0xFF), uint8_t(44100 >> 8)});
  commands.push_back(0x66);
  std::vector<uint8_t> file(0x100, 0);
  auto put32 = [&](size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) file[at + size_t(k)] = uint8_t(value >> (8 * k));
  };
  file[0] = 'V', file[1] = 'g', file[2] = 'm', file[3] = ' ';
  put32(0x08, 0x151);
  put32(0x18, 4 * 44100);
  put32(0x34, 0x100 - 0x34);
  put32(0x5C, 14318180);
  file.insert(file.end(), commands.begin(), commands.end());
  put32(0x04, uint32_t(file.size() - 4));
  std::ofstream(dir.file("opl3.vgm"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));

  auto line_of = [&](int v) {
    std::string number = std::to_string(v);
    std::string begin = std::string(3 - number.size(), ' ') + number + " ";
    for (const std::string& line : last_frame())
      if (line.rfind(begin, 0) == 0) return line;
    return std::string();
  };
  start("--loops 1 --mute 13", dir.file("opl3.vgm"));
  ASSERT_TRUE(wait_for([&] { return line_of(1).find('#') != std::string::npos; })) << screen();
  EXPECT_NE(line_of(1).find("4op  A-4 *"), std::string::npos) << line_of(1);
  EXPECT_EQ(line_of(4), "") << screen();
  EXPECT_NE(line_of(13).find("C-5 *"), std::string::npos) << line_of(13);
  EXPECT_NE(line_of(13).find("muted"), std::string::npos) << line_of(13);
  EXPECT_EQ(line_of(13).find('#'), std::string::npos) << line_of(13);
  EXPECT_NE(line_of(18).find("  -  "), std::string::npos) << screen();
  EXPECT_NE(line_of(18).find("...."), std::string::npos) << line_of(18);
  int voices = 0;
  for (const std::string& line : last_frame())
    voices += line.size() > 3 && std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
  EXPECT_EQ(voices, 17) << screen();
  // 8 rows leave three voices: the two keyed on among them.
  resize(8);
  ASSERT_TRUE(wait_for([&] { return frame_has("(14 more in a taller terminal)"); })) << screen();
  EXPECT_NE(line_of(1).find("A-4"), std::string::npos) << screen();
  EXPECT_NE(line_of(13).find("C-5"), std::string::npos) << screen();
  type("q");
  EXPECT_EQ(wait_for_end().status, 0);
  expect_terminal_as_it_was();
}

enum class Way { end, q, escape, ctrl_c, interrupt, terminate, hangup, crash };

class PlayExits : public PlayOnTerminal, public ::testing::WithParamInterface<Way> {};

TEST_P(PlayExits, GiveTheTerminalBackAsItWas) {
  // The end comes on its own after the last entry's 4 s.
  start(GetParam() == Way::end ? "--entry 2" : "");
  ASSERT_TRUE(wait_for([&] { return frame_has("entry "); })) << screen();
  switch (GetParam()) {
    case Way::end: break;
    case Way::q: type("q"); break;
    case Way::escape: type("\033"); break;
    case Way::ctrl_c: type("\003"); break;
    case Way::interrupt: kill(child_, SIGINT); break;
    case Way::terminate: kill(child_, SIGTERM); break;
    case Way::hangup: kill(child_, SIGHUP); break;
    case Way::crash: kill(child_, SIGSEGV); break;
  }
  Ending ending = wait_for_end();
  switch (GetParam()) {
    case Way::terminate: EXPECT_EQ(ending.signal, SIGTERM); break;
    case Way::hangup: EXPECT_EQ(ending.signal, SIGHUP); break;
    case Way::crash: EXPECT_EQ(ending.signal, SIGSEGV); break;
    default:
      EXPECT_TRUE(ending.exited);
      EXPECT_EQ(ending.status, 0);
  }
  expect_terminal_as_it_was();
}

std::string way_name(const ::testing::TestParamInfo<Way>& info) {
  static const char* const names[] = {"End", "Q", "Escape", "CtrlC", "Interrupt", "Terminate", "Hangup", "Crash"};
  return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, PlayExits,
                         ::testing::Values(Way::end, Way::q, Way::escape, Way::ctrl_c, Way::interrupt, Way::terminate,
                                           Way::hangup, Way::crash),
                         way_name);

// The card through SDL's disk driver against a render at the card's rate: the muted voice is
// missing from both alike, and the rest is what the render holds.
TEST_F(PlayOnTerminal, AMutedVoiceIsMissingFromTheCardAsFromARender) {
  auto without_zeros = [](const std::vector<int16_t>& samples) {
    std::vector<int16_t> kept;
    for (int16_t s : samples) {
      if (s != 0) kept.push_back(s);
    }
    return kept;
  };
  auto card = [&](const std::string& arguments) {
    std::string raw = dir.file("card.raw");
    std::remove(raw.c_str());
    std::system(("SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=" + raw + " " + ORBTOOL_PATH + " play " +
                 dir.file("song") + " --quiet --entry 2 " + arguments + " < /dev/null 2>/dev/null")
                    .c_str());
    std::vector<unsigned char> bytes = sound_test::read_bytes(raw);
    std::vector<int16_t> heard(bytes.size() / 2);
    for (size_t i = 0; i < heard.size(); ++i) heard[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return without_zeros(heard);
  };
  auto render = [&](const std::string& arguments) {
    std::string wav = dir.file("render.wav");
    std::remove(wav.c_str());
    std::system((std::string(ORBTOOL_PATH) + " render " + dir.file("song") + " --entry 2 --rate 48000 -o " + wav + " " +
                 arguments + " >/dev/null 2>/dev/null")
                    .c_str());
    return without_zeros(sound_test::samples_of_file(wav));
  };
  std::vector<int16_t> full = render("");
  std::vector<int16_t> muted = render("--mute 9");
  ASSERT_GT(muted.size(), 10000u);
  EXPECT_NE(muted, full);
  EXPECT_EQ(card("--mute 9"), muted);
}

}  // namespace
