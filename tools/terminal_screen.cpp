#include "tools/terminal_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tools {

void TerminalScreen::write(const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t done = ::write(STDERR_FILENO, at, left);
    if (done <= 0) return;  // a terminal that takes nothing: nothing to be done
    at += done;
    left -= size_t(done);
  }
}

size_t TerminalScreen::columns() const {
  struct winsize size = {};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size_t(size.ws_col - 1) : 200;
}

}  // namespace tools
