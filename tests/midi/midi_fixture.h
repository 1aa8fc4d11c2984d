// A virtual PC with the interpreter started on it, a bank whose instruments can be told apart
// on the chip, and helpers that feed bytes and read back what the chip was told.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fm/fm.h"
#include "midi/midi.h"
#include "platform/host/machine.h"
#include "song/patch_map.h"

namespace midi_test {

// The bytes of a string of hexadecimal pairs: "90 3C 64".
inline std::vector<uint8_t> hex_bytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(uint8_t(std::stoul(pair, nullptr, 16)));
  return bytes;
}

inline int modulator_voice(uint8_t slot) {
  for (int v = 0; v < fm_voice_count; ++v)
    if (operator_offset[v] == slot) return v;
  return -1;
}
inline int carrier_voice(uint8_t slot) { return slot >= 3 ? modulator_voice(uint8_t(slot - 3)) : -1; }

struct RegisterWrite {
  uint8_t reg;
  uint8_t value;
};

// Reads a run of chip writes as the voice operations that made them: "on V I" for a key-on of
// voice V (I is the value its carrier's 0xE0 register received, which the fixture's bank makes
// the instrument number), "off V" for a key-off, "tick" for a per-tick pass. Writes that belong to neither come out as
// "? RR=VV", so a stray or reordered write shows.
inline std::vector<std::string> voice_operations(const std::vector<RegisterWrite>& writes) {
  std::vector<std::string> ops;
  size_t pos = 0;
  auto reg_at = [&](size_t i) { return pos + i < writes.size() ? writes[pos + i].reg : 0; };
  while (pos < writes.size()) {
    const RegisterWrite& first = writes[pos];
    int on_voice = carrier_voice(uint8_t(first.reg - 0x80));
    if (first.reg >= 0x80 && on_voice >= 0 && first.value == 0xFF) {
      const uint8_t car = uint8_t(operator_offset[on_voice] + 3);
      const uint8_t mod = operator_offset[on_voice];
      const uint8_t expected[16] = {
          uint8_t(0x80 + car), uint8_t(0x60 + car), uint8_t(0x80 + mod), uint8_t(0x60 + mod),
          uint8_t(0xB0 + on_voice), uint8_t(0x20 + car), uint8_t(0x40 + car), uint8_t(0x60 + car),
          uint8_t(0x80 + car), uint8_t(0xE0 + car), uint8_t(0x20 + mod), uint8_t(0x40 + mod),
          uint8_t(0x60 + mod), uint8_t(0x80 + mod), uint8_t(0xE0 + mod), uint8_t(0xC0 + on_voice)};
      bool whole = true;
      for (size_t i = 0; i < 16; ++i) whole = whole && reg_at(i) == expected[i];
      if (whole) {
        ops.push_back("on " + std::to_string(on_voice) + " " + std::to_string(writes[pos + 9].value));
        pos += 16;
        continue;
      }
    }
    int off_voice = carrier_voice(uint8_t(first.reg - 0x60));
    if (first.reg >= 0x60 && off_voice >= 0) {
      const uint8_t car = uint8_t(operator_offset[off_voice] + 3);
      const uint8_t mod = operator_offset[off_voice];
      const uint8_t expected[6] = {uint8_t(0x60 + car), uint8_t(0x60 + mod), uint8_t(0x80 + car),
                                   uint8_t(0x80 + mod), uint8_t(0x20 + car), uint8_t(0x20 + mod)};
      bool whole = true;
      for (size_t i = 0; i < 6; ++i) whole = whole && reg_at(i) == expected[i];
      if (whole) {
        ops.push_back("off " + std::to_string(off_voice));
        pos += 6;
        continue;
      }
    }
    bool tick = true;
    for (int v = 0; v < fm_voice_count; ++v)
      tick = tick && reg_at(2 * v) == 0xA0 + v && reg_at(2 * v + 1) == 0xB0 + v;
    if (tick) {
      ops.push_back("tick");
      pos += 2 * fm_voice_count;
      continue;
    }
    char text[16];
    std::snprintf(text, sizeof text, "? %02X=%02X", first.reg, first.value);
    ops.push_back(text);
    ++pos;
  }
  return ops;
}

using Ops = std::vector<std::string>;

inline int busy_count() {
  int n = 0;
  for (uint8_t b : voice_busy) n += b;
  return n;
}

class MidiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::install_machine(&pc);
    pc.opl2.attach(&log);
    ASSERT_EQ(midi_init(), 1);
    // Each instrument's carrier waveform byte is its own number, so a key-on names it.
    for (int i = 0; i < fm_instrument_count; ++i) instrument_bank[i].car_waveform = uint8_t(i);
    log.writes.clear();
  }

  void send(const std::string& hex) {
    for (uint8_t b : hex_bytes(hex)) midi_put(b);
  }

  // The voice operations the chip has seen since the last call.
  Ops chip() {
    std::vector<RegisterWrite> writes;
    for (const auto& w : log.writes) writes.push_back({w.reg, w.value});
    log.writes.clear();
    return voice_operations(writes);
  }

  host::Machine pc;
  host::Opl2WriteLog log;
};

}  // namespace midi_test
