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

std::string format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int size = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(size > 0 ? size_t(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace messages
