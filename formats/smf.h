// Standard MIDI Files: the chunks, the tracks' timed events and the header's division, read
// from bytes as far as they are sound, and written back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/byte_io.h"

namespace formats {

constexpr uint8_t smf_meta = 0xFF;
constexpr uint8_t smf_sysex = 0xF0;
constexpr uint8_t smf_escape = 0xF7;  // a sysex continuation, or any bytes sent as they are

constexpr uint8_t smf_meta_track_name = 0x03;
constexpr uint8_t smf_meta_end_of_track = 0x2F;
constexpr uint8_t smf_meta_tempo = 0x51;
constexpr uint8_t smf_meta_time_signature = 0x58;

struct SmfEvent {
  uint64_t tick = 0;      // from the start of the track
  uint8_t status = 0;     // 0x80..0xEF channel message, 0xF0 or 0xF7 sysex, 0xFF meta
  uint8_t meta_type = 0;  // meta events only
  uint8_t data1 = 0;      // channel messages only
  uint8_t data2 = 0;      // channel messages with two data bytes only
  Bytes data;             // sysex and meta payload
  bool operator==(const SmfEvent&) const = default;
};

// The bytes a channel message carries after its status: 1 for program change and channel
// pressure, 2 for the rest.
int smf_data_bytes(uint8_t status);

struct SmfTrack {
  std::vector<SmfEvent> events;  // in file order; the end-of-track event is not among them
  uint64_t end_tick = 0;         // of the end-of-track event (of the last event when it lacks one)
  bool operator==(const SmfTrack&) const = default;
};

struct Smf {
  uint16_t format = 1;
  // As the header holds it: ticks per quarter note, or with bit 15 set the negated SMPTE
  // frame rate in the high byte and ticks per frame in the low one.
  uint16_t division = 96;
  std::vector<SmfTrack> tracks;
  bool operator==(const Smf&) const = default;

  bool smpte() const { return (division & 0x8000) != 0; }
  // SMPTE frames per second as a fraction (29 is 30000/1001) and ticks per frame.
  int smpte_fps_numerator() const;
  int smpte_fps_denominator() const;
  int smpte_ticks_per_frame() const { return division & 0xFF; }
};

struct SmfReadResult {
  bool ok = false;  // false: the bytes hold no MIDI file; `error` says why
  std::string error;
  std::vector<std::string> warnings;  // what was not sound, and how far it was read
  Smf smf;
};

// Reads the header and every track chunk; other chunks are passed over. A track that breaks
// off (a length past the end of the file, an event cut short, no end-of-track) keeps the
// events read before the break, with a warning.
SmfReadResult read_smf(const uint8_t* data, size_t size);
inline SmfReadResult read_smf(const Bytes& bytes) { return read_smf(bytes.data(), bytes.size()); }

// The file's bytes. Channel messages use running status; every track ends with its
// end-of-track event at `end_tick`, or at its last event when that is later.
Bytes write_smf(const Smf& smf);

// A variable-length quantity as the file stores it: 7 bits a byte, the most significant first.
void put_smf_number(Bytes& out, uint32_t value);

}  // namespace formats
