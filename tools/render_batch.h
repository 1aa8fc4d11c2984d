// orbtool render A B C ... --out-dir DIR: many inputs rendered at once, each to DIR/NAME.EXT.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tools {

struct BatchOptions {
  std::vector<std::string> inputs;
  std::string out_dir;
  std::string format = "flac";  // flac, wav or ogg: the outputs' extension
  int jobs = 0;                 // renders at a time; 0: as many as there are processors
  bool force = false;           // -y: outputs that exist may be replaced
};

// Renders `render_one(input, output, chip_threads)` for every input, `jobs` at a time, each in a
// process of its own. An input's output is DIR/NAME.EXT, NAME its file's name without the
// extension (a song's base name as it is); an input whose output another input has already is
// a failure. Existing outputs are refused before any render starts unless `force`. On a
// terminal a progress line tells the files done, the time gone and the time left; each render's
// messages are printed when it ends. Returns 0, 1 when any input failed, 2 for a usage error.
int render_batch(const BatchOptions& options,
                 const std::function<int(const std::string& input, const std::string& output, int chip_threads)>& render_one);

// The name an input's output takes in the folder: its file's name without the extension, or a
// song's base name (which names no file) as it is.
std::string batch_output_name(const std::string& input);

}  // namespace tools
