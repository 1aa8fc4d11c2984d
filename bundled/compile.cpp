// Compiles the bundled bank or patch map source for the build, before orbtool exists: orbtool
// itself carries what this makes.
#include <cstdio>
#include <optional>
#include <string>

#include "files/output.h"
#include "files/whole_file.h"
#include "notation/bank_format.h"

namespace {

// Carries only what the file reads and writes report; compile errors collect in main's Diagnostics
// and are printed there.
class Printed : public messages::Report {
  void take(const messages::Message& message) override { std::fprintf(stderr, "%s\n", message.text.c_str()); }
};

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage; 1 means that reading, compiling or writing failed.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT\n", argv[0]);
    return 2;
  }
  Printed report;
  std::optional<std::string> text = files::read_text_file(argv[1], report);
  if (!text) return 1;
  notation::Diagnostics diagnostics;
  std::vector<uint8_t> bytes;
  // The text itself picks the compiler, not the file's name: whatever is not a patch map is
  // compiled as a bank.
  if (notation::source_kind(*text) == notation::SourceKind::patch_map) {
    if (std::optional<notation::PatchMap> map = notation::compile_patch_source(*text, argv[1], diagnostics)) {
      notation::PatchImage image = notation::write_patch_image(*map);
      bytes.assign(image.begin(), image.end());
    }
  } else if (std::optional<notation::BankImage> bank = notation::compile_bank_source(*text, argv[1], diagnostics)) {
    bytes.assign(bank->begin(), bank->end());
  }
  for (const std::string& line : diagnostics.errors) std::fprintf(stderr, "%s\n", line.c_str());
  // A compile that returned nothing leaves bytes empty, so it stops here even with no error
  // listed, before the output is touched.
  if (!diagnostics.ok() || bytes.empty()) return 1;
  return files::write_output_file(argv[2], bytes.data(), bytes.size(), report) ? 0 : 1;
}
