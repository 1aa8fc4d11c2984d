/*
 * Counts messages by kind and hands each to the report's own take(). Repeats groups them by the
 * key sort_of() makes, passes on the first few of each group, and leaves the rest to a summary
 * line per kind from finish().
 */
#include "messages/report.h"

#include <cstdarg>
#include <cstdio>

namespace messages {

void Report::say(const Message& message) {
  ++counts_[size_t(message.kind)];
  take(message);
}

std::string Collect::text(Kind kind) const {
  std::string out;
  for (const Message& message : messages_)
    if (message.kind == kind) out += message.text + "\n";
  return out;
}

namespace {

// A message's words without what tells one of its sort from another: the subject it starts with
// (up to ": ", or its first word), numbers, and quoted words.
std::string sort_of(const Message& message) {
  const std::string& text = message.text;
  size_t colon = text.find(": ");
  size_t start = colon != std::string::npos ? colon + 2 : text.find(' ');
  // The kind leads the key, so that an error and a warning in the same words stay apart: the
  // warning "a.sng: bar 12 lost" gives "1bar  lost", as does one for bar 7 of another file.
  std::string sort(1, char('0' + int(message.kind)));
  bool quoted = false;
  for (size_t i = start == std::string::npos ? text.size() : start; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c < '0' || c > '9')) sort += c;
  }
  return sort;
}

}  // namespace

void Repeats::take(const Message& message) {
  size_t& seen = seen_[sort_of(message)];
  if (++seen <= shown_) {
    to_.say(message);
    return;
  }
  ++more_[size_t(message.kind)];
  // The last message held back sets the summary's lead, with none turned into command.
  lead_[size_t(message.kind)] = message.lead == Lead::none ? Lead::command : message.lead;
}

void Repeats::finish() {
  static const char* const names[3] = {"error", "warning", "note"};
  for (size_t kind = 0; kind < 3; ++kind) {
    if (more_[kind] == 0) continue;
    to_.say({Kind(kind),
             format("%zu more %s%s like the ones above", more_[kind], names[kind], more_[kind] == 1 ? "" : "s"),
             lead_[kind]});
    // Zeroed so that the destructor's finish() does not say it again.
    more_[kind] = 0;
  }
  seen_.clear();
}

std::string format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf, which only measures, uses up its list; the second needs this copy.
  va_copy(again, arguments);
  int size = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(size > 0 ? size_t(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace messages
