// The DOS test programs' numbers in decimal: the C library on DOS has no printf.
#pragma once
#include <cstdint>

// Writes `value`'s digits to `text`, most significant first, with no terminator; returns how
// many. `text` has room for 10.
inline int format_decimal(uint32_t value, char* text) {
  char digits[10];
  int length = 0;
  do {
    digits[length++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = 0; i < length; ++i) text[i] = digits[length - 1 - i];
  return length;
}
