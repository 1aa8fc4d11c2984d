// Command-line messages as people read them: the nearest valid spelling of a mistyped word,
// and numbers and ranges written the usual way.
#pragma once
#include <string>
#include <vector>

namespace messages {

// The candidate nearest to `word` by edit distance, if it is near enough to be what was meant
// (at most a third of the word's letters off, and at least one letter right); empty otherwise.
std::string nearest_spelling(const std::string& word, const std::vector<std::string>& candidates);

// A number as people write it: 0.5, 3600, -96; no trailing zeros, no exponent.
std::string plain_number(double value);

// The command-line parser's words made plain: "Value 0 not in range 0.000000 to 1.79...e308"
// becomes "0 is out of range: give a number above 0"; other text stays as it is.
std::string plain_range_message(const std::string& message);

}  // namespace messages
