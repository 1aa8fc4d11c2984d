// The bundled General MIDI bank and patch map, in the player's .ins and .pat layouts, compiled in.
#pragma once
#include <cstdint>
#include <vector>

namespace bundled {

const std::vector<uint8_t>& bank();
const std::vector<uint8_t>& patch_map();

}  // namespace bundled
