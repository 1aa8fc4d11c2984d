// Command-line messages: the nearest spelling of a mistyped word and ranges as people write them.
#include <gtest/gtest.h>

#include "messages/text.h"

namespace {

// An empty result means that no candidate is near enough to suggest.
TEST(Messages, TheNearestSpellingIsOfferedOnlyWhenItIsNear) {
  const std::vector<std::string> commands = {"bank", "chip", "export", "import", "info", "picture", "play", "render",
                                             "song"};
  const std::vector<std::string> options = {"--trace", "--max-seconds", "--stop-at", "--key", "-o", "--output"};
  struct Case {
    const char* word;
    // The list written in place for "biuld" is a temporary, but binding it here in the array's
    // braces keeps it alive as long as cases.
    const std::vector<std::string>& candidates;
    const char* nearest;
  } cases[] = {
      {"rendr", commands, "render"},  {"biuld", {"build", "dump"}, "build"}, {"pla", commands, "play"},
      {"xyz", commands, ""},          {"--trac", options, "--trace"},        {"--max", options, "--max-seconds"},
      {"--stopat", options, "--stop-at"}, {"--colour", options, ""},         {"-x", options, ""},
  };
  // Nearness is more than a count of differing letters: "--max" finds "--max-seconds", which is
  // eight characters longer, while "-x" gets nothing although "-o" differs by one letter.
  for (const Case& c : cases) EXPECT_EQ(messages::nearest_spelling(c.word, c.candidates), c.nearest) << c.word;
}

// A huge upper bound, in full digits or with an exponent, is left out of the advice. With a lower
// bound of 0, a refused 0 reads "above 0" but a refused -1 reads "0 or more". Trailing zeros go,
// so 3600.500000 becomes 3600.5, and text without a range comes back unchanged.
TEST(Messages, RangesReadAsPeopleWriteThem) {
  struct Case {
    const char* parser;
    const char* plain;
  } cases[] = {
      {"--max-seconds: Value 0 not in range 0.000000 to 1797693134862315708145274237317043567980.000000",
       "--max-seconds: 0 is out of range: give a number above 0"},
      {"--stop-at: Value -1 not in range 0.000000 to 1.79769e+308", "--stop-at: -1 is out of range: give 0 or more"},
      {"--gain: Value 100 not in range -96.000000 to 48.000000",
       "--gain: 100 is out of range: give a number from -96 to 48"},
      {"--fade: Value 9000 not in range 0.000000 to 3600.500000",
       "--fade: 9000 is out of range: give a number from 0 to 3600.5"},
      {"name is required", "name is required"},
  };
  for (const Case& c : cases) EXPECT_EQ(messages::plain_range_message(c.parser), c.plain);
}

}  // namespace
