#include "tools/command.h"

#include <cstdio>

namespace tools {

void CommandReport::take(const messages::Message& message) {
  switch (message.lead) {
    case messages::Lead::command:
      std::fprintf(stderr, "%s: %s\n", command_.c_str(), message.text.c_str());
      break;
    case messages::Lead::program:
      std::fprintf(stderr, "%s: %s\n", command_.substr(0, command_.find(' ')).c_str(), message.text.c_str());
      break;
    case messages::Lead::none:
      std::fprintf(stderr, "%s\n", message.text.c_str());
      break;
  }
}

}  // namespace tools
