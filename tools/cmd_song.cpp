// orbtool song build: compiles a text score into a song file.
#include <memory>
#include <string>

#include "tools/command.h"
#include "tools/lib_demo_files.h"
#include "tools/lib_demo_score.h"

namespace tools {
namespace {

struct SongOptions {
  std::string source;
  std::string output;
};

int build(const SongOptions& options) {
  std::optional<std::string> text = read_text_file(options.source);
  if (!text) return 1;
  Diagnostics diagnostics;
  std::optional<SongData> song = compile_score(*text, options.source, diagnostics);
  if (!report_diagnostics(diagnostics) || !song) return 1;
  std::vector<uint8_t> bytes = write_song_bytes(*song);
  return write_built_file(options.output, bytes, "orbtool song build") ? 0 : 1;
}

void setup(CLI::App& app) {
  auto options = std::make_shared<SongOptions>();
  CLI::App* song = app.add_subcommand("song", "Build song files");
  song->require_subcommand(1);
  CLI::App* build_command = song->add_subcommand("build", "Compile a text score to a .sng file");
  build_command->add_option("source", options->source, "the score")->required();
  build_command->add_option("-o,--output", options->output, "the .sng file to write")->required();
  build_command->callback([options] { exit_status = build(*options); });
}

const CommandRegistration registration(setup);

}  // namespace
}  // namespace tools
