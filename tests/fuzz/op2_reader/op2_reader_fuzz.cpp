// Any bytes as an OP2 bank: what is read writes and reads back the same.
#include "formats/op2.h"
#include "tests/fuzz/bank_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::Bytes bytes(data, data + size);
  auto op2 = fuzz::read_checked(formats::read_op2, bytes);
  if (op2) {
    formats::Bytes written = formats::write_op2(*op2);
    fuzz::bank_check(written.size() == formats::op2_file_bytes, "the bank writes at another size");
    formats::ReadProblems again;
    auto back = formats::read_op2(written, again);
    fuzz::bank_check(back && formats::write_op2(*back) == written, "a written bank does not read back");
  }
  fuzz::import_bank_bytes(formats::FileKind::op2, bytes);
  return 0;
}
