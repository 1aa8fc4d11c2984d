// The terminal as the live keyboard: raw mode while a run plays, every byte typed handed to the
// virtual PC's keyboard, Ctrl-C turned into the space bar, and the terminal's own settings put
// back on every way out (return, exit, and the signals that end or stop the process).
#pragma once
#include "platform/host/devices.h"

namespace host_run {

class TerminalKeyboard {
 public:
  // Raw mode when standard input is a terminal; otherwise its bytes are read as they come. `fd`:
  // the keys from there instead (a terminal opened while standard input carries other data).
  explicit TerminalKeyboard(int fd = 0);
  ~TerminalKeyboard();
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  // The machine's key poll: pushes every byte that is waiting, without blocking.
  void poll(host::Keyboard& keyboard);
  // The bytes waiting, for a caller that reads the keys itself, without blocking; Ctrl-C from
  // outside the terminal reads as its byte, 3. Returns how many it stored.
  size_t read_bytes(uint8_t* bytes, size_t size);
  // Waits up to `timeout_ms` for a byte to read.
  bool wait_for_input(int timeout_ms);
  // False once standard input has ended: no more keys will come.
  bool keys_may_come() const;
  // Text that puts the terminal's display back (a cursor shown again), written to standard
  // error on every way out, the signals included; empty: none. At most 63 bytes.
  void set_display_restore(const char* text);
};

}  // namespace host_run
