// The programs' sound, run as programs: orbtool render -o in each format, to standard output,
// and to paths it cannot write; orbtool play through SDL's disk driver against a render of the
// same song; the tail of silence at the end; and orbelle without a sound card.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/sound/audio_chain.h"
#include "platform/host/sound/resampler.h"
#include "tests/host/sound/sound_test_support.h"

namespace {

using sound_test::ScratchDirectory;

// Two bars of 2 beats at 120 beats a minute (2 s): a chord that is let go before the end, and
// a bass line under it.
const char* short_score = R"(
tempo 96
beat 48
bar 2
track "Chord" channel 2 program 0
  vel 100
  gate 60
  notes [C4 E4 G4]/2 [D4 F4 A4]/2
end
track "Bass" channel 1 program 33
  vel 110
  gate 80
  notes C2/4 G2/4 D2/4 A2/4
end
sequence "Short" bars 2 beats 2
  play "Chord"
  play "Bass"
end
song "Short"
)";

using sound_test::Ran;

Ran run(const std::string& command, const ScratchDirectory& dir) { return sound_test::run_command(command, dir); }

class OrbtoolSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.file("short.txt")) << short_score;
    std::string demo = std::string(ORBELLE_SOURCE_DIR) + "/demo/";
    std::string tool = ORBTOOL_PATH;
    ASSERT_EQ(run(tool + " song build " + dir.file("short.txt") + " -o " + song("sng"), dir).status, 0);
    ASSERT_EQ(run(tool + " bank build " + demo + "bank.txt -o " + song("ins"), dir).status, 0);
    ASSERT_EQ(run(tool + " bank build " + demo + "patches.txt -o " + song("pat"), dir).status, 0);
    std::remove(dir.file("short.txt").c_str());
  }
  std::string song(const char* extension = nullptr) const {
    return dir.file("song") + (extension ? std::string(".") + extension : "");
  }
  Ran render(const std::string& arguments) { return run(std::string(ORBTOOL_PATH) + " render " + song() + " " + arguments, dir); }

  ScratchDirectory dir;
};

std::vector<int16_t> without_zeros(const std::vector<int16_t>& samples) {
  std::vector<int16_t> result;
  for (int16_t s : samples) {
    if (s != 0) result.push_back(s);
  }
  return result;
}

TEST_F(OrbtoolSoundTest, RenderWritesEachFormatAtTheAskedRate) {
  struct Case {
    const char* name;
    const char* arguments;
    int format;
    int rate_hz;
    int channels;
  };
  for (Case c : {Case{"a.wav", "", SF_FORMAT_WAV, 44100, 1}, Case{"b.flac", "--rate 48000", SF_FORMAT_FLAC, 48000, 1},
                 Case{"c.ogg", "--stereo", SF_FORMAT_OGG, 44100, 2},
                 Case{"d.wav", "--rate 49716 --stereo", SF_FORMAT_WAV, 49716, 2}}) {
    SCOPED_TRACE(c.name);
    Ran ran = render("-o " + dir.file(c.name) + " " + c.arguments);
    ASSERT_EQ(ran.status, 0) << ran.error_output;
    sound_test::ReadBack file = sound_test::read_back(dir.file(c.name));
    EXPECT_EQ(file.info.format & SF_FORMAT_TYPEMASK, c.format);
    EXPECT_EQ(file.info.samplerate, c.rate_hz);
    EXPECT_EQ(file.info.channels, c.channels);
    // Two seconds of song, then the tail: at least its 100 ms of silence, at most 5 s.
    double seconds = double(file.info.frames) / c.rate_hz;
    EXPECT_GT(seconds, 2.1);
    EXPECT_LT(seconds, 7.1);
    EXPECT_FALSE(without_zeros(file.samples).empty());
  }
  // FLAC is lossless: the same samples as a WAV at the same rate.
  ASSERT_EQ(render("-o " + dir.file("e.wav") + " --rate 48000").status, 0);
  EXPECT_EQ(sound_test::read_back(dir.file("e.wav")).samples, sound_test::read_back(dir.file("b.flac")).samples);
}

TEST_F(OrbtoolSoundTest, TheSongEndsOnTheTailsSilence) {
  ASSERT_EQ(render("-o " + dir.file("native.wav") + " --rate 49716").status, 0);
  std::vector<int16_t> samples = sound_test::read_back(dir.file("native.wav")).samples;
  size_t silent = 0;
  while (silent < samples.size() && samples[samples.size() - 1 - silent] == 0) ++silent;
  EXPECT_GE(silent, sound::tail_silence_samples);
  EXPECT_LE(silent, sound::tail_silence_samples + 1);
  // The releases were heard after the program returned: the file is longer than the song by
  // more than the silence.
  EXPECT_GT(samples.size(), size_t(2.0 * sound::chip_rate_hz) + silent);
}

TEST_F(OrbtoolSoundTest, WritingSoundDoesNotChangeTheRun) {
  // The chip that makes the sound also answers the status reads: the port trace stays the same.
  ASSERT_EQ(render("--trace " + dir.file("plain.trace")).status, 0);
  ASSERT_EQ(render("--trace " + dir.file("sound.trace") + " -o " + dir.file("sound.wav")).status, 0);
  std::vector<unsigned char> plain = sound_test::read_bytes(dir.file("plain.trace"));
  EXPECT_GT(plain.size(), 1000u);
  EXPECT_TRUE(sound_test::read_bytes(dir.file("sound.trace")) == plain);
}

TEST_F(OrbtoolSoundTest, StandardOutputGetsTheSameWav) {
  ASSERT_EQ(render("-o " + dir.file("file.wav")).status, 0);
  Ran ran = render("-o - > " + dir.file("piped.wav"));
  ASSERT_EQ(ran.status, 0) << ran.error_output;
  EXPECT_EQ(sound_test::read_bytes(dir.file("piped.wav")), sound_test::read_bytes(dir.file("file.wav")));
}

TEST_F(OrbtoolSoundTest, AnUnwritablePathFailsClearlyAndLeavesNoFile) {
  std::vector<std::string> before = dir.names();
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : {Case{dir.file("no/such/dir/out.wav"), "No such file or directory"},
                        Case{dir.file("song.sng/out.wav"), "Not a directory"},
                        Case{dir.file("out.mp3"), "unknown sound file type"}}) {
    SCOPED_TRACE(c.path);
    Ran ran = render("-o " + c.path);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.error_output.find("orbtool render: " + c.path), std::string::npos) << ran.error_output;
    EXPECT_NE(ran.error_output.find(c.reason), std::string::npos) << ran.error_output;
    EXPECT_EQ(dir.names(), before);
  }
  EXPECT_EQ(render("-o " + dir.file("x.wav") + " --rate 0").status, 2);  // a bad command line
  EXPECT_EQ(dir.names(), before);
}

TEST_F(OrbtoolSoundTest, LivePlaybackEqualsARenderSampleForSample) {
  // The disk driver plays as fast as it can, so the card runs dry again and again and gets
  // silence there; what the player queued comes between, unchanged and in order.
  std::string card = dir.file("card.raw");
  Ran played = run("SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=" + card + " " + ORBTOOL_PATH +
                       " play " + song() + " --quiet < /dev/null",
                   dir);
  ASSERT_EQ(played.status, 0) << played.error_output;
  ASSERT_EQ(render("-o " + dir.file("render.wav") + " --rate 48000").status, 0);
  std::vector<unsigned char> bytes = sound_test::read_bytes(card);
  std::vector<int16_t> heard(bytes.size() / 2);
  for (size_t i = 0; i < heard.size(); ++i) heard[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  std::vector<int16_t> rendered = sound_test::read_back(dir.file("render.wav")).samples;
  std::vector<int16_t> rendered_sound = without_zeros(rendered);
  ASSERT_GT(rendered_sound.size(), rendered.size() / 2);
  EXPECT_TRUE(without_zeros(heard) == rendered_sound);
  EXPECT_GE(heard.size(), rendered.size());
}

TEST_F(OrbtoolSoundTest, PlayShowsItsStatusLineOnlyOnATerminal) {
  // script(1) gives the program a terminal and copies what it shows to standard output.
  if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1) to lend a terminal";
  auto shown = [&](const std::string& flags) {
    std::string screen = dir.file("screen.txt");
    run("SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=" + dir.file("card.raw") + " script -qfec '" +
            ORBTOOL_PATH + " play " + song() + flags + "' /dev/null < /dev/null > " + screen,
        dir);
    std::vector<unsigned char> bytes = sound_test::read_bytes(screen);
    return std::string(bytes.begin(), bytes.end());
  };
  std::string screen = shown(" --line");
  // The sequence, bar:beat from 1:1, the time from 0:00.0, the voices; redrawn in place and
  // cleared at the end.
  EXPECT_NE(screen.find("\rShort "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" 1:1 "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" 0:00.0  voices "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\r\033[K"), std::string::npos) << screen;
  EXPECT_EQ(shown(" --quiet").find("voices"), std::string::npos);
  // Without --line, the channel view instead.
  screen = shown("");
  EXPECT_EQ(screen.find(" 0:00.0  voices "), std::string::npos) << screen;
  EXPECT_NE(screen.find("voice  ch  prog  note   level"), std::string::npos) << screen;
  // Not a terminal: no status line.
  Ran ran = run("SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=" + dir.file("card.raw") + " " +
                    ORBTOOL_PATH + " play " + song() + " < /dev/null",
                dir);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.error_output.find("voices"), std::string::npos) << ran.error_output;
}

TEST_F(OrbtoolSoundTest, PlayListsDevicesAndNeedsASongOrADeviceThatOpens) {
  EXPECT_EQ(run("SDL_AUDIODRIVER=dummy " + std::string(ORBTOOL_PATH) + " play --list-devices", dir).status, 0);
  Ran ran = run("SDL_AUDIODRIVER=no-such-driver " + std::string(ORBTOOL_PATH) + " play --list-devices", dir);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.error_output.find("no audio system"), std::string::npos) << ran.error_output;
  EXPECT_EQ(run(std::string(ORBTOOL_PATH) + " play", dir).status, 2);
  // A device asked for by name that does not open is an error, not a silent run.
  ran = run("SDL_AUDIODRIVER=dummy " + std::string(ORBTOOL_PATH) + " play " + song() +
                " --device 'No Such Card' --quiet < /dev/null",
            dir);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.error_output.find("\"No Such Card\""), std::string::npos) << ran.error_output;
}

TEST_F(OrbtoolSoundTest, OrbelleWithoutASoundCardSaysWhyInOneLineAndPlaysOn) {
  Ran ran = run("SDL_AUDIODRIVER=no-such-driver " + std::string(ORBELLE_PATH) + " " + song() + " < /dev/null", dir);
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.error_output.find("no-such-driver"), std::string::npos) << ran.error_output;
  EXPECT_NE(ran.error_output.find("playing on silently"), std::string::npos) << ran.error_output;
  EXPECT_EQ(std::count(ran.error_output.begin(), ran.error_output.end(), '\n'), 1) << ran.error_output;
  // A wrong command line gets its usage line only, and opens no card.
  ran = run("SDL_AUDIODRIVER=no-such-driver " + std::string(ORBELLE_PATH) + " > " + dir.file("usage.txt"), dir);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.error_output, "");
}

}  // namespace
