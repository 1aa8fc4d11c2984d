// orbtool export: a song's list played out into a format 1 Standard MIDI File.
#include <filesystem>
#include <memory>
#include <string>

#include "convert/file_identity.h"
#include "convert/midi_song.h"
#include "files/output.h"
#include "files/whole_file.h"
#include "formats/catalog.h"
#include "tools/command.h"
#include "tools/options.h"

namespace tools {
namespace {

struct ExportOptions {
  std::string name;
  std::string output;
  bool force = false;
};

int run(const ExportOptions& options) {
  CommandReport said("orbtool export");
  std::string path = options.name;
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".sng") != 0) path += ".sng";
  std::error_code missing;
  if (formats::file_kind(options.name) == formats::FileKind::midi && !std::filesystem::exists(path, missing)) {
    said.error(options.name + ": export writes a song as MIDI; its input is a song name (import reads a MIDI file)");
    return 1;
  }
  if (!files::may_write_output(options.output, options.force, said)) return 1;
  std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(path, said);
  if (!bytes || !convert::check_kind(path, *bytes, convert::Wanted::song, said)) return 1;
  formats::Smf smf = convert::export_midi(notation::read_song_bytes(*bytes));
  // Only the tempo track: no entry of the list sends the player anything.
  if (smf.tracks.size() <= 1) {
    CommandReport("orbtool export").error(path + ": the song list plays nothing (no entry sends a message); no file written");
    return 1;
  }
  formats::Bytes midi = formats::write_smf(smf);
  return files::write_binary_file(options.output, midi.data(), midi.size(), said) ? 0 : 1;
}

void setup(CLI::App& app) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = app.add_subcommand("export", "Write a song as a Standard MIDI File (format 1)");
  command->add_option("name", options->name, "the song: its base name, or its .sng file")->required();
  command->add_option("-o,--output", options->output, "the MIDI file to write")->required()->type_name("FILE.mid");
  add_force_option(*command, options->force);
  command->callback([options] { exit_status = run(*options); });
}

const CommandRegistration registration(setup);

}  // namespace
}  // namespace tools
