// Standard MIDI Files spelled out byte by byte for the tests, and the events of a song laid out
// on the song's own clock.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "notation/song_writer.h"

namespace midi_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes number(uint32_t value) {
  Bytes groups;
  do {
    groups.insert(groups.begin(), uint8_t((value & 0x7F) | (groups.empty() ? 0 : 0x80)));
    value >>= 7;
  } while (value);
  return groups;
}

inline Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8),
          uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)};
}

// An event: its delta time, then its bytes as they stand.
inline Bytes ev(uint32_t delta, std::initializer_list<uint8_t> bytes) { return join({number(delta), Bytes(bytes)}); }

inline Bytes tempo(uint32_t delta, uint32_t microseconds) {
  return ev(delta, {0xFF, 0x51, 0x03, uint8_t(microseconds >> 16), uint8_t(microseconds >> 8), uint8_t(microseconds)});
}

inline Bytes time_signature(uint32_t delta, uint8_t numerator, uint8_t denominator_power) {
  return ev(delta, {0xFF, 0x58, 0x04, numerator, denominator_power, 24, 8});
}

inline Bytes name(uint32_t delta, const std::string& text) {
  Bytes out = join({number(delta), {0xFF, 0x03}, number(uint32_t(text.size()))});
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// A track chunk of the events, closed by an end-of-track event `end_delta` after the last.
inline Bytes track(const std::vector<Bytes>& events, uint32_t end_delta = 0) {
  Bytes body;
  for (const Bytes& event : events) body.insert(body.end(), event.begin(), event.end());
  Bytes end = join({number(end_delta), {0xFF, 0x2F, 0x00}});
  body.insert(body.end(), end.begin(), end.end());
  uint32_t size = uint32_t(body.size());
  return join({{'M', 'T', 'r', 'k', uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)}, body});
}

// An event of a song at its tick from the start of the song, as the song list plays it
// (without the player's send order within a tick).
struct SongTimeEvent {
  uint64_t tick;
  uint8_t status, data1, data2;
  bool operator==(const SongTimeEvent&) const = default;
  bool operator<(const SongTimeEvent& other) const {
    return std::tie(tick, status, data1, data2) < std::tie(other.tick, other.status, other.data1, other.data2);
  }
};

inline std::vector<SongTimeEvent> song_time_events(const notation::SongData& song) {
  std::vector<SongTimeEvent> out;
  uint64_t start = 0;
  for (const notation::SongListEntry& entry : song.entries) {
    for (const notation::SongSequence& sequence : song.sequences) {
      if (sequence.id != entry.sequence_id) continue;
      for (const notation::SongTrackRef& ref : sequence.refs)
        for (const notation::SongTrack& track : song.tracks)
          if (track.id == ref.track_id && ref.mute == 0)
            for (const notation::SongEvent& event : track.events)
              out.push_back({start + event.time, event.status, event.data1, event.data2});
      start += sequence.length_ticks();
      break;
    }
  }
  return out;
}

}  // namespace midi_bytes
