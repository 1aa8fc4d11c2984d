// Shared by the run tests: the three files of a song written as bytes into a temporary folder,
// one run of the program on the virtual PC with its port trace, and a reading of that trace as
// chip register writes stamped with the tick of the song at which they happened.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/host_run.h"
#include "tests/common/file_bytes.h"
#include "platform/host/trace.h"

namespace run_test {

using test_bytes::Bytes;
using test_bytes::FileBytes;

struct EventSpec {
  uint8_t status, data1, data2;
  uint16_t time;
};
struct TrackSpec {
  uint16_t id, channel, program;
  std::vector<EventSpec> events;
};
struct RefSpec {
  uint16_t track_id;
  uint16_t mute = 0;
};
struct SequenceSpec {
  uint16_t id, bars, beats_per_bar, ticks_per_beat;
  std::vector<RefSpec> refs;  // in play order
};

// A song file: header, song list (sequence ids in play order), sequences, tracks. The reader
// puts a sequence's references in the reverse of the file's order, so they are written last
// first to play in the order given.
inline Bytes song_file(uint16_t tempo, uint16_t tempo_scale, const std::vector<uint16_t>& play_order,
                       const std::vector<SequenceSpec>& sequences, const std::vector<TrackSpec>& tracks) {
  FileBytes f;
  f.word(tempo).word(tempo_scale).word(0).word(1000);
  for (uint16_t id : play_order) f.word(id).word(1);
  f.word(0xFFFF);
  for (const SequenceSpec& s : sequences) {
    f.word(s.id).name("seq").word(s.bars).word(s.beats_per_bar).word(s.ticks_per_beat);
    for (auto r = s.refs.rbegin(); r != s.refs.rend(); ++r) f.word(r->track_id).word(r->mute);
    f.word(0xFFFF);
  }
  f.word(0xFFFF);
  for (const TrackSpec& t : tracks) {
    f.word(t.id).name("trk").word(uint16_t(t.events.size() - 1)).word(t.channel).word(0).word(t.program);
    for (const EventSpec& e : t.events) f.event(e.status, e.data1, e.data2, e.time);
  }
  f.word(0xFFFF);
  return f.bytes;
}

// 256 instruments of 43 bytes; instruments 0..7 sound (quick attack, some sustain), the others
// stay all zero.
inline Bytes bank_file() {
  Bytes bank(256 * 43, 0);
  for (int i = 0; i < 8; ++i) {
    uint8_t* r = &bank[size_t(i) * 43];
    r[2] = 1;                // mod_mult
    r[3] = 1;                // car_mult
    r[6] = 15;               // mod_attack
    r[7] = 15;               // car_attack
    r[8] = 4;                // mod_sustain_level
    r[9] = 4;                // car_sustain_level
    r[10] = 1;               // mod_sustaining
    r[11] = 1;               // car_sustaining
    r[12] = 2;               // mod_decay
    r[13] = 2;               // car_decay
    r[14] = 5;               // mod_release
    r[15] = 5;               // car_release
    r[16] = uint8_t(20 + i); // mod_level
    r[36] = 32;              // sweep_offset: no sweep
  }
  return bank;
}

// Program p sounds instrument p alone; percussion keys play program 0 at their own note.
inline Bytes patch_map_file() {
  Bytes map(15104, 0);
  for (int p = 0; p < 256; ++p) {
    map[size_t(2 * p)] = uint8_t(p);
    map[size_t(2 * p + 1)] = 0xFF;
  }
  for (int key = 0; key < 128; ++key) map[14976 + size_t(key)] = uint8_t(key);
  return map;
}

// A temporary folder of the test's own.
class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("orbelle_run_test_" + std::to_string(getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path(const std::string& leaf) const { return (path_ / leaf).string(); }
  void write(const std::string& leaf, const Bytes& bytes) const {
    std::ofstream out(path_ / leaf, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // base.sng, base.ins and base.pat; an empty song leaves that file out.
  std::string song(const std::string& base, const Bytes& sng, bool with_bank = true, bool with_map = true) const {
    if (!sng.empty()) write(base + ".sng", sng);
    if (with_bank) write(base + ".ins", bank_file());
    if (with_map) write(base + ".pat", patch_map_file());
    return path(base);
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

// One run of `orbelle <base>` with its port trace.
struct Traced {
  host_run::Result result;
  std::string trace;
  std::string console;
};
inline Traced run_traced(const std::vector<std::string>& arguments, std::vector<host_run::ScriptedKey> keys = {},
                         uint64_t limit_osc = 0) {
  Traced traced;
  host::Trace trace;
  host_run::Options options;
  options.arguments = arguments;
  options.keys = std::move(keys);
  options.limit_osc = limit_osc;
  options.trace = &trace;
  options.prepare = [&traced](host::Machine& pc) {
    pc.console_output = [&traced](const char* text) { traced.console += text; };
  };
  traced.result = host_run::run_orbelle(options);
  traced.trace = trace.text;
  return traced;
}

// One event line of a port trace.
struct TraceLine {
  uint64_t osc = 0;
  std::string kind;  // out, in, int, key
  uint16_t port = 0;
  uint8_t value = 0;  // the byte, or for int the vector
  std::string rest;   // "enter program", "enter system", "leave", or "*n"
};

inline std::vector<TraceLine> parse_trace(const std::string& text) {
  std::vector<TraceLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    TraceLine t;
    fields >> t.osc >> t.kind;
    std::string a, b;
    if (t.kind == "out" || t.kind == "in") {
      fields >> a >> b;
      t.port = uint16_t(std::stoul(a, nullptr, 16));
      t.value = uint8_t(std::stoul(b, nullptr, 16));
    } else {
      fields >> a;
      t.value = uint8_t(std::stoul(a, nullptr, 16));
    }
    std::getline(fields >> std::ws, t.rest);
    lines.push_back(t);
  }
  return lines;
}

// A register write of the chip, with the song's tick at which it happened: the number of ticks
// of the program's handler since the timer was last hooked (playback starts right after the
// patch map file closes and hooks it; writes before that have tick -1).
struct ChipWrite {
  uint8_t reg;
  uint8_t value;
  int32_t tick;
  bool in_handler;
};

inline std::vector<ChipWrite> chip_writes(const std::vector<TraceLine>& lines) {
  size_t last_hook = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == "out" && lines[i].port == 0x21) last_hook = i;
  std::vector<ChipWrite> writes;
  int32_t tick = -1;
  bool in_handler = false;
  uint8_t selected = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TraceLine& t = lines[i];
    if (i == last_hook) tick = 0;
    if (t.kind == "int" && t.rest == "enter program") {
      in_handler = true;
      if (tick >= 0) ++tick;
    }
    if (t.kind == "int" && t.rest == "leave") in_handler = false;
    if (t.kind == "out" && t.port == 0x388) selected = t.value;
    if (t.kind == "out" && t.port == 0x389) writes.push_back({selected, t.value, tick, in_handler});
  }
  return writes;
}

// The writes the main flow made during playback: those of the notes and controllers.
inline std::vector<ChipWrite> main_flow_writes(const std::vector<ChipWrite>& writes) {
  std::vector<ChipWrite> main;
  for (const ChipWrite& w : writes)
    if (w.tick >= 0 && !w.in_handler) main.push_back(w);
  return main;
}

// The first tick at which the handler wrote register 0xB0 + voice with KEY-ON set; -1 if never.
inline int32_t first_key_on_tick(const std::vector<ChipWrite>& writes, int voice) {
  for (const ChipWrite& w : writes)
    if (w.in_handler && w.reg == 0xB0 + voice && (w.value & 0x20)) return w.tick;
  return -1;
}

// The 0xA0 + voice value the handler wrote at `tick`; -1 if none.
inline int first_a0_at(const std::vector<ChipWrite>& writes, int voice, int32_t tick) {
  for (const ChipWrite& w : writes)
    if (w.in_handler && w.tick == tick && w.reg == 0xA0 + voice) return w.value;
  return -1;
}

constexpr uint64_t tick_osc_at_70_hz = 17045 * 12;

}  // namespace run_test
