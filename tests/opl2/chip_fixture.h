// Helpers shared by the chip tests: programming a channel and rendering voices.
#pragma once
#include <cstdint>
#include <vector>

#include "opl2/chip.h"
#include "opl2/tables.h"

namespace opl2_test {

constexpr int modulator_offset(int channel) { return 8 * (channel / 3) + channel % 3; }
constexpr int carrier_offset(int channel) { return modulator_offset(channel) + 3; }
constexpr int modulator_slot(int channel) { return 6 * (channel / 3) + channel % 3; }
constexpr int carrier_slot(int channel) { return modulator_slot(channel) + 3; }

// One operator's registers.
struct Operator {
  uint8_t r20 = 0x21;  // EGT, MULT 1
  uint8_t r40 = 0x00;  // TL 0
  uint8_t r60 = 0xF0;  // AR 15, DR 0
  uint8_t r80 = 0x00;  // SL 0, RR 0
  uint8_t waveform = 0;
};

inline void program_operator(opl2::Chip& chip, int offset, const Operator& op) {
  chip.write_register(uint8_t(0x20 + offset), op.r20);
  chip.write_register(uint8_t(0x40 + offset), op.r40);
  chip.write_register(uint8_t(0x60 + offset), op.r60);
  chip.write_register(uint8_t(0x80 + offset), op.r80);
  chip.write_register(uint8_t(0xE0 + offset), op.waveform);
}

// A modulator that never makes a sound or a phase offset: half sine held at full attenuation
// (attack rate 0), so its value is exactly 0 in both halves.
inline Operator silent_modulator() { return Operator{0x00, 0x3F, 0x00, 0x0F, 1}; }

inline void key_on(opl2::Chip& chip, int channel, uint32_t fnum, uint32_t block) {
  chip.write_register(uint8_t(0xA0 + channel), uint8_t(fnum & 0xFF));
  chip.write_register(uint8_t(0xB0 + channel), uint8_t(0x20 | (block << 2) | (fnum >> 8)));
}

inline void key_off(opl2::Chip& chip, int channel) {
  chip.write_register(uint8_t(0xB0 + channel), uint8_t(chip.register_value(uint8_t(0xB0 + channel)) & ~0x20));
}

// A channel whose carrier plays alone: the given carrier, a silent modulator, FM connection.
inline void single_carrier(opl2::Chip& chip, int channel, const Operator& carrier) {
  chip.write_register(0x01, 0x20);  // WSE
  program_operator(chip, modulator_offset(channel), silent_modulator());
  program_operator(chip, carrier_offset(channel), carrier);
  chip.write_register(uint8_t(0xC0 + channel), 0x00);
}

// Renders n samples; returns the chip's output.
inline std::vector<int16_t> render(opl2::Chip& chip, size_t n) {
  std::vector<int16_t> out(n);
  chip.generate(out.data(), n);
  return out;
}

// Renders n samples one at a time; returns what the voice added to each.
inline std::vector<int32_t> render_voice(opl2::Chip& chip, int voice, size_t n) {
  std::vector<int32_t> values(n);
  for (size_t i = 0; i < n; ++i) {
    int16_t sample;
    chip.generate(&sample, 1);
    values[i] = chip.voice_output(voice);
  }
  return values;
}

// The same from a chip fresh from reset, without the silent sample it leaves first: value i is
// what the voice added in cycle i, the cycle that writes made before the first sample reach.
inline std::vector<int32_t> render_voice_from_start(opl2::Chip& chip, int voice, size_t n) {
  std::vector<int32_t> values = render_voice(chip, voice, n + opl2::latency_samples);
  values.erase(values.begin(), values.begin() + opl2::latency_samples);
  return values;
}

// The operator output at attenuation 0 for a 10-bit phase, from the ROMs and the document's
// rule (magnitude from the exponent ROM, negative values as the inverted magnitude).
inline int32_t reference_sine(uint32_t phase, uint32_t attenuation = 0) {
  uint32_t i = phase & 255;
  if (phase & 256) i = 255 - i;
  uint32_t x = opl2::tables::logsin[i] + 8 * attenuation;
  if (x > 4095) x = 4095;
  int32_t magnitude = ((opl2::tables::exponent[255 - (x & 255)] + 1024) * 2) >> (x >> 8);
  return (phase & 512) ? ~magnitude : magnitude;
}

}  // namespace opl2_test
