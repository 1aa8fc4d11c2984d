// A pseudo-random register stream with its timing, for tests that play one stream two ways and
// compare: writes to every kind of register (aliases and holes included), rhythm mode switched
// on and off, the timers and CSM, and gaps from none to a few thousand samples.
#pragma once
#include <cstdint>
#include <vector>

#include "tests/opl2/stream_hash.h"

namespace opl2_test {

struct TimedWrite {
  uint64_t sample;  // lands before this sample
  uint8_t reg;
  uint8_t value;
};

inline std::vector<TimedWrite> random_stream(uint64_t seed, int events, bool timers) {
  Random rng{seed};
  std::vector<TimedWrite> stream;
  uint64_t at = 0;
  for (int e = 0; e < events; ++e) {
    int burst = 1 + int(rng.below(4));
    for (int w = 0; w < burst; ++w) {
      uint32_t pick = rng.below(100);
      uint8_t value = uint8_t(rng.below(256));
      uint8_t reg;
      if (pick < 30) {
        static const uint8_t groups[] = {0x20, 0x40, 0x60, 0x80, 0xE0};
        uint8_t group = groups[rng.below(5)];
        reg = uint8_t(group + rng.below(22));
      } else if (pick < 70) {
        static const uint8_t groups[] = {0xA0, 0xB0, 0xB0, 0xC0};
        uint8_t group = groups[rng.below(4)];
        reg = uint8_t(group + rng.below(16));
      } else if (pick < 80) {
        reg = 0xBD;
      } else if (pick < 84) {
        reg = 0x01;
        if (rng.below(2)) value = 0x20;
      } else if (pick < 88) {
        reg = 0x08;
        if (!timers) value &= 0x7F;
      } else if (pick < 96 && timers) {
        reg = uint8_t(0x02 + rng.below(3));
      } else {
        reg = uint8_t(rng.below(256));  // anywhere
        if (!timers && (reg == 0x04 || reg == 0x08)) reg = 0x40;
      }
      stream.push_back({at, reg, value});
    }
    uint32_t gap = rng.below(10);
    at += gap < 3 ? rng.below(3) : gap < 8 ? 1 + rng.below(200) : 200 + rng.below(3000);
  }
  return stream;
}

}  // namespace opl2_test
