// The playback options that play and render share: what each command line sets, and the
// command lines they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/playback.h"
#include "tools/options.h"

namespace {

bool parse(const std::vector<std::string>& arguments, session::PlaybackOptions& options) {
  CLI::App app;
  tools::add_playback_options(app, options);
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError&) {
    return false;
  }
  return true;
}

TEST(PlaybackOptions, DefaultsDependOnWhatIsPlayed) {
  session::PlaybackOptions options;
  ASSERT_TRUE(parse({}, options));
  EXPECT_EQ(options.entry, 1);
  EXPECT_EQ(options.loops_or(session::song_default_loops), 1);
  EXPECT_EQ(options.fade_or(session::song_default_fade_seconds), 0);
  EXPECT_EQ(options.loops_or(session::log_default_loops), 2);
  EXPECT_EQ(options.fade_or(session::log_default_fade_seconds), 5);
  EXPECT_EQ(options.muted_channels(), 0);
  EXPECT_DOUBLE_EQ(options.gain_factor(), 1.0);
  EXPECT_EQ(options.tempo_percent, 100);

  ASSERT_TRUE(parse({"--loops", "3", "--fade", "0"}, options));
  EXPECT_EQ(options.loops_or(session::log_default_loops), 3);
  EXPECT_EQ(options.fade_or(session::log_default_fade_seconds), 0);  // 0 is asked for, not the default
}

TEST(PlaybackOptions, VoicesAreNumberedFromOneAndSoloMutesTheRest) {
  struct Case {
    std::vector<std::string> arguments;
    uint32_t muted;
  } cases[] = {
      {{"--mute", "1"}, 0x001},
      {{"--mute", "9"}, 0x100},
      {{"--mute", "2,5"}, 0x012},
      {{"--mute", "2", "--mute", "3"}, 0x006},
      {{"--mute", "10,18"}, 0x20200},
      {{"--solo", "4"}, 0x3FFF7},
      {{"--solo", "1,9"}, 0x3FEFE},
      {{"--solo", "4,5", "--mute", "4"}, 0x3FFFF & ~0x010},
  };
  for (const Case& c : cases) {
    session::PlaybackOptions options;
    ASSERT_TRUE(parse(c.arguments, options)) << c.arguments[1];
    EXPECT_EQ(options.muted_channels(), c.muted) << c.arguments[1];
  }
}

TEST(PlaybackOptions, GainIsInDecibelsOfAmplitude) {
  session::PlaybackOptions options;
  ASSERT_TRUE(parse({"--gain", "-6.0206"}, options));
  EXPECT_NEAR(options.gain_factor(), 0.5, 1e-5);
  ASSERT_TRUE(parse({"--gain", "20"}, options));
  EXPECT_NEAR(options.gain_factor(), 10.0, 1e-9);
}

TEST(PlaybackOptions, RefusesWhatCannotBePlayed) {
  const std::vector<std::vector<std::string>> refused = {
      {"--entry", "0"},  {"--entry", "x"},     {"--loops", "0"},   {"--fade", "-1"},
      {"--mute", "0"},   {"--mute", "19"},     {"--solo", "1,19"}, {"--mute", "a"},
      {"--tempo", "0"},  {"--tempo", "5"},     {"--gain", "100"},  {"--gain", "nan"},
  };
  for (const auto& arguments : refused) {
    session::PlaybackOptions options;
    EXPECT_FALSE(parse(arguments, options)) << arguments[0] << " " << arguments[1];
  }
}

}  // namespace
