/*
 * Joins a song's title to a sequence name, and recovers it by cutting at the last ", bar".
 */
#include "convert/song_title.h"

#include <cctype>

#include "notation/song_writer.h"

namespace convert {

std::string titled_name(const std::string& title, const std::string& name) {
  if (title.empty()) return name;
  std::string rest = name;
  if (!rest.empty()) rest[0] = char(std::tolower(uint8_t(rest[0])));
  std::string tail = rest.empty() ? "" : ", " + rest;
  if (tail.size() >= notation::song_name_characters) return name;
  // The tail is kept whole: ", bars 12-22" takes 12 of the 31 characters, leaving 19 for the
  // title.
  std::string head = title.substr(0, notation::song_name_characters - tail.size());
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head.empty() ? name : head + tail;
}

std::string title_of_sequence(const std::string& name) {
  size_t at = name.rfind(", bar");
  return at == std::string::npos || at == 0 ? name : name.substr(0, at);
}

}  // namespace convert
