/*
 * Writes unbuffered to standard error, asks ioctl for its size, and turns SIGWINCH into a flag
 * that resized() reports once.
 */
#include "tools/terminal_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tools {

namespace {

volatile sig_atomic_t size_changed = 0;

void on_window_change(int) { size_changed = 1; }

}  // namespace

TerminalScreen::TerminalScreen() {
  struct sigaction action = {};
  action.sa_handler = on_window_change;
  sigemptyset(&action.sa_mask);
  // Without it a resize could fail a blocked write with EINTR, and write() would drop the
  // remaining text.
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, &previous_);
}

TerminalScreen::~TerminalScreen() { sigaction(SIGWINCH, &previous_, nullptr); }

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
  // 80 columns give 79; 0 or 1 give 200, so never 0.
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size_t(size.ws_col - 1) : 200;
}

size_t TerminalScreen::rows() const {
  struct winsize size = {};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size_t(size.ws_row) : 0;
}

bool TerminalScreen::resized() {
  if (!size_changed) return false;
  // Cleared before the caller measures again, so a later signal is not lost.
  size_changed = 0;
  return true;
}

}  // namespace tools
