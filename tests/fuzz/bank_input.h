// What the bank-format fuzz targets share: each reader's bytes also go through the import, whose
// bank and patch map must stay inside their tables, and a file read whole must write back as the
// bytes it was read from.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert/bank_import.h"
#include "formats/byte_io.h"
#include "formats/catalog.h"

namespace fuzz {

inline void bank_check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "bank fuzz: %s\n", what);
    std::abort();
  }
}

// Imports the bytes as `kind`: a refusal says why; an import keeps percussion notes in the
// player's note table and names percussion programs from 128 on.
inline void import_bank_bytes(formats::FileKind kind, const formats::Bytes& bytes) {
  convert::ConversionReport report;
  std::string error;
  auto source = convert::read_source_bank(kind, bytes, 0, report, error);
  if (!source) {
    bank_check(!error.empty(), "a refused file has no message");
    return;
  }
  convert::ConvertedBank bank = convert::build_bank({*source}, report);
  for (size_t key = 0; key < notation::patch_map_keys; ++key) {
    if (bank.map.drum_program[key] == notation::unlisted_drum_program &&
        bank.map.drum_note[key] == notation::unlisted_drum_note)
      continue;
    bank_check(bank.map.drum_program[key] >= 128, "a percussion key plays a melodic program");
    bank_check(bank.map.drum_note[key] >= 12 && bank.map.drum_note[key] <= 107,
               "a percussion note is outside the note table");
  }
}

// Reads with `read`, which must give a result exactly when it gives no error.
template <typename Read>
auto read_checked(Read read, const formats::Bytes& bytes) {
  formats::ReadProblems problems;
  auto result = read(bytes, problems);
  bank_check(result.has_value() == problems.error.empty(), "a result and an error disagree");
  return result;
}

// Whether `bytes` starts with what was written.
inline bool same_prefix(const formats::Bytes& written, const formats::Bytes& bytes) {
  return written.size() <= bytes.size() &&
         std::equal(written.begin(), written.end(), bytes.begin());
}

}  // namespace fuzz
