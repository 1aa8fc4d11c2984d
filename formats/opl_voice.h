// What the bank formats share: a two-operator voice as the chip's registers hold it, and how a
// reader tells what went wrong or what it passed over.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace formats {

// One operator's registers: 0x20 (AM, VIB, EG-TYP, KSR, MULT), 0x40 (KSL, total level), 0x60
// (attack, decay), 0x80 (sustain level, release), 0xE0 (waveform).
struct OplOperator {
  uint8_t character = 0;
  uint8_t scale_level = 0;
  uint8_t attack_decay = 0;
  uint8_t sustain_release = 0;
  uint8_t waveform = 0;
  bool operator==(const OplOperator&) const = default;
};

// A voice: modulator, carrier and register 0xC0 (feedback, connection; 1 = additive).
struct OplVoice {
  OplOperator modulator;
  OplOperator carrier;
  uint8_t feedback_connection = 0;
  bool operator==(const OplVoice&) const = default;
};

// A reader's verdict: `error` set when nothing could be read; `warnings` for what it passed over.
struct ReadProblems {
  std::string error;
  std::vector<std::string> warnings;
};

}  // namespace formats
