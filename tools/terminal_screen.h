// The terminal that orbtool play draws its view on: standard error.
#pragma once
#include <string>

#include "session/play_view.h"

namespace tools {

class TerminalScreen : public session::Screen {
 public:
  void write(const std::string& text) override;
  // One less than the terminal's width, so that no line wraps; 200 when it has none.
  size_t columns() const override;
};

}  // namespace tools
