// Helpers shared by the YMF262 tests: a scene run on the fast chip and on the plain model.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "opl3/chip.h"
#include "opl3/reference.h"

namespace opl3_test {

// The register offset of an array's slot (0-17) and the slots of a channel's two operators.
constexpr int offset_of_slot(int q) { return q + 2 * (q / 6); }
constexpr int modulator_offset(int channel) { return offset_of_slot(opl3::modulator_slot(channel % 9)); }
constexpr uint16_t array_base(int channel) { return channel >= 9 ? 0x100 : 0; }

// One operator's registers 0x20, 0x40, 0x60, 0x80, 0xE0.
struct Operator {
  uint8_t r20, r40, r60, r80, rE0;
};

template <class C>
void program_operator(C& chip, uint16_t array, int offset, const Operator& op) {
  chip.write_register(uint16_t(array | (0x20 + offset)), op.r20);
  chip.write_register(uint16_t(array | (0x40 + offset)), op.r40);
  chip.write_register(uint16_t(array | (0x60 + offset)), op.r60);
  chip.write_register(uint16_t(array | (0x80 + offset)), op.r80);
  chip.write_register(uint16_t(array | (0xE0 + offset)), op.rE0);
}

// Runs n frames of four sums.
template <class C>
std::vector<int32_t> render(C& chip, size_t n) {
  std::vector<int32_t> quad(4 * n);
  chip.generate_sums(quad.data(), n);
  return quad;
}

// A scene (a generic callable taking a chip) on both models, fresh from power-on; returns what
// it returns for each, the fast chip's first.
template <class Scene>
auto on_both(Scene scene) {
  opl3::Chip fast;
  opl3::ReferenceChip plain;
  auto a = scene(fast);
  auto b = scene(plain);
  return std::pair{a, b};
}

}  // namespace opl3_test
