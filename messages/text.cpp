#include "messages/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace messages {

namespace {

// Insertions, deletions, substitutions and swaps of two neighbours each count one.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The parser writes the largest double for "no upper limit"; no option of ours goes near this.
constexpr double no_limit = 1e18;

}  // namespace

std::string nearest_spelling(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const std::string& candidate : candidates) {
    size_t distance = edit_distance(word, candidate);
    // A word that begins a candidate is its short form: "--max" for "--max-seconds".
    if (candidate.size() > word.size() && candidate.compare(0, word.size(), word) == 0 && word.size() >= 3)
      distance = std::min(distance, size_t(1));
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  // The dashes of an option do not count as letters right.
  size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
  size_t allowed = std::max<size_t>(1, letters / 3);
  if (best.empty() || best_distance > allowed || best_distance >= letters) return "";
  return best;
}

std::string plain_number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out == "-0" ? "0" : out;
}

std::string plain_range_message(const std::string& message) {
  static const std::regex range(R"(^(.*)Value (\S+) not in range (\S+) to (\S+)(.*)$)");
  std::smatch match;
  if (!std::regex_match(message, match, range)) return message;
  double low = std::strtod(match[3].str().c_str(), nullptr);
  double high = std::strtod(match[4].str().c_str(), nullptr);
  std::string value = match[2].str();
  std::string wanted;
  if (high >= no_limit) {
    // Positive and non-negative numbers both print as "0 to the largest number".
    wanted = std::strtod(value.c_str(), nullptr) == low ? "give a number above " + plain_number(low)
                                                          : "give " + plain_number(low) + " or more";
  } else {
    wanted = "give a number from " + plain_number(low) + " to " + plain_number(high);
  }
  return match[1].str() + value + " is out of range: " + wanted + match[5].str();
}

}  // namespace messages
