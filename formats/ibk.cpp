#include "formats/ibk.h"

#include <cstring>

namespace formats {

std::optional<IbkBank> read_ibk(const Bytes& bytes, ReadProblems& problems) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "IBK\x1a", 4) != 0) {
    problems.error = "not an IBK bank (it does not start with \"IBK\" and 0x1A)";
    return std::nullopt;
  }
  if (bytes.size() < ibk_file_bytes) {
    problems.error = "truncated: " + std::to_string(bytes.size()) + " bytes, an IBK bank holds " +
                     std::to_string(ibk_file_bytes) + " (128 instruments and their names)";
    return std::nullopt;
  }
  if (bytes.size() > ibk_file_bytes)
    problems.warnings.push_back(std::to_string(bytes.size() - ibk_file_bytes) +
                                " bytes after the 128 names are ignored");
  ByteReader reader(bytes);
  reader.skip(4);
  IbkBank bank;
  for (Timbre& timbre : bank.timbres) timbre = read_timbre(reader);
  for (std::string& name : bank.names) name = reader.fixed_string(ibk_name_bytes);
  return bank;
}

Bytes write_ibk(const IbkBank& bank) {
  ByteWriter writer;
  writer.raw({'I', 'B', 'K', 0x1a});
  for (const Timbre& timbre : bank.timbres) write_timbre(writer, timbre);
  for (const std::string& name : bank.names)
    writer.fixed_string(name.substr(0, ibk_name_bytes - 1), ibk_name_bytes);
  return writer.bytes();
}

}  // namespace formats
