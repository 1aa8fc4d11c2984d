// Reads arbitrary bytes as a register script and, when it is short enough, plays it: a script
// either fails with a line and a reason, or reads into ordered writes that play to its length.
#include <cstdlib>
#include <string_view>

#include "formats/chip_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool opl3 : {false, true}) {
    formats::ChipScript script;
    formats::ChipScriptFault fault;
    if (!formats::read_chip_script(text, opl3, script, fault)) {
      if (fault.line < 1 || fault.what.empty()) std::abort();
      continue;
    }
    for (size_t i = 0; i < script.writes.size(); ++i) {
      const formats::ChipScriptWrite& w = script.writes[i];
      if (w.reg > (script.opl3 ? 0x1FF : 0xFF) || w.sample > script.length) std::abort();
      if (i > 0 && w.sample < script.writes[i - 1].sample) std::abort();
    }
    // Long scripts only take time; their reading is what is tested.
    if (script.length > 20000) continue;
    uint64_t frames = 0;
    formats::play_chip_script(script, [&](const int16_t*, size_t count) {
      frames += count;
      return true;
    });
    if (frames != script.length) std::abort();
  }
  return 0;
}
