// A pseudo-random YMF262 register stream with its timing, for tests that play one stream two
// ways and compare: writes to every register of both arrays (aliases and holes included), NEW
// and the 4-operator bits toggled while notes sound, rhythm mode on and off, the timers, and
// gaps from none to a few thousand samples.
#pragma once
#include <cstdint>
#include <vector>

#include "tests/opl2/stream_hash.h"

namespace opl3_test {

using opl2_test::Random;

struct TimedWrite {
  uint64_t sample;  // lands before this sample
  uint16_t reg;
  uint8_t value;
};

struct StreamMix {
  bool timers = true;   // 0x02-0x04 in the stream
  bool rhythm = true;   // 0xBD with its rhythm bit
  int new_toggles = 3;  // in 100 writes, how many write 0x105
};

inline std::vector<TimedWrite> random_stream(uint64_t seed, int events, StreamMix mix = {}) {
  Random rng{seed};
  std::vector<TimedWrite> stream;
  uint64_t at = 0;
  stream.push_back({0, 0x105, 0x01});
  for (int e = 0; e < events; ++e) {
    int burst = 1 + int(rng.below(4));
    for (int w = 0; w < burst; ++w) {
      uint32_t pick = rng.below(100);
      uint8_t value = uint8_t(rng.below(256));
      uint16_t array = rng.below(2) ? 0x100 : 0;
      uint16_t reg;
      if (pick < 32) {
        static const uint8_t rows[] = {0x20, 0x40, 0x60, 0x80, 0xE0};
        int row = int(rng.below(5));
        reg = uint16_t(array | (rows[row] + rng.below(22)));
        // Mostly loud and quick to sound, so that much of the stream is heard.
        if (row == 1 && rng.below(2)) value &= 0x8F;
        if (row == 2 && rng.below(2)) value |= 0xA0;
      } else if (pick < 70) {
        static const uint8_t rows[] = {0xA0, 0xB0, 0xB0, 0xC0};
        reg = uint16_t(array | (rows[rng.below(4)] + rng.below(16)));
        if ((reg & 0xF0) == 0xB0 && rng.below(3)) value |= 0x20;
      } else if (pick < 78) {
        reg = 0x0BD;
        if (!mix.rhythm) value &= 0xDF;
      } else if (pick < 84) {
        reg = 0x104;
      } else if (pick < 84 + uint32_t(mix.new_toggles)) {
        reg = 0x105;
        value &= 1;
      } else if (pick < 90) {
        reg = uint16_t(array | (rng.below(2) ? 0x08 : 0x01));
      } else if (pick < 96 && mix.timers) {
        reg = uint16_t(array | (0x02 + rng.below(3)));
      } else {
        reg = uint16_t(rng.below(512));  // anywhere
        if (!mix.timers && (reg & 0xFF) >= 0x02 && (reg & 0xFF) <= 0x04) reg = 0x040;
        if (!mix.rhythm && reg == 0x0BD) reg = 0x040;
      }
      stream.push_back({at, reg, value});
    }
    uint32_t gap = rng.below(10);
    at += gap < 3 ? rng.below(3) : gap < 8 ? 1 + rng.below(200) : 200 + rng.below(3000);
  }
  return stream;
}

}  // namespace opl3_test
