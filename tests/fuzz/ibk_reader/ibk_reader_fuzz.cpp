// Any bytes as an IBK bank: its timbres write back as they were read.
#include "formats/ibk.h"
#include "tests/fuzz/bank_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats::Bytes bytes(data, data + size);
  auto ibk = fuzz::read_checked(formats::read_ibk, bytes);
  if (ibk) {
    formats::Bytes written = formats::write_ibk(*ibk);
    size_t timbres_end = 4 + formats::ibk_instruments * formats::timbre_bytes;
    fuzz::bank_check(written.size() == formats::ibk_file_bytes &&
                         std::equal(written.begin(), written.begin() + timbres_end, bytes.begin()),
                     "the timbres do not write back");
  }
  fuzz::import_bank_bytes(formats::FileKind::ibk, bytes);
  return 0;
}
