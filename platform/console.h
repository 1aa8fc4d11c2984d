// The console: text out, and the keyboard in, one byte at a time.
#pragma once
#include <cstdint>

void console_print(const char* text);
// Nonzero when a key byte is waiting.
int console_key_available();
// The next key byte, without echo; waits for one when none is waiting.
// A key with no character code arrives as two bytes: 0, then its scan code.
uint8_t console_read_key();
