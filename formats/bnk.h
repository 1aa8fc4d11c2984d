// BNK: a name-indexed bank. A 28-byte header (version, "ADLIB-", entries used, entries, offsets
// of the name list and of the data), name records of 12 bytes (data index, used flag, 9-byte
// name) and data records of 30 bytes (mode, rhythm voice, 13 parameters per operator, two
// waveforms).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/byte_io.h"
#include "formats/opl_voice.h"

namespace formats {

constexpr size_t bnk_header_bytes = 28;
constexpr size_t bnk_name_record_bytes = 12;
constexpr size_t bnk_data_record_bytes = 30;
constexpr size_t bnk_name_bytes = 9;

// One operator's parameters, a byte each, in the file's order. `feedback` and `connection` are
// read from the modulator only; connection non-zero means frequency modulation.
struct BnkOperator {
  uint8_t key_scale_level = 0, multiple = 0, feedback = 0, attack = 0, sustain_level = 0;
  uint8_t sustaining = 0, decay = 0, release = 0, level = 0, am = 0, vibrato = 0;
  uint8_t key_scale_rate = 0, connection = 0;
  bool operator==(const BnkOperator&) const = default;
};

struct BnkInstrument {
  std::string name;  // up to 8 characters
  bool used = true;
  uint8_t percussive = 0;    // 0 melodic, 1 a rhythm-mode voice
  uint8_t rhythm_voice = 0;  // which, when percussive
  BnkOperator modulator, carrier;
  uint8_t modulator_waveform = 0, carrier_waveform = 0;
};

// The entries in name-list order, each with its data record.
struct BnkBank {
  uint8_t version_major = 1, version_minor = 0;
  std::vector<BnkInstrument> instruments;
};

std::optional<BnkBank> read_bnk(const Bytes& bytes, ReadProblems& problems);
// Names are written in sorted order (readers look them up by binary search), data in bank order.
Bytes write_bnk(const BnkBank& bank);

}  // namespace formats
