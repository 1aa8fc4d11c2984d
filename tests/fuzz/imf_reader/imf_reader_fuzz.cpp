// Reads arbitrary bytes as an IMF file at 560 Hz and plays what it gives.
#include "formats/imf.h"
#include "tests/fuzz/register_log_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::RegisterLog log;
  std::string error;
  if (formats::read_imf(data, size, formats::imf_default_rate_hz, log, error)) fuzz::check_and_play(log);
  return 0;
}
