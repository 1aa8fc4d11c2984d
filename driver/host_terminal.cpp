#include "driver/host_terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "driver/host_run.h"

namespace host_run {

namespace {

// Ctrl-C arrives as this byte in raw mode.
constexpr uint8_t interrupt_byte = 0x03;

// Shared with the signal handlers, which may only touch plain flags and call safe functions.
struct termios saved_settings;
volatile sig_atomic_t raw_mode_on = 0;
volatile sig_atomic_t interrupt_requested = 0;
bool input_open = true;
// Where the keys come from: standard input, or a terminal opened for them.
int input_fd = STDIN_FILENO;
char display_restore[64];
volatile sig_atomic_t display_restore_length = 0;

const int ending_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void restore_terminal() {
  if (display_restore_length > 0) {
    ssize_t ignored = write(STDERR_FILENO, display_restore, size_t(display_restore_length));
    (void)ignored;
    display_restore_length = 0;
  }
  if (raw_mode_on) {
    tcsetattr(input_fd, TCSAFLUSH, &saved_settings);
    raw_mode_on = 0;
  }
}

void enter_raw_mode() {
  struct termios raw = saved_settings;
  // No line editing, no echo, and Ctrl-C, Ctrl-Z and Ctrl-\ as plain bytes; output is left
  // alone so that a newline still starts a line.
  raw.c_lflag &= tcflag_t(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= tcflag_t(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(input_fd, TCSAFLUSH, &raw) == 0) raw_mode_on = 1;
}

// A signal that ends the process: the terminal first, then the signal's own action.
void on_ending_signal(int number) {
  restore_terminal();
  std::signal(number, SIG_DFL);
  std::raise(number);
}

// Sleeps, waking early for a signal.
void poll_nothing(int timeout_ms) { ::poll(nullptr, 0, timeout_ms); }

// Ctrl-C from outside the terminal (kill -INT, or a terminal not in raw mode) stops like the
// space bar; the key poll delivers it.
void on_interrupt(int) { interrupt_requested = 1; }

// Stopped from outside: the terminal is given back while the process sleeps and taken again
// when it continues.
void on_stop(int) {
  bool was_raw = raw_mode_on;
  restore_terminal();
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);
  // Here once the process continues.
  std::signal(SIGTSTP, on_stop);
  if (was_raw) enter_raw_mode();
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd) {
  input_fd = fd;
  // The display may need putting back even when the keys do not come from a terminal.
  std::atexit(restore_terminal);
  for (int number : ending_signals) std::signal(number, on_ending_signal);
  if (isatty(input_fd) && tcgetattr(input_fd, &saved_settings) == 0) {
    std::signal(SIGTSTP, on_stop);
    enter_raw_mode();
  }
  std::signal(SIGINT, on_interrupt);
}

TerminalKeyboard::~TerminalKeyboard() {
  restore_terminal();
  std::signal(SIGINT, SIG_DFL);
}

size_t TerminalKeyboard::read_bytes(uint8_t* bytes, size_t size) {
  size_t stored = 0;
  if (interrupt_requested && size > 0) {
    interrupt_requested = 0;
    bytes[stored++] = interrupt_byte;
  }
  while (input_open && stored < size) {
    struct pollfd waiting = {input_fd, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0 || !(waiting.revents & (POLLIN | POLLHUP))) break;
    ssize_t count = read(input_fd, bytes + stored, size - stored);
    if (count < 0) break;
    if (count == 0) {
      input_open = false;
      break;
    }
    stored += size_t(count);
  }
  return stored;
}

bool TerminalKeyboard::wait_for_input(int timeout_ms) {
  if (interrupt_requested) return true;
  if (!input_open) {
    poll_nothing(timeout_ms);
    return interrupt_requested != 0;
  }
  struct pollfd waiting = {input_fd, POLLIN, 0};
  return ::poll(&waiting, 1, timeout_ms) > 0 || interrupt_requested;
}

bool TerminalKeyboard::keys_may_come() const { return input_open; }

void TerminalKeyboard::set_display_restore(const char* text) {
  display_restore_length = 0;
  size_t length = std::strlen(text);
  if (length >= sizeof display_restore) return;
  std::memcpy(display_restore, text, length);
  display_restore_length = sig_atomic_t(length);
}

void TerminalKeyboard::poll(host::Keyboard& keyboard) {
  if (interrupt_requested) {
    interrupt_requested = 0;
    keyboard.push(stop_key);
  }
  while (input_open) {
    struct pollfd waiting = {input_fd, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0 || !(waiting.revents & (POLLIN | POLLHUP))) return;
    uint8_t bytes[64];
    ssize_t count = read(input_fd, bytes, sizeof bytes);
    if (count < 0) return;  // interrupted, or nothing after all: try again at the next poll
    if (count == 0) {
      input_open = false;  // end of input: nothing more will be typed
      return;
    }
    for (ssize_t i = 0; i < count; ++i) keyboard.push(bytes[i] == interrupt_byte ? stop_key : bytes[i]);
  }
}

}  // namespace host_run
