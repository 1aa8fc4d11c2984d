// orbtool bank: builds instrument banks (.ins) and patch maps (.pat) from their text sources,
// prints either file back as a source that builds to the same bytes, and imports and exports the
// bank formats of the OPL world.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert/bank_import.h"
#include "convert/file_identity.h"
#include "files/output.h"
#include "files/whole_file.h"
#include "formats/catalog.h"
#include "notation/bank_format.h"
#include "tools/built_file.h"
#include "tools/command.h"
#include "tools/options.h"

namespace tools {
namespace {

struct BankOptions {
  std::string source;
  std::string output;
  std::string file;
  std::vector<std::string> files;
  int bank_index = 0;
  bool force = false;
};

void print_report(const convert::ConversionReport& report, const std::string& lead) {
  for (const std::string& line : report.lines()) std::fprintf(stderr, "%s: %s\n", lead.c_str(), line.c_str());
}

// NAME, NAME.ins or NAME.pat: the base name of a bank and patch map pair.
std::string base_name(const std::string& name) {
  for (const char* tail : {".ins", ".pat"})
    if (name.size() > 4 && name.ends_with(tail)) return name.substr(0, name.size() - 4);
  return name;
}

// One bank file of another format read into our terms; what it drops goes to `report`.
std::optional<convert::SourceBank> read_bank_file(const std::string& path, int bank_index,
                                                  convert::ConversionReport& report) {
  CommandReport said("orbtool");
  std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(path, said);
  if (!bytes) return std::nullopt;
  formats::FileKind kind = formats::file_kind(path, bytes->data(), bytes->size());
  std::string error;
  std::optional<convert::SourceBank> source = convert::read_source_bank(kind, *bytes, bank_index, report, error);
  if (!source) std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
  return source;
}

// The files named, a folder standing for the .sbi files in it (as bank export writes them), in
// the order of their names.
std::optional<std::vector<std::string>> bank_files(const std::vector<std::string>& named) {
  std::vector<std::string> paths;
  for (const std::string& name : named) {
    std::error_code error;
    if (!std::filesystem::is_directory(name, error)) {
      paths.push_back(name);
      continue;
    }
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(name, error))
      if (entry.is_regular_file(error) && formats::file_kind(entry.path().string(), nullptr, 0) == formats::FileKind::sbi)
        found.push_back(entry.path().string());
    if (error) {
      std::fprintf(stderr, "%s: cannot read the folder: %s\n", name.c_str(), error.message().c_str());
      return std::nullopt;
    }
    if (found.empty()) {
      std::fprintf(stderr, "%s: a folder without .sbi files\n", name.c_str());
      return std::nullopt;
    }
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
  }
  return paths;
}

int import_banks(const BankOptions& options) {
  CommandReport said("orbtool bank import");
  std::string base = base_name(options.output);
  if (!files::may_write_outputs({base + ".ins", base + ".pat"}, options.force, said)) return 1;
  std::optional<std::vector<std::string>> paths = bank_files(options.files);
  if (!paths) return 1;
  std::vector<convert::SourceBank> sources;
  // What the files drop is said once for them all, with a count, under the bank's name; one
  // file's under its own.
  convert::ConversionReport dropped;
  for (const std::string& path : *paths) {
    convert::ConversionReport one;
    std::optional<convert::SourceBank> source = read_bank_file(path, options.bank_index, one);
    if (!source) return 1;
    dropped.merge(one);
    sources.push_back(std::move(*source));
  }
  print_report(dropped, paths->size() == 1 ? paths->front() : base + ".ins");
  convert::ConversionReport report;
  convert::ConvertedBank converted = convert::build_bank(sources, report);
  print_report(report, base + ".ins");
  notation::PatchImage image = notation::write_patch_image(converted.map);
  if (!files::write_binary_file(base + ".ins", converted.bank.data(), converted.bank.size(), said)) return 1;
  return files::write_binary_file(base + ".pat", image.data(), image.size(), said) ? 0 : 1;
}

int export_bank_file(const BankOptions& options) {
  CommandReport said("orbtool bank export");
  std::string base = base_name(options.source);
  std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(base + ".ins", said);
  if (!bytes || !convert::check_kind(base + ".ins", *bytes, convert::Wanted::instrument_bank, said)) return 1;
  if (bytes->size() != notation::bank_file_bytes) {
    std::fprintf(stderr, "%s.ins: %zu bytes; a bank file holds 256 records of 43 bytes (%zu)\n",
                 base.c_str(), bytes->size(), notation::bank_file_bytes);
    return 1;
  }
  notation::BankImage bank{};
  std::copy(bytes->begin(), bytes->end(), bank.begin());
  notation::PatchMap map = convert::player_start_patch_map();
  std::error_code missing;
  if (std::filesystem::exists(base + ".pat", missing)) {
    std::optional<std::vector<uint8_t>> pat = files::read_binary_file(base + ".pat", said);
    if (!pat || !convert::check_kind(base + ".pat", *pat, convert::Wanted::patch_map, said)) return 1;
    notation::PatchMap read = notation::read_patch_image(*pat);
    // A short file keeps the player's start values where it stops, as the player does.
    size_t size = pat->size();
    for (size_t p = 0; p < notation::patch_map_programs; ++p)
      for (size_t l = 0; l < 2; ++l)
        if (2 * p + l < size) map.layers[p][l] = read.layers[p][l];
    for (size_t k = 0; k < notation::patch_map_keys; ++k) {
      if (notation::patch_file_drum_program_offset + k < size) map.drum_program[k] = read.drum_program[k];
      if (notation::patch_file_drum_pitch_offset + k < size) map.drum_note[k] = read.drum_note[k];
    }
  } else {
    std::fprintf(stderr, "%s.pat: not found; the player's start patch map is exported\n", base.c_str());
  }
  formats::FileKind kind = formats::file_kind(options.output, nullptr, 0);
  convert::ConversionReport report;
  if (kind == formats::FileKind::sbi || std::filesystem::is_directory(options.output, missing)) {
    std::vector<std::pair<std::string, formats::Bytes>> written = convert::export_sbi(bank, report);
    std::vector<std::string> paths;
    for (const auto& file : written) paths.push_back(options.output + "/" + file.first);
    if (!files::may_write_outputs(paths, options.force, said)) return 1;
    std::filesystem::create_directories(options.output, missing);
    if (missing) {
      std::fprintf(stderr, "%s: cannot create the folder: %s\n", options.output.c_str(), missing.message().c_str());
      return 1;
    }
    for (const auto& [name, file] : written)
      if (!files::write_binary_file(options.output + "/" + name, file.data(), file.size(), said)) return 1;
    print_report(report, options.output);
    return 0;
  }
  if (!convert::is_bank_format(kind)) {
    std::fprintf(stderr, "%s: the extension names no format orbtool exports (.sbi folder, .ibk, "
                 ".op2, .bnk, .wopl)\n", options.output.c_str());
    return 1;
  }
  if (!files::may_write_output(options.output, options.force, said)) return 1;
  formats::Bytes out = convert::export_bank(kind, bank, map, report);
  print_report(report, options.output);
  return files::write_binary_file(options.output, out.data(), out.size(), said) ? 0 : 1;
}

int build(const BankOptions& options) {
  CommandReport said("orbtool bank build");
  const char* command = "orbtool bank build";
  if (!files::may_write_output(options.output, options.force, said)) return 1;
  std::optional<std::string> text = files::read_text_file(options.source, said);
  if (!text) return 1;
  // The output's extension says which source it wants; another name takes either.
  std::vector<uint8_t> bytes(text->begin(), text->end());
  convert::Holds holds = convert::identify(bytes).holds;
  bool to_bank = options.output.ends_with(".ins"), to_patch_map = options.output.ends_with(".pat");
  if (!convert::check_kind(options.source, bytes,
                           to_patch_map || (!to_bank && holds == convert::Holds::patch_source)
                               ? convert::Wanted::patch_source
                               : convert::Wanted::bank_source,
                           said))
    return 1;
  notation::Diagnostics diagnostics;
  switch (notation::source_kind(*text)) {
    case notation::SourceKind::bank: {
      std::optional<notation::BankImage> bank = notation::compile_bank_source(*text, options.source, diagnostics);
      if (!report_diagnostics(diagnostics) || !bank) return 1;
      return write_built_file(options.output, std::vector<uint8_t>(bank->begin(), bank->end()), command) ? 0 : 1;
    }
    case notation::SourceKind::patch_map: {
      std::optional<notation::PatchMap> map = notation::compile_patch_source(*text, options.source, diagnostics);
      if (!report_diagnostics(diagnostics) || !map) return 1;
      notation::PatchImage image = notation::write_patch_image(*map);
      return write_built_file(options.output, std::vector<uint8_t>(image.begin(), image.end()), command) ? 0 : 1;
    }
    case notation::SourceKind::unknown:
      break;
  }
  std::fprintf(stderr,
               "%s: neither a bank source (\"instrument\" blocks) nor a patch map source "
               "(\"program\" and \"drum\" lines)\n",
               options.source.c_str());
  return 1;
}

int dump(const BankOptions& options) {
  CommandReport said("orbtool bank dump");
  std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(options.file, said);
  if (!bytes || !convert::check_kind(options.file, *bytes, convert::Wanted::bank_or_patch_map, said)) return 1;
  const char* name = options.file.c_str();
  if (convert::is_bank_format(formats::file_kind(options.file, bytes->data(), bytes->size()))) {
    convert::ConversionReport read_report;
    std::optional<convert::SourceBank> source = read_bank_file(options.file, options.bank_index, read_report);
    print_report(read_report, options.file);
    if (!source) return 1;
    convert::ConversionReport report;
    convert::ConvertedBank converted = convert::build_bank({*source}, report);
    print_report(report, options.file);
    std::fputs(notation::print_bank_source(converted.bank).c_str(), stdout);
    std::fputs("\n# The patch map, a source of its own:\n", stdout);
    std::fputs(notation::print_patch_source(converted.map).c_str(), stdout);
    return 0;
  }
  bool patch = options.file.ends_with(".pat") ||
               (!options.file.ends_with(".ins") && bytes->size() == notation::patch_file_bytes);
  if (patch) {
    if (bytes->size() < notation::patch_file_bytes)
      std::fprintf(stderr, "%s: %zu bytes, shorter than a patch map's %zu; what is missing prints "
                   "as left out\n", name, bytes->size(), notation::patch_file_bytes);
    for (size_t offset = 2 * notation::patch_map_programs; offset < notation::patch_file_drum_program_offset &&
                                                 offset < bytes->size(); ++offset) {
      if ((*bytes)[offset] != 0) {
        std::fprintf(stderr, "%s: bytes the player passes over are not zero (first at offset "
                     "%zu); the source leaves them out\n", name, offset);
        break;
      }
    }
    if (bytes->size() > notation::patch_file_bytes)
      std::fprintf(stderr, "%s: %zu bytes after the patch map are left out\n", name,
                   bytes->size() - notation::patch_file_bytes);
    std::fputs(notation::print_patch_source(notation::read_patch_image(*bytes)).c_str(), stdout);
    return 0;
  }
  if (bytes->size() < notation::bank_file_bytes) {
    std::fprintf(stderr, "%s: %zu bytes; a bank file holds 256 records of 43 bytes (%zu)\n", name,
                 bytes->size(), notation::bank_file_bytes);
    return 1;
  }
  if (bytes->size() > notation::bank_file_bytes)
    std::fprintf(stderr, "%s: %zu bytes after the 256 records are left out\n", name,
                 bytes->size() - notation::bank_file_bytes);
  notation::BankImage bank{};
  std::copy(bytes->begin(), bytes->begin() + notation::bank_file_bytes, bank.begin());
  std::fputs(notation::print_bank_source(bank).c_str(), stdout);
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
  add_force_option(*build_command, options->force);
  build_command->callback([options] { exit_status = build(*options); });

  CLI::App* dump_command = bank->add_subcommand(
      "dump", "Print a .ins or .pat file as the source that builds it, or another format's bank "
              "(SBI, IBK, OP2, BNK, WOPL) as the bank and patch map sources it imports as");
  dump_command->add_option("file", options->file, "the file")->required();
  dump_command->add_option("--bank-index", options->bank_index, "which bank of a WOPL file")
      ->check(CLI::NonNegativeNumber);
  dump_command->callback([options] { exit_status = dump(*options); });

  CLI::App* import_command = bank->add_subcommand(
      "import", "Make NAME.ins and NAME.pat from SBI, IBK, OP2, BNK or WOPL files");
  import_command->add_option("files", options->files, "the bank files, in order")->required();
  import_command->add_option("-o,--output", options->output, "NAME: the base name to write")->required();
  import_command->add_option("--bank-index", options->bank_index, "which bank of a WOPL file")
      ->check(CLI::NonNegativeNumber);
  add_force_option(*import_command, options->force);
  import_command->callback([options] { exit_status = import_banks(*options); });

  CLI::App* export_command = bank->add_subcommand(
      "export", "Write NAME.ins and NAME.pat as an .ibk, .op2, .bnk or .wopl file, or as .sbi "
                "files in a folder");
  export_command->add_option("name", options->source, "NAME: the base name of the bank")->required();
  export_command->add_option("-o,--output", options->output, "the file, or the folder for SBI")->required();
  add_force_option(*export_command, options->force);
  export_command->callback([options] { exit_status = export_bank_file(*options); });
}

const CommandRegistration registration(setup);

}  // namespace
}  // namespace tools
