#include "formats/chip_script.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "opl2/chip.h"
#include "opl3/chip.h"

namespace formats {

namespace {

// The chip's blocks: long enough that handing one on (a write to a file) costs little beside its
// bytes, short enough that its sums and samples stay in the cache.
constexpr size_t block_frames = 16384;

// A WAV file's sizes are 32-bit and count its header too: at 2 bytes a sample (4 a stereo
// frame), no more than this fits with room for the header.
constexpr uint64_t max_samples = ((uint64_t(1) << 32) - 4096) / 2;
constexpr uint64_t max_frames = ((uint64_t(1) << 32) - 4096) / 4;

bool parse_decimal(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return error == std::errc() && end == text.data() + text.size();
}

// Up to `digits` hex digits, after an optional 0x.
bool parse_hex(std::string_view text, size_t digits, unsigned& value, size_t& used) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > digits) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  used = text.size();
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_byte(std::string_view text, uint8_t& value) {
  unsigned parsed = 0;
  size_t used = 0;
  if (!parse_hex(text, 2, parsed, used)) return false;
  value = uint8_t(parsed);
  return true;
}

// A register: one or two hex digits (the YM3812's, or the YMF262's first array), or three for
// the YMF262's 000-1FF.
bool parse_register(std::string_view text, uint16_t& reg, bool& three_digits) {
  unsigned parsed = 0;
  size_t used = 0;
  if (!parse_hex(text, 3, parsed, used) || parsed > 0x1FF) return false;
  reg = uint16_t(parsed);
  three_digits = used == 3;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A line's first tokens where they lie, and how many it has up to four (four tell every form
// apart).
int split(const char* at, const char* end, std::string_view (&tokens)[4]) {
  int count = 0;
  while (count < 4) {
    while (at < end && is_blank(*at)) ++at;
    if (at == end) break;
    const char* start = at;
    while (at < end && !is_blank(*at)) ++at;
    tokens[count++] = std::string_view(start, size_t(at - start));
  }
  return count;
}

std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out.append(text);
  out += '"';
  return out;
}

// Hands each block on but the stream's first `skip` frames, until `take` says no more.
struct Output {
  const std::function<bool(const int16_t*, size_t)>& take;
  uint64_t skip;
  bool go_on = true;

  void hand(const int16_t* frames, size_t n, int channels) {
    size_t skipped = size_t(std::min<uint64_t>(skip, n));
    skip -= skipped;
    if (n > skipped) go_on = take(frames + skipped * size_t(channels), n - skipped);
  }
};

void play_opl2(const ChipScript& script, Output& output) {
  auto chip = std::make_unique<opl2::Chip>();
  std::vector<int32_t> sums(block_frames);
  std::vector<int16_t> samples(block_frames);
  std::vector<opl2::Chip::TimedWrite> timed;
  size_t next = 0;
  // A write at index n is made after n samples have left the chip, and sample n of the script
  // leaves it latency_samples later: the chip's first samples are its pipeline's.
  const uint64_t total = script.length + opl2::latency_samples;
  for (uint64_t made = 0; made < total && output.go_on;) {
    size_t n = size_t(std::min<uint64_t>(total - made, block_frames));
    timed.clear();
    for (; next < script.writes.size() && script.writes[next].sample < made + n; ++next) {
      const ChipScriptWrite& w = script.writes[next];
      timed.push_back({uint32_t(w.sample - made), uint8_t(w.reg), w.value});
    }
    chip->generate_sums(sums.data(), n, timed.data(), timed.size());
    opl2::dac_output(sums.data(), n, samples.data());
    output.hand(samples.data(), n, 1);
    made += n;
  }
}

// The YMF262 has no pipeline to take out: a script's frame n is the chip's cycle n.
void play_opl3(const ChipScript& script, Output& output) {
  auto chip = std::make_unique<opl3::Chip>();
  std::vector<int16_t> frames(2 * block_frames);
  std::vector<opl3::Chip::TimedWrite> timed;
  size_t next = 0;
  for (uint64_t made = 0; made < script.length && output.go_on;) {
    size_t n = size_t(std::min<uint64_t>(script.length - made, block_frames));
    timed.clear();
    for (; next < script.writes.size() && script.writes[next].sample < made + n; ++next) {
      const ChipScriptWrite& w = script.writes[next];
      timed.push_back({uint32_t(w.sample - made), w.reg, w.value});
    }
    chip->generate(frames.data(), n, timed.data(), timed.size());
    output.hand(frames.data(), n, 2);
    made += n;
  }
}

void put_le32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool read_chip_script(std::string_view text, bool opl3, ChipScript& script, ChipScriptFault& fault) {
  script = ChipScript{};
  auto fail = [&](long line, std::string what) {
    fault = {line, std::move(what)};
    return false;
  };
  long number = 0, end_line = 0;
  bool ended = false;
  uint64_t last_sample = 0;
  const char* at = text.data();
  const char* const text_end = at + text.size();
  script.writes.reserve(size_t(std::count(at, text_end, '\n')) + 1);  // at most a write a line
  while (at < text_end) {
    const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(text_end - at)));
    const char* line_end = newline ? newline : text_end;
    const char* line = at;
    at = newline ? newline + 1 : text_end;
    ++number;
    if (const void* comment = std::memchr(line, '#', size_t(line_end - line))) line_end = static_cast<const char*>(comment);
    std::string_view tokens[4];
    int count = split(line, line_end, tokens);
    if (count == 0) continue;
    if (ended) return fail(number, "text after the end line");
    uint64_t sample = 0;
    if (!parse_decimal(tokens[0], sample)) return fail(number, "sample index " + quoted(tokens[0]) + " is not a decimal number");
    if (sample < last_sample) return fail(number, "sample index " + std::string(tokens[0]) + " is before the previous line's");
    if (count == 2 && tokens[1] == "end") {
      script.length = sample;
      end_line = number;
      ended = true;
      continue;
    }
    if (count != 3) return fail(number, "expected \"<sample> <reg_hex> <value_hex>\" or \"<N> end\"");
    ChipScriptWrite write{sample, 0, 0};
    bool three_digits = false;
    if (!parse_register(tokens[1], write.reg, three_digits))
      return fail(number, "register " + quoted(tokens[1]) + " is not a hex byte or a YMF262 register 000-1FF");
    script.opl3 |= three_digits;
    if (!parse_byte(tokens[2], write.value)) return fail(number, "value " + quoted(tokens[2]) + " is not a hex byte");
    script.writes.push_back(write);
    last_sample = sample;
  }
  if (!ended) return fail(number + 1, "missing the \"<N> end\" line");
  script.opl3 |= opl3;
  if (script.length > (script.opl3 ? max_frames : max_samples))
    return fail(end_line, "length " + std::to_string(script.length) + " is more than a WAV file holds");
  return true;
}

std::array<uint8_t, 44> chip_script_wav_header(const ChipScript& script) {
  const uint32_t channels = script.opl3 ? 2 : 1;
  const uint32_t rate = script.opl3 ? opl3::sample_rate_hz : opl2::sample_rate_hz;
  const uint32_t frame_bytes = 2 * channels;
  const uint32_t data_bytes = uint32_t(script.length * frame_bytes);  // read_chip_script keeps it in range
  std::array<uint8_t, 44> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put_le32(&h[4], 36 + data_bytes);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le32(&h[16], 16);
  h[20] = 1;  // PCM
  h[22] = uint8_t(channels);
  put_le32(&h[24], rate);
  put_le32(&h[28], rate * frame_bytes);
  h[32] = uint8_t(frame_bytes);
  h[34] = 16;
  std::memcpy(&h[36], "data", 4);
  put_le32(&h[40], data_bytes);
  return h;
}

void play_chip_script(const ChipScript& script, const std::function<bool(const int16_t*, size_t)>& take) {
  if (script.opl3) {
    Output output{take, 0};
    play_opl3(script, output);
  } else {
    Output output{take, opl2::latency_samples};
    play_opl2(script, output);
  }
}

}  // namespace formats
