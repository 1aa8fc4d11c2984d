// The terminal that orbtool play draws its view on: standard error.
#pragma once
#include <csignal>
#include <string>

#include "session/play_view.h"

namespace tools {

class TerminalScreen : public session::Screen {
 public:
  // Hears the terminal's changes of size (SIGWINCH) while it exists.
  TerminalScreen();
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void write(const std::string& text) override;
  // One less than the terminal's width, so that no line wraps; 200 when it has none.
  size_t columns() const override;
  // The terminal's height; 0 when it has none.
  size_t rows() const override;
  bool resized() override;

 private:
  struct sigaction previous_ = {};
};

}  // namespace tools
