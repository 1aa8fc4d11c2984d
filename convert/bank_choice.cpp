/*
 * Reads the chosen bank and patch map files and converts other bank formats in memory.
 * choose_bank_files sends each path through its take lambda, which reads the file and hands the
 * bytes to as_our_bank_bytes; a failure in either step clears choice.ok and leaves that result
 * empty. Bank and patch map are separate conversions, so one OP2 file can be read and converted
 * twice, once for each result.
 */
#include "convert/bank_choice.h"

#include "convert/bank_import.h"
#include "files/whole_file.h"
#include "formats/catalog.h"

namespace convert {

std::optional<std::vector<uint8_t>> as_our_bank_bytes(const std::string& path,
                                                      const std::vector<uint8_t>& bytes,
                                                      bool want_patch_map, messages::Report& report,
                                                      int bank_index) {
  formats::FileKind kind = formats::file_kind(path, bytes.data(), bytes.size());
  // Bytes of any other kind come back unchanged, whichever of the two results was asked for.
  if (!is_bank_format(kind)) return bytes;
  ConversionReport conversion;
  std::string error;
  std::optional<SourceBank> source = read_source_bank(kind, bytes, bank_index, conversion, error);
  if (!source) {
    report.error(path + ": " + error);
    return std::nullopt;
  }
  ConvertedBank converted = build_bank({*source}, conversion);
  // The bank's report is said once, with the bank; the patch map comes from the same import.
  if (!want_patch_map)
    for (const std::string& line : conversion.lines())
      report.warning(path + ": " + line);
  if (want_patch_map) {
    notation::PatchImage image = notation::write_patch_image(converted.map);
    return std::vector<uint8_t>(image.begin(), image.end());
  }
  return std::vector<uint8_t>(converted.bank.begin(), converted.bank.end());
}

bool carries_patch_map(const std::string& path) {
  formats::FileKind kind = formats::file_kind(path);
  return kind == formats::FileKind::op2 || kind == formats::FileKind::wopl || kind == formats::FileKind::ibk;
}

BankChoice choose_bank_files(const std::string& bank_path, const std::string& patches_path,
                             messages::Report& report, int bank_index) {
  BankChoice choice;
  auto take = [&](const std::string& path, bool want_patch_map) -> std::optional<std::vector<uint8_t>> {
    std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(path, report);
    if (!bytes) {
      choice.ok = false;
      return std::nullopt;
    }
    auto ours = as_our_bank_bytes(path, *bytes, want_patch_map, report, bank_index);
    if (!ours) choice.ok = false;
    return ours;
  };
  if (!bank_path.empty()) choice.bank = take(bank_path, false);
  // A given patches path wins over the bank's own map. Without one, the bank file is taken again
  // for its map, but not after a failure, so the same error is not said twice.
  if (!patches_path.empty()) {
    choice.patch_map = take(patches_path, true);
  } else if (!bank_path.empty() && choice.ok && carries_patch_map(bank_path)) {
    choice.patch_map = take(bank_path, true);
  }
  return choice;
}

}  // namespace convert
