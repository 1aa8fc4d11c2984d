// orbtool chip: plays a register script on a chip emulator into a WAV at the chip's native
// rate, for instrument work and for checking the chip: the YM3812 into a mono file, or the
// YMF262 (selected by --opl3 or by any register written as three hex digits, 000-1FF with bit
// 8 the second array) into a stereo one, output A left and B right.
//
// Script lines: "<sample> <reg_hex> <value_hex>" with non-decreasing sample indices (a write at
// index n lands as the chip's writes at index n do), "#" starts a comment, and "<N> end" closes
// the script with its length in samples.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "files/output.h"
#include "opl2/chip.h"
#include "opl3/chip.h"
#include "platform/host/sound/sound_file.h"
#include "tools/command.h"
#include "tools/options.h"

namespace {

struct ChipOptions {
  std::string script_path;
  std::string output_path;
  bool force = false;
  bool opl3 = false;
};

struct ScriptWrite {
  uint64_t sample;
  uint16_t reg;
  uint8_t value;
};

struct Script {
  std::vector<ScriptWrite> writes;
  uint64_t length = 0;
  bool opl3_registers = false;  // a register written as three hex digits
};

// A WAV file's sizes are 32-bit and count its header too: at 2 bytes a sample (4 a stereo
// frame), no more than this fits with room for the header.
constexpr uint64_t max_samples = ((uint64_t(1) << 32) - 4096) / 2;
constexpr uint64_t max_frames = ((uint64_t(1) << 32) - 4096) / 4;

bool parse_decimal(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_byte(std::string text, uint8_t& value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 2) return false;
  unsigned parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = uint8_t(parsed);
  return true;
}

// A register: one or two hex digits (the YM3812's, or the YMF262's first array), or three for
// the YMF262's 000-1FF.
bool parse_register(std::string text, uint16_t& reg, bool& three_digits) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 3) return false;
  unsigned parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
  if (error != std::errc() || end != text.data() + text.size() || parsed > 0x1FF) return false;
  reg = uint16_t(parsed);
  three_digits = text.size() == 3;
  return true;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string::npos) break;
    size_t stop = line.find_first_of(" \t\r", start);
    if (stop == std::string::npos) stop = line.size();
    tokens.push_back(line.substr(start, stop - start));
    at = stop;
  }
  return tokens;
}

// Reads and checks the whole script; on a fault reports "path:line: what" and returns false.
bool read_script(const std::string& path, bool opl3, Script& script) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open the script\n", path.c_str());
    return false;
  }
  auto fail = [&](long line, const std::string& what) {
    std::fprintf(stderr, "%s:%ld: %s\n", path.c_str(), line, what.c_str());
    return false;
  };
  std::string line;
  long number = 0, end_line = 0;
  bool ended = false;
  uint64_t last_sample = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    std::vector<std::string> tokens = split(line);
    if (tokens.empty()) continue;
    if (ended) return fail(number, "text after the end line");
    uint64_t sample = 0;
    if (!parse_decimal(tokens[0], sample)) return fail(number, "sample index \"" + tokens[0] + "\" is not a decimal number");
    if (sample < last_sample) return fail(number, "sample index " + tokens[0] + " is before the previous line's");
    if (tokens.size() == 2 && tokens[1] == "end") {
      script.length = sample;
      end_line = number;
      ended = true;
      continue;
    }
    if (tokens.size() != 3) return fail(number, "expected \"<sample> <reg_hex> <value_hex>\" or \"<N> end\"");
    ScriptWrite write{sample, 0, 0};
    bool three_digits = false;
    if (!parse_register(tokens[1], write.reg, three_digits))
      return fail(number, "register \"" + tokens[1] + "\" is not a hex byte or a YMF262 register 000-1FF");
    script.opl3_registers |= three_digits;
    if (!parse_byte(tokens[2], write.value)) return fail(number, "value \"" + tokens[2] + "\" is not a hex byte");
    script.writes.push_back(write);
    last_sample = sample;
  }
  if (!ended) return fail(number + 1, "missing the \"<N> end\" line");
  script.opl3_registers |= opl3;
  if (script.length > (script.opl3_registers ? max_frames : max_samples))
    return fail(end_line, "length " + std::to_string(script.length) + " is more than a WAV file holds");
  return true;
}

void render_opl2(const Script& script, sound::SoundFileWriter& file) {
  auto chip = std::make_unique<opl2::Chip>();
  std::vector<int16_t> block(4096);
  size_t next_write = 0;
  // A write at index n is made after n samples have left the chip, and sample n of the script
  // leaves it latency_samples later: the chip's first samples are its pipeline's.
  uint64_t made = 0, total = script.length + opl2::latency_samples;
  while (made < total) {
    while (next_write < script.writes.size() && script.writes[next_write].sample <= made) {
      chip->write_register(uint8_t(script.writes[next_write].reg), script.writes[next_write].value);
      ++next_write;
    }
    // Run up to the next write or the end, whichever comes first.
    uint64_t until = total;
    if (next_write < script.writes.size() && script.writes[next_write].sample < until) until = script.writes[next_write].sample;
    uint64_t n = std::min<uint64_t>(until - made, block.size());
    chip->generate(block.data(), size_t(n));
    uint64_t skip = made < opl2::latency_samples ? std::min<uint64_t>(n, opl2::latency_samples - made) : 0;
    file.write(block.data() + skip, size_t(n - skip));
    made += n;
  }
}

// The YMF262 has no pipeline to take out: a script's frame n is the chip's cycle n.
void render_opl3(const Script& script, sound::SoundFileWriter& file) {
  auto chip = std::make_unique<opl3::Chip>();
  std::vector<int16_t> block(2 * 4096);
  size_t next_write = 0;
  for (uint64_t made = 0; made < script.length;) {
    while (next_write < script.writes.size() && script.writes[next_write].sample <= made) {
      chip->write_register(script.writes[next_write].reg, script.writes[next_write].value);
      ++next_write;
    }
    uint64_t until = script.length;
    if (next_write < script.writes.size() && script.writes[next_write].sample < until) until = script.writes[next_write].sample;
    uint64_t n = std::min<uint64_t>(until - made, block.size() / 2);
    chip->generate(block.data(), size_t(n));
    file.write(block.data(), size_t(n));
    made += n;
  }
}

int run_chip(const ChipOptions& options) {
  Script script;
  if (!read_script(options.script_path, options.opl3, script)) return 2;
  const bool opl3 = script.opl3_registers;

  tools::CommandReport report("orbtool chip");
  if (!files::may_write_output(options.output_path, options.force, report)) return 1;
  files::OutputFile output;
  if (!output.open(options.output_path, report)) return 1;
  sound::SoundFileWriter file;
  std::string error;
  if (!file.open(output.stream(), output.seekable(), options.output_path, sound::FileFormat::wav,
                 int(opl3 ? opl3::sample_rate_hz : opl2::sample_rate_hz), opl3 ? 2 : 1, error)) {
    std::fprintf(stderr, "orbtool chip: %s\n", error.c_str());
    return 1;
  }
  if (opl3)
    render_opl3(script, file);
  else
    render_opl2(script, file);
  if (!file.commit(error)) {
    std::fprintf(stderr, "orbtool chip: %s\n", output.failure(error).c_str());
    return 1;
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
