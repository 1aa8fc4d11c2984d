// Reads arbitrary bytes as a VGM (or, from a gzip signature, a VGZ) file and plays what it gives.
#include "formats/vgm.h"
#include "tests/fuzz/register_log_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::RegisterLog log;
  std::string error;
  if (formats::read_vgm(data, size, log, error)) fuzz::check_and_play(log);
  return 0;
}
