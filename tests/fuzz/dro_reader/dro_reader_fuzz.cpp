// Reads arbitrary bytes as a DRO capture and plays what it gives.
#include "formats/dro.h"
#include "tests/fuzz/register_log_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::RegisterLog log;
  std::string error;
  if (formats::read_dro(data, size, log, error)) fuzz::check_and_play(log);
  return 0;
}
