// orbtool render with the playback options, run as a program: --entry and --loops play what a
// song list of those entries plays, --tempo scales the length, --mute and --solo silence
// exactly their voices, --gain scales and counts what clips, --fade fades over the next pass.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/sound/sound_test_support.h"

namespace {

using sound_test::ScratchDirectory;

constexpr double chip_rate = 49716;

// Two sequences of one bar of 4 beats of 25 ticks at 100 ticks a second: 1 s each. "Second"
// holds two organ notes on two voices; "Rest" is silent.
const char* score_body = R"(
tempo 100
beat 25
bar 4
track "Low" channel 1 program 16
  vel 100
  gate 90
  notes C3/1
end
track "High" channel 2 program 16
  vel 100
  gate 90
  notes G4/2 A4/2
end
sequence "First" bars 1
  play "Low"
end
sequence "Second" bars 1
  play "Low"
  play "High"
end
sequence "Rest" bars 1
end
)";

using sound_test::Ran;

Ran run(const std::string& command, const ScratchDirectory& dir) { return sound_test::run_command(command, dir); }

class PlaybackRender : public ::testing::Test {
 protected:
  // A song of the sequences above with the song list `list` ("First" "Second"...), its bank
  // and patch map; returns its base name.
  std::string song(const std::string& name, const std::string& list) {
    std::string tool = ORBTOOL_PATH;
    std::string demo = std::string(ORBELLE_SOURCE_DIR) + "/demo/";
    std::ofstream(dir.file(name + ".txt")) << score_body << "song " << list << "\n";
    EXPECT_EQ(run(tool + " song build " + dir.file(name + ".txt") + " -o " + dir.file(name + ".sng"), dir).status, 0);
    EXPECT_EQ(run(tool + " bank build " + demo + "bank.txt -o " + dir.file(name + ".ins"), dir).status, 0);
    EXPECT_EQ(run(tool + " bank build " + demo + "patches.txt -o " + dir.file(name + ".pat"), dir).status, 0);
    return dir.file(name);
  }
  Ran render(const std::string& base, const std::string& arguments) {
    return run(std::string(ORBTOOL_PATH) + " render " + base + " " + arguments, dir);
  }
  std::vector<unsigned char> trace(const std::string& base, const std::string& arguments) {
    std::string path = dir.file("trace.bin");
    std::remove(path.c_str());
    Ran ran = render(base, "--trace " + path + " " + arguments);
    EXPECT_EQ(ran.status, 0) << ran.error_output;
    return sound_test::read_bytes(path);
  }
  // The render's samples at the chip's own rate, so that nothing is converted.
  std::vector<int16_t> sound(const std::string& base, const std::string& arguments, Ran* ran_out = nullptr) {
    std::string path = dir.file("sound.wav");
    std::remove(path.c_str());
    Ran ran = render(base, "-o " + path + " --rate 49716 " + arguments);
    EXPECT_EQ(ran.status, 0) << ran.error_output;
    if (ran_out) *ran_out = ran;
    return sound_test::samples_of_file(path);
  }

  ScratchDirectory dir;
};

bool silent(const std::vector<int16_t>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

TEST_F(PlaybackRender, EntryAndLoopsPlayWhatTheirSongListPlays) {
  std::string both = song("both", "\"First\" \"Second\"");
  std::string second = song("second", "\"Second\"");
  std::string twice = song("twice", "\"First\" \"Second\" \"First\" \"Second\"");
  std::string later = song("later", "\"Second\" \"First\" \"Second\"");
  std::vector<unsigned char> plain = trace(both, "");
  ASSERT_GT(plain.size(), 1000u);
  EXPECT_EQ(trace(both, "--entry 1 --loops 1"), plain);
  EXPECT_EQ(trace(both, "--entry 2"), trace(second, ""));
  EXPECT_EQ(trace(both, "--loops 2"), trace(twice, ""));
  // Later passes play the whole list, from its first entry.
  EXPECT_EQ(trace(both, "--entry 2 --loops 2"), trace(later, ""));
}

TEST_F(PlaybackRender, AnEntryPastTheSongListIsRefusedAndWritesNothing) {
  std::string both = song("both", "\"First\" \"Second\"");
  Ran ran = render(both, "-o " + dir.file("out.wav") + " --entry 3");
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.error_output.find("--entry 3: the song list has 2 entries"), std::string::npos) << ran.error_output;
  EXPECT_FALSE(std::ifstream(dir.file("out.wav")).good());
}

TEST_F(PlaybackRender, TempoScalesTheSongsLength) {
  // A silent song lasts its ticks; the tail adds nothing to a chip that is silent already.
  std::string rest = song("rest", "\"Rest\" \"Rest\"");
  struct Case {
    const char* tempo;
    double seconds;
  } cases[] = {{"100", 2.0}, {"200", 1.0}, {"50", 4.0}, {"1000", 0.4}};  // 1000 % is held at 500 ticks/s
  for (const Case& c : cases) {
    std::vector<int16_t> samples = sound(rest, std::string("--tempo ") + c.tempo);
    EXPECT_NEAR(double(samples.size()) / chip_rate, c.seconds, 0.02) << c.tempo;
  }
}

TEST_F(PlaybackRender, MuteAndSoloSilenceExactlyTheirVoices) {
  std::string second = song("second", "\"Second\"");
  std::vector<int16_t> full = sound(second, "");
  ASSERT_FALSE(silent(full));
  // The two notes take the voices the allocator hands out first: 9, then 8.
  EXPECT_EQ(sound(second, "--mute 1,2,3,4,5,6,7"), full);
  EXPECT_TRUE(silent(sound(second, "--mute 8,9")));
  EXPECT_TRUE(silent(sound(second, "--solo 1")));
  std::vector<int16_t> without_9 = sound(second, "--mute 9");
  std::vector<int16_t> without_8 = sound(second, "--mute 8");
  EXPECT_FALSE(silent(without_9));
  EXPECT_FALSE(silent(without_8));
  EXPECT_NE(without_9, full);
  EXPECT_NE(without_8, full);
  EXPECT_NE(without_8, without_9);
  EXPECT_EQ(sound(second, "--solo 8"), without_9);
  EXPECT_EQ(sound(second, "--solo 9 --mute 3"), without_8);
}

TEST_F(PlaybackRender, GainScalesTheSamplesAndCountsWhatClips) {
  std::string second = song("second", "\"Second\"");
  std::vector<int16_t> full = sound(second, "");
  Ran ran;
  std::vector<int16_t> half = sound(second, "--gain -6.0206", &ran);
  // The tail ends sooner: the quietest samples of the release round to silence.
  ASSERT_LE(half.size(), full.size());
  ASSERT_GT(half.size(), full.size() * 9 / 10);
  for (size_t i = 0; i < half.size(); ++i) ASSERT_NEAR(half[i], full[i] / 2.0, 1.0) << "sample " << i;
  EXPECT_EQ(ran.error_output.find("clipped"), std::string::npos) << ran.error_output;

  std::vector<int16_t> loud = sound(second, "--gain 40", &ran);
  size_t clipped = size_t(std::count_if(loud.begin(), loud.end(), [](int16_t s) { return s == 32767 || s == -32768; }));
  ASSERT_GT(clipped, 0u);
  EXPECT_NE(ran.error_output.find("orbtool render: --gain 40 dB clipped " + std::to_string(clipped) + " of " +
                                  std::to_string(loud.size()) + " samples"),
            std::string::npos)
      << ran.error_output;
}

TEST_F(PlaybackRender, FadeGoesOnIntoTheNextPassAndEndsInSilence) {
  std::string second = song("second", "\"Second\"");
  std::vector<int16_t> two_passes = sound(second, "--loops 2");
  std::vector<int16_t> faded = sound(second, "--fade 0.5");
  // One pass (1 s of ticks at the timer's 100.008 Hz, after the files are read), then half a
  // second of the next while the level falls, then silence.
  const size_t fade_samples = size_t(chip_rate / 2);
  ASSERT_GT(two_passes.size(), faded.size());
  ASSERT_GT(faded.size(), size_t(chip_rate) + fade_samples + 100);
  // Where the pass ends depends on where the timer's periods fall; take the start that fits.
  auto worst_error = [&](size_t start) {
    double worst = 0;
    for (size_t i = 0; i < start + fade_samples; ++i) {
      double level = i < start ? 1.0 : 1.0 - double(i - start) / double(fade_samples);
      worst = std::max(worst, std::abs(faded[i] - two_passes[i] * level));
    }
    return worst;
  };
  size_t fade_start = size_t(chip_rate) - 100;
  for (size_t start = fade_start; start < size_t(chip_rate) + 100; ++start) {
    if (worst_error(start) < worst_error(fade_start)) fade_start = start;
  }
  EXPECT_LE(worst_error(fade_start), 1.0) << "fade from sample " << fade_start;
  EXPECT_TRUE(silent(std::vector<int16_t>(faded.begin() + long(fade_start + fade_samples + 2), faded.end())));
  EXPECT_NEAR(double(faded.size()) / chip_rate, 1.5 + 0.1, 0.02);
}

}  // namespace
