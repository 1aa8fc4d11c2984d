// The terminal as the live keyboard: raw mode while a run plays, every byte typed handed to the
// virtual PC's keyboard, Ctrl-C turned into the space bar, and the terminal's own settings put
// back on every way out (return, exit, and the signals that end or stop the process).
#pragma once
#include "platform/host/devices.h"

namespace host_run {

class TerminalKeyboard {
 public:
  // Raw mode when standard input is a terminal; otherwise its bytes are read as they come.
  TerminalKeyboard();
  ~TerminalKeyboard();
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  // The machine's key poll: pushes every byte that is waiting, without blocking.
  void poll(host::Keyboard& keyboard);
};

}  // namespace host_run
