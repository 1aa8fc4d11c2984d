// orbtool bank: builds instrument banks (.ins) and patch maps (.pat) from their text sources,
// and prints either file back as a source that builds to the same bytes.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/command.h"
#include "tools/lib_bank_format.h"
#include "tools/lib_demo_files.h"

namespace tools {
namespace {

struct BankOptions {
  std::string source;
  std::string output;
  std::string file;
};

int build(const BankOptions& options) {
  std::optional<std::string> text = read_text_file(options.source);
  if (!text) return 1;
  Diagnostics diagnostics;
  switch (source_kind(*text)) {
    case SourceKind::bank: {
      std::optional<BankImage> bank = compile_bank_source(*text, options.source, diagnostics);
      if (!report_diagnostics(diagnostics) || !bank) return 1;
      return write_binary_file(options.output, bank->data(), bank->size()) ? 0 : 1;
    }
    case SourceKind::patch_map: {
      std::optional<PatchMap> map = compile_patch_source(*text, options.source, diagnostics);
      if (!report_diagnostics(diagnostics) || !map) return 1;
      PatchImage image = write_patch_image(*map);
      return write_binary_file(options.output, image.data(), image.size()) ? 0 : 1;
    }
    case SourceKind::unknown:
      break;
  }
  std::fprintf(stderr,
               "%s: neither a bank source (\"instrument\" blocks) nor a patch map source "
               "(\"program\" and \"drum\" lines)\n",
               options.source.c_str());
  return 1;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int dump(const BankOptions& options) {
  std::optional<std::vector<uint8_t>> bytes = read_binary_file(options.file);
  if (!bytes) return 1;
  const char* name = options.file.c_str();
  bool patch = ends_with(options.file, ".pat") ||
               (!ends_with(options.file, ".ins") && bytes->size() == patch_file_bytes);
  if (patch) {
    if (bytes->size() < patch_file_bytes)
      std::fprintf(stderr, "%s: %zu bytes, shorter than a patch map's %zu; what is missing prints "
                   "as left out\n", name, bytes->size(), patch_file_bytes);
    for (size_t offset = 2 * patch_map_programs; offset < patch_file_drum_program_offset &&
                                                 offset < bytes->size(); ++offset) {
      if ((*bytes)[offset] != 0) {
        std::fprintf(stderr, "%s: bytes the player passes over are not zero (first at offset "
                     "%zu); the source leaves them out\n", name, offset);
        break;
      }
    }
    if (bytes->size() > patch_file_bytes)
      std::fprintf(stderr, "%s: %zu bytes after the patch map are left out\n", name,
                   bytes->size() - patch_file_bytes);
    std::fputs(print_patch_source(read_patch_image(*bytes)).c_str(), stdout);
    return 0;
  }
  if (bytes->size() < bank_file_bytes) {
    std::fprintf(stderr, "%s: %zu bytes; a bank file holds 256 records of 43 bytes (%zu)\n", name,
                 bytes->size(), bank_file_bytes);
    return 1;
  }
  if (bytes->size() > bank_file_bytes)
    std::fprintf(stderr, "%s: %zu bytes after the 256 records are left out\n", name,
                 bytes->size() - bank_file_bytes);
  BankImage bank{};
  std::copy(bytes->begin(), bytes->begin() + bank_file_bytes, bank.begin());
  std::fputs(print_bank_source(bank).c_str(), stdout);
  return 0;
}

void setup(CLI::App& app) {
  auto options = std::make_shared<BankOptions>();
  CLI::App* bank = app.add_subcommand("bank", "Build and print instrument banks and patch maps");
  bank->require_subcommand(1);

  CLI::App* build_command =
      bank->add_subcommand("build", "Compile a bank source to .ins or a patch map source to .pat");
  build_command->add_option("source", options->source, "the text source")->required();
  build_command->add_option("-o,--output", options->output, "the file to write")->required();
  build_command->callback([options] { exit_status = build(*options); });

  CLI::App* dump_command =
      bank->add_subcommand("dump", "Print a .ins or .pat file as the source that builds it");
  dump_command->add_option("file", options->file, "the .ins or .pat file")->required();
  dump_command->callback([options] { exit_status = dump(*options); });
}

const CommandRegistration registration(setup);

}  // namespace
}  // namespace tools
