#include "formats/smf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace formats {

namespace {

constexpr size_t chunk_header_bytes = 8;
constexpr size_t header_body_bytes = 6;
constexpr uint32_t largest_number = 0x0FFFFFFF;  // four bytes of seven bits

bool chunk_id_is(const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// A variable-length number of at most four bytes; false when it is cut short or longer.
bool read_number(ByteReader& in, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (in.at_end()) return false;
    uint8_t byte = in.u8();
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

struct TrackReader {
  ByteReader in;
  std::string label;  // "track N", as users count
  std::vector<std::string>& warnings;
  SmfTrack track;

  void warn(const std::string& text) { warnings.push_back(label + ": " + text); }

  // Reads until the end-of-track event or the first thing that is not sound.
  void read(bool chunk_cut) {
    uint64_t tick = 0;
    uint8_t running = 0;
    for (;;) {
      if (in.at_end()) {
        warn(chunk_cut ? "the file ends inside the track; read as far as it goes"
                       : "no end-of-track event; the track ends with its last event");
        track.end_tick = tick;
        return;
      }
      uint32_t delta = 0;
      if (!read_number(in, delta)) {
        warn(in.at_end() ? "the track breaks off inside a delta time" : "a delta time longer than four bytes; the rest is left out");
        track.end_tick = tick;
        return;
      }
      tick += delta;
      if (in.at_end()) {
        warn("the track breaks off after a delta time");
        track.end_tick = tick;
        return;
      }
      size_t start = in.position();
      uint8_t first = in.u8();
      SmfEvent event;
      event.tick = tick;
      if (first == smf_meta || first == smf_sysex || first == smf_escape) {
        event.status = first;
        if (first == smf_meta) event.meta_type = in.u8();
        uint32_t length = 0;
        if (in.overrun() || !read_number(in, length) || length > in.remaining()) {
          warn("the track breaks off inside an event at byte " + std::to_string(start));
          track.end_tick = tick;
          return;
        }
        event.data = in.bytes(length);
        if (first == smf_meta && event.meta_type == smf_meta_end_of_track) {
          track.end_tick = tick;
          if (!in.at_end()) warn(std::to_string(in.remaining()) + " bytes after the end-of-track event are left out");
          return;
        }
        track.events.push_back(std::move(event));
        continue;
      }
      uint8_t status = first;
      int data_needed = 0;
      if (first < 0x80) {
        if (running == 0) {
          warn("a data byte with no status before it at byte " + std::to_string(start) + "; the rest is left out");
          track.end_tick = tick;
          return;
        }
        status = running;
        data_needed = smf_data_bytes(status) - 1;
        event.data1 = first;
      } else if (first >= 0xF0) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", first);
        warn(std::string("status byte ") + hex + " has no place in a file (byte " + std::to_string(start) +
             "); the rest is left out");
        track.end_tick = tick;
        return;
      } else {
        running = status;
        data_needed = smf_data_bytes(status);
      }
      event.status = status;
      uint8_t data[2] = {event.data1, 0};
      int have = first < 0x80 ? 1 : 0;
      for (; data_needed > 0; --data_needed, ++have) {
        if (in.at_end()) {
          warn("the track breaks off inside an event at byte " + std::to_string(start));
          track.end_tick = tick;
          return;
        }
        uint8_t byte = in.u8();
        if (byte >= 0x80) {
          warn("a status byte inside an event at byte " + std::to_string(start) + "; the rest is left out");
          track.end_tick = tick;
          return;
        }
        data[have] = byte;
      }
      event.data1 = data[0];
      event.data2 = smf_data_bytes(status) == 2 ? data[1] : 0;
      track.events.push_back(std::move(event));
    }
  }
};

}  // namespace

int smf_data_bytes(uint8_t status) {
  uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

int Smf::smpte_fps_numerator() const {
  int fps = -int(int8_t(division >> 8));
  return fps == 29 ? 30000 : fps;
}

int Smf::smpte_fps_denominator() const { return -int(int8_t(division >> 8)) == 29 ? 1001 : 1; }

SmfReadResult read_smf(const uint8_t* data, size_t size) {
  SmfReadResult result;
  // A RIFF MIDI file (.rmi) carries the Standard MIDI File whole in its "data" chunk.
  if (size >= 12 && chunk_id_is(data, "RIFF") && chunk_id_is(data + 8, "RMID")) {
    for (size_t at = 12; size - at >= 8;) {
      size_t length = size_t(data[at + 4]) | size_t(data[at + 5]) << 8 | size_t(data[at + 6]) << 16 |
                      size_t(data[at + 7]) << 24;
      size_t body = std::min(length, size - at - 8);
      if (chunk_id_is(data + at, "data")) {
        if (body >= 12 && chunk_id_is(data + at + 8, "RIFF")) break;  // one wrapping, not a nest of them
        return read_smf(data + at + 8, body);
      }
      at += 8 + body + (body & 1);  // chunks are padded to even lengths
      if (at > size) break;
    }
    result.error = "a RIFF MIDI file without a \"data\" chunk";
    return result;
  }
  ByteReader in(data, size);
  if (size < chunk_header_bytes || !chunk_id_is(data, "MThd")) {
    result.error = "not a Standard MIDI File (no MThd header)";
    return result;
  }
  in.skip(4);
  uint32_t header_length = in.u32be();
  if (header_length < header_body_bytes || in.remaining() < header_body_bytes) {
    result.error = "the MThd header is cut short";
    return result;
  }
  size_t header_end = in.position() + header_length;
  Smf& smf = result.smf;
  smf.format = in.u16be();
  uint16_t declared_tracks = in.u16be();
  smf.division = in.u16be();
  if (smf.smpte()) {
    int fps = -int(int8_t(smf.division >> 8));
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || smf.smpte_ticks_per_frame() == 0) {
      result.error = "the division names no SMPTE frame rate that exists (" + std::to_string(fps) + " frames of " +
                     std::to_string(smf.smpte_ticks_per_frame()) + " ticks)";
      return result;
    }
  } else if (smf.division == 0) {
    result.error = "the division is 0 ticks per quarter note";
    return result;
  }
  if (smf.format > 2) {
    result.warnings.push_back("format " + std::to_string(smf.format) + " is unknown; read as format 1");
    smf.format = 1;
  }
  if (header_end > size) header_end = size;
  in.seek(header_end);

  while (in.remaining() >= chunk_header_bytes) {
    size_t start = in.position();
    const uint8_t* id = data + start;
    in.skip(4);
    uint32_t length = in.u32be();
    size_t body = in.position();
    bool cut = length > in.remaining();
    size_t body_size = cut ? in.remaining() : length;
    if (!chunk_id_is(id, "MTrk")) {
      if (cut) {
        result.warnings.push_back(std::to_string(size - start) + " bytes at the end are no whole chunk; left out");
        in.seek(size);
        break;
      }
      in.skip(body_size);
      continue;
    }
    TrackReader reader{ByteReader(data + body, body_size), "track " + std::to_string(smf.tracks.size() + 1),
                       result.warnings, {}};
    if (cut) reader.warn("its length runs " + std::to_string(length - body_size) + " bytes past the end of the file");
    reader.read(cut);
    smf.tracks.push_back(std::move(reader.track));
    in.seek(body + body_size);
  }
  if (in.remaining() > 0)
    result.warnings.push_back(std::to_string(in.remaining()) + " bytes at the end are no whole chunk; left out");
  if (smf.tracks.size() != declared_tracks)
    result.warnings.push_back("the header announces " + std::to_string(declared_tracks) + " tracks and the file holds " +
                              std::to_string(smf.tracks.size()));
  if (smf.format == 0 && smf.tracks.size() > 1)
    result.warnings.push_back("a format 0 file with " + std::to_string(smf.tracks.size()) +
                              " tracks; all of them are read");
  result.ok = true;
  return result;
}

void put_smf_number(Bytes& out, uint32_t value) {
  if (value > largest_number) value = largest_number;
  uint8_t groups[4];
  int count = 0;
  do {
    groups[count++] = uint8_t(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(uint8_t(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

namespace {

// A delta too long for one number is carried by empty text events in between.
void put_delta(Bytes& out, uint64_t delta) {
  while (delta > largest_number) {
    put_smf_number(out, largest_number);
    out.insert(out.end(), {smf_meta, 0x01, 0x00});
    delta -= largest_number;
  }
  put_smf_number(out, uint32_t(delta));
}

}  // namespace

Bytes write_smf(const Smf& smf) {
  ByteWriter out;
  out.raw({'M', 'T', 'h', 'd'}).u32be(header_body_bytes);
  out.u16be(smf.format).u16be(uint16_t(smf.tracks.size())).u16be(smf.division);
  for (const SmfTrack& track : smf.tracks) {
    Bytes body;
    uint64_t tick = 0;
    uint8_t running = 0;
    for (const SmfEvent& event : track.events) {
      uint64_t at = event.tick > tick ? event.tick : tick;
      put_delta(body, at - tick);
      tick = at;
      if (event.status >= 0x80 && event.status < 0xF0) {
        if (event.status != running) body.push_back(event.status);
        running = event.status;
        body.push_back(event.data1 & 0x7F);
        if (smf_data_bytes(event.status) == 2) body.push_back(event.data2 & 0x7F);
        continue;
      }
      running = 0;  // readers that drop running status at a meta or sysex event read on alike
      body.push_back(event.status);
      if (event.status == smf_meta) body.push_back(event.meta_type);
      put_smf_number(body, uint32_t(event.data.size()));
      body.insert(body.end(), event.data.begin(), event.data.end());
    }
    put_delta(body, track.end_tick > tick ? track.end_tick - tick : 0);
    body.insert(body.end(), {smf_meta, smf_meta_end_of_track, 0x00});
    out.raw({'M', 'T', 'r', 'k'}).u32be(uint32_t(body.size())).raw(body);
  }
  return out.bytes();
}

}  // namespace formats
