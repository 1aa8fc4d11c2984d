// orbtool picture: a piano roll of a song file as a PNG.
#include <filesystem>
#include <memory>
#include <string>

#include "convert/file_identity.h"
#include "files/output.h"
#include "files/whole_file.h"
#include "notation/piano_roll.h"
#include "session/song_files.h"
#include "tools/command.h"
#include "tools/options.h"

namespace tools {
namespace {

struct PictureOptions {
  std::string song;
  std::string output;
  int width = 1200;
  int height = 360;
  bool force = false;
};

int draw(const PictureOptions& options) {
  // NAME, NAME.sng, or a file by any name.
  CommandReport report("orbtool picture");
  if (!files::may_write_output(options.output, options.force, report)) return 1;
  std::error_code error;
  std::string path = std::filesystem::is_regular_file(options.song, error)
                         ? options.song
                         : session::song_base_name(options.song) + ".sng";
  std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(path, report);
  if (!bytes || !convert::check_kind(path, *bytes, convert::Wanted::song, report)) return 1;
  notation::SongData song = notation::read_song_bytes(*bytes);
  if (song.entries.empty()) {
    std::fprintf(stderr, "orbtool picture: %s: the song list is empty: nothing plays\n", path.c_str());
    return 1;
  }
  notation::Picture picture = notation::draw_piano_roll(song, options.width, options.height);
  return notation::write_png(options.output, picture, report) ? 0 : 1;
}

void setup(CLI::App& app) {
  auto options = std::make_shared<PictureOptions>();
  CLI::App* picture = app.add_subcommand("picture", "Draw a song file's piano roll as a PNG");
  picture->add_option("song", options->song, "the song: NAME, NAME.sng or a path to either")->required();
  picture->add_option("-o,--output", options->output, "the .png file to write")->required();
  picture->add_option("--width", options->width, "pixels")->check(CLI::Range(64, 8192));
  picture->add_option("--height", options->height, "pixels")->check(CLI::Range(32, 4096));
  tools::add_force_option(*picture, options->force);
  picture->callback([options] { exit_status = draw(*options); });
}

const CommandRegistration registration(setup);

}  // namespace
}  // namespace tools
