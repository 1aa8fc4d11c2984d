// Any bytes as an SBI instrument: a whole one writes back as its 52 bytes.
#include "formats/sbi.h"
#include "tests/fuzz/bank_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::Bytes bytes(data, data + size);
  auto sbi = fuzz::read_checked(formats::read_sbi, bytes);
  // Names stop at their first NUL, so only a name that fills its field up to one compares.
  if (sbi && size >= formats::sbi_file_bytes && sbi->name.size() == formats::sbi_name_bytes - 1)
    fuzz::bank_check(fuzz::same_prefix(formats::write_sbi(*sbi), bytes), "an instrument does not write back");
  fuzz::import_bank_bytes(formats::FileKind::sbi, bytes);
  return 0;
}
