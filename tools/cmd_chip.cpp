// orbtool chip: plays a register script (formats/chip_script.h) on a chip emulator into a WAV
// at the chip's native rate, for instrument work and for checking the chip: the YM3812 into a
// mono file, or the YMF262 (selected by --opl3 or by any register written as three hex digits)
// into a stereo one, output A left and B right.
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "files/output.h"
#include "files/stream_writer.h"
#include "formats/chip_script.h"
#include "tools/command.h"
#include "tools/options.h"

namespace {

struct ChipOptions {
  std::string script_path;
  std::string output_path;
  bool force = false;
  bool opl3 = false;
};

// The whole file at once. What does not read (a directory) reads as empty, as a stream of it
// did: such a script then lacks its end line.
bool read_whole(const std::string& path, std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
    text.resize(size_t(info.st_size));
    text.resize(std::fread(text.data(), 1, text.size(), file));
  }
  // A FIFO, or a file that grew since.
  char more[16384];
  while (!std::ferror(file) && !std::feof(file)) text.append(more, std::fread(more, 1, sizeof more, file));
  std::fclose(file);
  return true;
}

int run_chip(const ChipOptions& options) {
  std::string text;
  if (!read_whole(options.script_path, text)) {
    std::fprintf(stderr, "%s: cannot open the script\n", options.script_path.c_str());
    return 2;
  }
  formats::ChipScript script;
  formats::ChipScriptFault fault;
  if (!formats::read_chip_script(text, options.opl3, script, fault)) {
    std::fprintf(stderr, "%s:%ld: %s\n", options.script_path.c_str(), fault.line, fault.what.c_str());
    return 2;
  }
  std::string().swap(text);

  tools::CommandReport report("orbtool chip");
  if (!files::may_write_output(options.output_path, options.force, report)) return 1;
  files::OutputFile output;
  if (!output.open(options.output_path, report)) return 1;
  // The header first: the script gives the length.
  files::StreamWriter wav(output.stream(), output.seekable());
  std::array<uint8_t, 44> header = formats::chip_script_wav_header(script);
  if (wav.put(header.data(), header.size())) {
    const size_t channels = script.opl3 ? 2 : 1;
    formats::play_chip_script(script, [&](const int16_t* frames, size_t count) { return wav.put_le16(frames, channels * count); });
  }
  return output.commit() ? 0 : 1;
}

void setup_chip(CLI::App& app) {
  auto options = std::make_shared<ChipOptions>();
  CLI::App* chip = app.add_subcommand("chip", "Play a register script on a chip emulator (the YM3812, or the YMF262) into a WAV file");
  chip->add_option("script", options->script_path, "register script: \"<sample> <reg_hex> <value_hex>\" lines, then \"<N> end\"")
      ->required();
  chip->add_option("-o,--output", options->output_path,
                   "the 16-bit WAV to write, at 49716 Hz: mono from the YM3812, stereo (A left, B right) from the YMF262")
      ->required();
  chip->add_flag("--opl3", options->opl3, "play the script on the YMF262 (so do registers written as three hex digits)");
  tools::add_force_option(*chip, options->force);
  chip->callback([options] { tools::exit_status = run_chip(*options); });
}

const tools::CommandRegistration registration(setup_chip);

}  // namespace
