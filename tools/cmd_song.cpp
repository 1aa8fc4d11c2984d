// orbtool song build: compiles a text score into a song file.
#include <memory>
#include <string>

#include "convert/file_identity.h"
#include "files/output.h"
#include "files/whole_file.h"
#include "notation/score.h"
#include "tools/built_file.h"
#include "tools/command.h"
#include "tools/options.h"

namespace tools {
namespace {

struct SongOptions {
  std::string source;
  std::string output;
  bool force = false;
};

int build(const SongOptions& options) {
  CommandReport said("orbtool song build");
  if (!files::may_write_output(options.output, options.force, said)) return 1;
  std::optional<std::string> text = files::read_text_file(options.source, said);
  if (!text || !convert::check_kind(options.source, std::vector<uint8_t>(text->begin(), text->end()),
                                    convert::Wanted::score, said))
    return 1;
  notation::Diagnostics diagnostics;
  std::optional<notation::SongData> song = notation::compile_score(*text, options.source, diagnostics);
  if (!report_diagnostics(diagnostics) || !song) return 1;
  std::vector<uint8_t> bytes = notation::write_song_bytes(*song);
  return write_built_file(options.output, bytes, "orbtool song build") ? 0 : 1;
}

void setup(CLI::App& app) {
  auto options = std::make_shared<SongOptions>();
  CLI::App* song = app.add_subcommand("song", "Build song files");
  song->require_subcommand(1);
  CLI::App* build_command = song->add_subcommand("build", "Compile a text score to a .sng file");
  build_command->add_option("source", options->source, "the score")->required();
  build_command->add_option("-o,--output", options->output, "the .sng file to write")->required();
  add_force_option(*build_command, options->force);
  build_command->callback([options] { exit_status = build(*options); });
}

const CommandRegistration registration(setup);

}  // namespace
}  // namespace tools
