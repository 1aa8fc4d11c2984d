// A bank's tick-counted settings at another tick rate. The software vibrato's half period and
// the pitch sweep's length are counted in timer ticks, so a bank made for one song tick rate
// plays them faster or slower at another; a copy for a song of another rate has them scaled.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace convert {

// The tick rate the bundled General MIDI bank is made for: the demo song's 96 ticks a second
// (demo/song.txt, demo/design_bank.py).
constexpr uint16_t bundled_bank_rate = 96;

struct BankRateReport {
  size_t scaled = 0;               // instruments whose settings changed
  std::vector<std::string> held;   // one line per setting held short of its scaled value
};

// Scales every instrument's vibrato half period and sweep length in `bank` (.ins bytes) from
// `from_rate` ticks a second to `to_rate`, rounded to the nearest tick (a setting that is not 0
// stays at 1 or more). A value is held where the per-tick pass would no longer compute it
// exactly: half periods above 128 (the 8-bit phase wraps), and sweeps or vibratos whose 16-bit
// products would overflow.
BankRateReport scale_bank_rate(std::vector<uint8_t>& bank, uint16_t from_rate, uint16_t to_rate);

}  // namespace convert
