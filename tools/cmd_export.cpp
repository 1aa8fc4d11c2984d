// orbtool export: a song's list played out into a format 1 Standard MIDI File.
#include <cstdio>
#include <memory>
#include <string>

#include "convert/midi_song.h"
#include "files/whole_file.h"
#include "tools/command.h"

namespace tools {
namespace {

struct ExportOptions {
  std::string name;
  std::string output;
};

int run(const ExportOptions& options) {
  CommandReport said("orbtool");
  std::string path = options.name;
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".sng") != 0) path += ".sng";
  std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(path, said);
  if (!bytes) return 1;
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
  command->callback([options] { exit_status = run(*options); });
}

const CommandRegistration registration(setup);

}  // namespace
}  // namespace tools
