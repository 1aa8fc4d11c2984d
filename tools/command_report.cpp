#include "tools/command.h"

#include <cstdio>

namespace tools {

void CommandReport::Printer::take(const messages::Message& message) {
  if (errors_only_ && message.kind != messages::Kind::error) return;
  switch (message.lead) {
    case messages::Lead::command:
      std::fprintf(stderr, "%s: %s\n", command.c_str(), message.text.c_str());
      break;
    case messages::Lead::program:
      std::fprintf(stderr, "%s: %s\n", command.substr(0, command.find(' ')).c_str(), message.text.c_str());
      break;
    case messages::Lead::none:
      std::fprintf(stderr, "%s\n", message.text.c_str());
      break;
  }
}

}  // namespace tools
