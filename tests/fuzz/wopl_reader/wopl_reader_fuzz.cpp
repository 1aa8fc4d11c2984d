// Any bytes as a WOPL file: what is read writes back as the bytes it came from (names aside),
// and the import takes bank 0.
#include "formats/wopl.h"
#include "tests/fuzz/bank_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::Bytes bytes(data, data + size);
  auto wopl = fuzz::read_checked(formats::read_wopl, bytes);
  if (wopl) {
    formats::Bytes written = formats::write_wopl(*wopl);
    formats::ReadProblems again;
    auto back = formats::read_wopl(written, again);
    fuzz::bank_check(back && formats::write_wopl(*back) == written, "a written file does not read back");
    fuzz::bank_check(written.size() <= bytes.size(), "the file writes longer than it was");
  }
  fuzz::import_bank_bytes(formats::FileKind::wopl, bytes);
  return 0;
}
