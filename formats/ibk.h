// IBK: "IBK" 0x1A, 128 16-byte timbres (the record of SBI files), then 128 names of 9 bytes.
#pragma once
#include <array>
#include <optional>
#include <string>

#include "formats/sbi.h"

namespace formats {

constexpr size_t ibk_instruments = 128;
constexpr size_t ibk_name_bytes = 9;
constexpr size_t ibk_file_bytes = 4 + ibk_instruments * (timbre_bytes + ibk_name_bytes);  // 3204

struct IbkBank {
  std::array<Timbre, ibk_instruments> timbres{};
  std::array<std::string, ibk_instruments> names{};  // up to 8 characters
};

std::optional<IbkBank> read_ibk(const Bytes& bytes, ReadProblems& problems);
Bytes write_ibk(const IbkBank& bank);

}  // namespace formats
