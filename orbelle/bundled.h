// The bundled General MIDI bank and patch map, compiled into the library so that it needs no
// file beside it.
#pragma once
#include <cstdint>
#include <vector>

namespace orbelle {

const std::vector<uint8_t>& bundled_bank();
const std::vector<uint8_t>& bundled_patch_map();

}  // namespace orbelle
