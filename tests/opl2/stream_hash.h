// Shared by the stream hash tests: a pseudo-random sequence and a hash that are the same on
// every host, so that recorded hashes stay valid.
#pragma once
#include <cstdint>

namespace opl2_test {

// xorshift64*: a fixed sequence on every host. Take one draw per statement: the order in which
// a call's arguments or an operator's operands are evaluated is the compiler's own, and the
// recorded streams fix one order.
struct Random {
  uint64_t state;
  uint32_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return uint32_t((state * 2685821657736338717ull) >> 32);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// FNV-1a over the little-endian bytes of each word.
struct Hash {
  uint64_t value = 14695981039346656037ull;
  void add(uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
      value ^= (word >> shift) & 0xFF;
      value *= 1099511628211ull;
    }
  }
};

}  // namespace opl2_test
