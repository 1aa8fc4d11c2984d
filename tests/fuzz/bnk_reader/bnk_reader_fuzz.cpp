// Any bytes as a BNK bank: what is read writes a bank that reads back with as many entries.
#include "formats/bnk.h"
#include "tests/fuzz/bank_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::Bytes bytes(data, data + size);
  auto bnk = fuzz::read_checked(formats::read_bnk, bytes);
  if (bnk) {
    formats::ReadProblems again;
    auto back = formats::read_bnk(formats::write_bnk(*bnk), again);
    fuzz::bank_check(back && back->instruments.size() == bnk->instruments.size() && again.warnings.empty(),
                     "a written bank does not read back whole");
  }
  fuzz::import_bank_bytes(formats::FileKind::bnk, bytes);
  return 0;
}
