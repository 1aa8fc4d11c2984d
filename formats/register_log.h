// What the register-log readers make of a file: the chips it holds, the writes for the chips we
// play, each at its tick of the file's own time base, the length and the loop. The chip sample a
// write lands at is computed from its absolute tick, so no rounding accumulates.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace formats {

// The clock of a PC sound card's OPL2, and the 72 clocks of one chip sample.
constexpr uint32_t standard_opl_clock_hz = 3579545;
constexpr uint32_t opl_clocks_per_sample = 72;
// An OPL3 card's oscillator, four times the OPL2's, and the 288 clocks of one YMF262 sample.
constexpr uint32_t standard_opl3_clock_hz = 14318180;
constexpr uint32_t opl3_clocks_per_sample = 288;

// The OPL2 family plays on the YM3812, the YMF262 on itself.
enum class OplType { ym3812, ym3526, y8950, ymf262 };
const char* opl_type_name(OplType type);
inline uint32_t clocks_per_sample(OplType type) {
  return type == OplType::ymf262 ? opl3_clocks_per_sample : opl_clocks_per_sample;
}

// One chip the file holds, as `info` shows it.
struct LogChip {
  std::string name;  // "YM3812", "SN76489", ...
  uint32_t clock_hz = 0;
  int count = 1;     // 2 for a dual-chip entry
};

// One chip that is played. Two of the OPL2 family sound left (index 0) and right (1); a YMF262
// sounds A left and B right, and a second one is mixed into the same two sides.
struct PlayedChip {
  OplType type = OplType::ym3812;
  uint32_t clock_hz = standard_opl_clock_hz;
};

struct LogWrite {
  uint64_t tick;  // in the log's time base, from its start
  uint8_t chip;   // index into `played`
  uint16_t reg;   // a YMF262's 0x000-0x1FF (bit 8 the second array); 0x00-0xFF for the others
  uint8_t value;
};

struct RegisterLog {
  std::string format;   // "VGM", "DRO", "IMF"
  std::string version;  // "1.51", "2.0", "type 1"
  bool compressed = false;
  uint32_t ticks_per_second = 44100;
  std::vector<LogChip> chips;    // everything the file holds
  std::vector<PlayedChip> played;  // the chips we sound, at most two, all of one kind
  std::vector<LogWrite> writes;    // ticks never decrease
  uint64_t length_ticks = 0;       // the end of the data
  bool has_loop = false;
  uint64_t loop_tick = 0;   // where the loop starts (it ends at length_ticks)
  size_t loop_write = 0;    // the first write of the loop
  std::vector<std::pair<std::string, std::string>> tags;  // (field, text), filled fields only
  // Why the file cannot be played on our chip, naming what it holds; empty when it can.
  std::string refusal;
  // What is read past or left out, for the user (other chips' writes, a loop point that misses).
  std::vector<std::string> notes;
};

// The chip clock that playback runs at (that of the first played chip), and its clocks a sample.
inline uint32_t played_clock_hz(const RegisterLog& log) {
  return log.played.empty() ? standard_opl_clock_hz : log.played[0].clock_hz;
}
inline bool plays_opl3(const RegisterLog& log) { return !log.played.empty() && log.played[0].type == OplType::ymf262; }
inline uint32_t played_clocks_per_sample(const RegisterLog& log) {
  return plays_opl3(log) ? opl3_clocks_per_sample : opl_clocks_per_sample;
}
inline double played_rate_hz(const RegisterLog& log) {
  return double(played_clock_hz(log)) / played_clocks_per_sample(log);
}
// Whether a write ever sets NEW (0x105 bit 0), the YMF262's own features.
bool log_sets_new(const RegisterLog& log);

// The first chip sample at or after `tick` of a time base of `ticks_per_second`, for a chip at
// `clock_hz` making one sample per `clocks` clocks: ceil(tick * clock / (clocks * ticks_per_second)).
uint64_t chip_sample_at(uint64_t tick, uint32_t ticks_per_second, uint32_t clock_hz,
                        uint32_t clocks = opl_clocks_per_sample);

// Seconds of a tick count, for display.
inline double ticks_to_seconds(uint64_t ticks, uint32_t ticks_per_second) {
  return ticks_per_second ? double(ticks) / double(ticks_per_second) : 0.0;
}

// Reads any of the register-log formats by its leading bytes and, for IMF, its name
// (`imf_rate_hz` 0: 560 Hz for .imf, 700 Hz for .wlf). False with `error` set on a file that is
// not well formed.
bool read_register_log(const std::string& path, const uint8_t* data, size_t size, uint32_t imf_rate_hz,
                       RegisterLog& log, std::string& error);

}  // namespace formats
