#include "tools/lib_bank_choice.h"

#include <cstdio>

#include "formats/catalog.h"
#include "tools/lib_bank_import.h"
#include "tools/lib_demo_files.h"

namespace tools {

std::optional<std::vector<uint8_t>> as_our_bank_bytes(const std::string& path,
                                                      const std::vector<uint8_t>& bytes,
                                                      bool want_patch_map, const char* command,
                                                      int bank_index) {
  formats::FileKind kind = formats::file_kind(path, bytes.data(), bytes.size());
  if (!is_bank_format(kind)) return bytes;
  ConversionReport report;
  std::string error;
  std::optional<SourceBank> source = read_source_bank(kind, bytes, bank_index, report, error);
  if (!source) {
    std::fprintf(stderr, "%s: %s: %s\n", command, path.c_str(), error.c_str());
    return std::nullopt;
  }
  ConvertedBank converted = build_bank({*source}, report);
  // The bank's report is said once, with the bank; the patch map comes from the same import.
  if (!want_patch_map)
    for (const std::string& line : report.lines())
      std::fprintf(stderr, "%s: %s: %s\n", command, path.c_str(), line.c_str());
  if (want_patch_map) {
    PatchImage image = write_patch_image(converted.map);
    return std::vector<uint8_t>(image.begin(), image.end());
  }
  return std::vector<uint8_t>(converted.bank.begin(), converted.bank.end());
}

bool carries_patch_map(const std::string& path) {
  formats::FileKind kind = formats::file_kind(path);
  return kind == formats::FileKind::op2 || kind == formats::FileKind::wopl || kind == formats::FileKind::ibk;
}

BankChoice choose_bank_files(const std::string& bank_path, const std::string& patches_path,
                             const char* command, int bank_index) {
  BankChoice choice;
  auto take = [&](const std::string& path, bool want_patch_map) -> std::optional<std::vector<uint8_t>> {
    std::optional<std::vector<uint8_t>> bytes = read_binary_file(path);
    if (!bytes) {
      choice.ok = false;
      return std::nullopt;
    }
    auto ours = as_our_bank_bytes(path, *bytes, want_patch_map, command, bank_index);
    if (!ours) choice.ok = false;
    return ours;
  };
  if (!bank_path.empty()) choice.bank = take(bank_path, false);
  if (!patches_path.empty()) {
    choice.patch_map = take(patches_path, true);
  } else if (!bank_path.empty() && choice.ok && carries_patch_map(bank_path)) {
    choice.patch_map = take(bank_path, true);
  }
  return choice;
}

}  // namespace tools
