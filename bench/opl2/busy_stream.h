// The chip benchmarks' busy stream, written to anything with write_register(reg, value): the
// chip itself, or the register script that `orbtool chip` is timed on.
#pragma once
#include <cstddef>
#include <cstdint>

namespace busy_stream {

constexpr size_t samples_per_retrigger = 4972;  // 100 ms at the native rate

// All nine channels keyed with different waveforms, feedback and connections, tremolo and
// vibrato on at full depth.
template <class Chip>
void program_busy(Chip& chip) {
  chip.write_register(0x01, 0x20);
  chip.write_register(0xBD, 0xC0);
  for (int c = 0; c < 9; ++c) {
    int mod = 8 * (c / 3) + c % 3, car = mod + 3;
    chip.write_register(uint8_t(0x20 + mod), uint8_t(0xE0 | (1 + c % 4)));
    chip.write_register(uint8_t(0x20 + car), uint8_t(0xE1));
    chip.write_register(uint8_t(0x40 + mod), uint8_t(0x10 + c));
    chip.write_register(uint8_t(0x40 + car), 0x04);
    chip.write_register(uint8_t(0x60 + mod), 0xF3);
    chip.write_register(uint8_t(0x60 + car), 0xE2);
    chip.write_register(uint8_t(0x80 + mod), 0x24);
    chip.write_register(uint8_t(0x80 + car), 0x25);
    chip.write_register(uint8_t(0xE0 + mod), uint8_t(c & 3));
    chip.write_register(uint8_t(0xE0 + car), uint8_t((c + 1) & 3));
    chip.write_register(uint8_t(0xC0 + c), uint8_t(((c % 7 + 1) << 1) | (c & 1)));
  }
}

// Every channel keyed off and on again at a pitch that moves with the round.
template <class Chip>
void retrigger(Chip& chip, int round) {
  for (int c = 0; c < 9; ++c) {
    uint32_t fnum = 0x159 + 23 * uint32_t((c + round) % 9);
    chip.write_register(uint8_t(0xB0 + c), 0x00);  // key off, then on
    chip.write_register(uint8_t(0xA0 + c), uint8_t(fnum));
    chip.write_register(uint8_t(0xB0 + c), uint8_t(0x20 | ((2 + c % 5) << 2) | (fnum >> 8)));
  }
}

}  // namespace busy_stream
