// The YMF262's eight waveforms over the YM3812's two ROMs, and the tables built from them at
// compile time. All constant.
#pragma once
#include <array>
#include <cstdint>

#include "opl2/tables.h"

namespace opl3::tables {

using opl2::tables::logsin;
using opl2::tables::output_span;
using opl2::tables::signed_output;
using opl2::tables::silent_log;

// One waveform entry: the log value (before the attenuation is added), whether the output is
// inverted, and whether the slot outputs exactly 0 there whatever its attenuation.
struct WaveEntry {
  uint16_t log;
  bool negative;
  bool zero;
};

// Waveform ws at the 10-bit phase: 0 sine, 1 half sine, 2 absolute sine, 3 rising quarters,
// 4 alternating sine, 5 absolute alternating sine, 6 square, 7 log sawtooth. 4 and 5 run the
// sine at twice the rate in the first half; in its falling quarters the die reads the odd ROM
// entries (255 - 2i), not the mirror of the rising quarter's even ones.
constexpr WaveEntry wave_entry(int ws, uint32_t phase) {
  bool b9 = phase & 512, b8 = phase & 256, b7 = phase & 128;
  uint32_t i = phase & 255;
  uint16_t sine = logsin[b8 ? 255 - i : i];
  uint32_t j = 2 * (phase & 127);
  uint16_t doubled = logsin[b7 ? 255 - j : j];
  switch (ws & 7) {
    case 0: return {sine, b9, false};
    case 1: return {sine, false, b9};
    case 2: return {sine, false, false};
    case 3: return {logsin[i], false, b8};
    case 4: return {doubled, b8, b9};
    case 5: return {doubled, false, b9};
    case 6: return {0, b9, false};
    default: return {uint16_t(8 * (b9 ? 511 - (phase & 511) : phase & 511)), b9, false};
  }
}

// The waveforms as offsets into opl2's signed_output: the log value capped at silent_log, plus
// output_span in the negative half; an exact 0 is silent_log in the positive half. Add the
// attenuation (8 per unit, capped at silent_log) and read signed_output.
inline constexpr std::array<std::array<uint16_t, 1024>, 8> wave_offsets = [] {
  std::array<std::array<uint16_t, 1024>, 8> o{};
  for (int w = 0; w < 8; ++w)
    for (uint32_t phase = 0; phase < 1024; ++phase) {
      WaveEntry e = wave_entry(w, phase);
      uint32_t log = e.zero ? silent_log : e.log < silent_log ? e.log : silent_log;
      o[w][phase] = uint16_t(log + (e.negative && !e.zero ? output_span : 0));
    }
  return o;
}();

// The wave offsets over five periods, from two periods before the phase: a phase (0..1023)
// plus a feedback offset (at most 2043 either way) reads it without a wrap.
inline constexpr int wide_lead = 2048;
inline constexpr std::array<std::array<uint16_t, 5 * 1024>, 8> wide_wave_offsets = [] {
  std::array<std::array<uint16_t, 5 * 1024>, 8> o{};
  for (int w = 0; w < 8; ++w)
    for (int i = 0; i < 5 * 1024; ++i) o[w][i] = wave_offsets[w][i & 1023];
  return o;
}();

}  // namespace opl3::tables
