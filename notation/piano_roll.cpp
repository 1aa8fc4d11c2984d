/*
 * Lays a song out on one timeline of notes, paints that timeline into an RGB picture and writes a
 * picture out as a PNG. The drawing gets its notes, length and sequence starts from song_notes,
 * then scales ticks to columns and keys to rows. Layers are painted back to front: background,
 * shaded sections, separator, notes, so a later note covers an earlier one where they overlap.
 * Writing is a separate step that takes a finished picture and commits or abandons the output
 * file.
 */
#include "notation/piano_roll.h"

#include "files/output.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

namespace notation {

namespace {

// Channels count from 0 here, so 9 is MIDI's tenth channel.
constexpr uint8_t percussion_channel = 9;
constexpr int drum_key_low = 35, drum_key_high = 81;  // the General MIDI drum keys

// The rectangle is half open: x1 and y1 are not painted. It is clipped to the picture, so callers
// may pass bars that run past an edge, and an empty or reversed one paints nothing.
void fill(Picture& picture, int x0, int y0, int x1, int y1, const uint8_t colour[3]) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, picture.width);
  y1 = std::min(y1, picture.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) std::memcpy(&picture.rgb[(size_t(y) * picture.width + x) * 3], colour, 3);
}

}  // namespace

uint32_t channel_colour(uint8_t channel) {
  static const uint32_t palette[16] = {
      0xE8E8E8, 0x4FA3F7, 0x8BD17C, 0xF2C14E, 0xE0607E, 0xB48CF2, 0x55D6C2, 0xF29A4E,
      0x9FB3C8, 0xF25C54, 0xC2E15F, 0x6F8CF2, 0xF27EC8, 0x5FE1A0, 0xD1A77C, 0xA0A0A0,
  };
  return palette[channel & 15];
}

std::vector<RollNote> song_notes(const SongData& song, uint32_t& total_ticks,
                                 std::vector<uint32_t>& sequence_starts) {
  std::vector<RollNote> notes;
  uint32_t at = 0;
  sequence_starts.clear();
  // Where ids repeat, the one stored last wins, as in the player.
  std::unordered_map<uint16_t, const SongSequence*> sequences;
  for (const SongSequence& sequence : song.sequences) sequences[sequence.id] = &sequence;
  std::unordered_map<uint16_t, const SongTrack*> tracks;
  for (const SongTrack& track : song.tracks) tracks[track.id] = &track;
  for (const SongListEntry& entry : song.entries) {
    auto found_sequence = sequences.find(entry.sequence_id);
    if (found_sequence == sequences.end()) continue;
    const SongSequence* sequence = found_sequence->second;
    sequence_starts.push_back(at);
    // References and notes are cut at this length, and the next sequence starts exactly this far
    // on.
    uint32_t length = sequence->length_ticks();
    for (const SongTrackRef& ref : sequence->refs) {
      if (ref.mute != 0 || notes.size() >= roll_note_limit) continue;
      auto found_track = tracks.find(ref.track_id);
      if (found_track == tracks.end()) continue;
      const SongTrack* track = found_track->second;
      // The map is made anew for each reference, so the same key held by two tracks at once stays
      // two notes.
      std::map<int, size_t> sounding;  // channel * 128 + key -> index in notes
      for (const SongEvent& event : track->events) {
        // This relies on events being in time order: the first one at or past the end stops the
        // track.
        if (event.time >= length) break;
        uint8_t kind = event.status & 0xF0, channel = event.status & 0x0F, key = event.data1 & 0x7F;
        bool on = kind == 0x90 && event.data2 > 0;
        // MIDI lets a note-on with velocity 0 stand for a release.
        bool off = kind == 0x80 || (kind == 0x90 && event.data2 == 0);
        if (!on && !off) continue;
        auto held = sounding.find(channel * 128 + key);
        // A new strike of a held key ends the earlier note too, so bars of one key in a track do
        // not overlap.
        if (held != sounding.end()) {
          notes[held->second].end_tick = at + event.time;
          sounding.erase(held);
        }
        // The note first gets the sequence's end as its own; a later release shortens it. Releases
        // are still applied once the limit is reached.
        if (on && notes.size() < roll_note_limit) {
          sounding[channel * 128 + key] = notes.size();
          notes.push_back({at + event.time, at + length, channel, key});
        }
      }
    }
    at += length;
  }
  total_ticks = at;
  return notes;
}

Picture draw_piano_roll(const SongData& song, int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.resize(size_t(width) * height * 3);
  fill(picture, 0, 0, width, height, picture_background);

  uint32_t total = 0;
  std::vector<uint32_t> starts;
  std::vector<RollNote> notes = song_notes(song, total, starts);
  // An empty song stays plain background, and x_of below never divides by zero.
  if (total == 0) return picture;
  // The product needs 64 bits: 5,000,000 ticks times 1600 columns is 8,000,000,000.
  auto x_of = [&](uint32_t tick) { return int(uint64_t(tick) * width / total); };
  for (size_t s = 1; s < starts.size(); s += 2) {
    uint32_t end = s + 1 < starts.size() ? starts[s + 1] : total;
    fill(picture, x_of(starts[s]), 0, x_of(end), height, picture_section_shade);
  }

  // For a height of 400 the melodic part gets rows 0 to 297, the separator 298 and 299, the drums
  // 300 to 399.
  int drum_band = height / 4;
  int melodic_height = height - drum_band - 2;
  int low = 127, high = 0;
  for (const RollNote& note : notes)
    if (note.channel != percussion_channel) low = std::min<int>(low, note.key), high = std::max<int>(high, note.key);
  // With no melodic notes the start values are still crossed, so one octave from middle C stands
  // in.
  if (low > high) low = 60, high = 72;
  low -= 2;
  high += 2;
  int keys = high - low + 1;
  const uint8_t separator[3] = {60, 64, 80};
  fill(picture, 0, melodic_height, width, melodic_height + 2, separator);

  for (const RollNote& note : notes) {
    uint32_t rgb = channel_colour(note.channel);
    const uint8_t colour[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    int x0 = x_of(note.start_tick);
    int x1 = std::max(x0 + 1, x_of(note.end_tick) - 1);  // a gap between repeated notes
    int y0, y1;
    if (note.channel == percussion_channel) {
      int key = std::clamp<int>(note.key, drum_key_low, drum_key_high);
      int rows = drum_key_high - drum_key_low + 1;
      int top = melodic_height + 2;
      // Multiplying before dividing spreads the rounding over the band: with 100 rows, key 36
      // covers 95 up to 97 below the top.
      y0 = top + (drum_key_high - key) * drum_band / rows;
      y1 = std::max(y0 + 1, top + (drum_key_high - key + 1) * drum_band / rows);
      x1 = std::max(x1, x0 + 2);
    } else {
      y0 = (high - note.key) * melodic_height / keys;
      y1 = std::max(y0 + 1, (high - note.key + 1) * melodic_height / keys);
    }
    fill(picture, x0, y0, x1, y1, colour);
  }
  return picture;
}

bool write_png(const std::string& path, const Picture& picture, messages::Report& report) {
  files::OutputFile out;
  if (!out.open(path, report)) return false;
  // The library's own words never reach the user: its errors come back here, and a failed write
  // is said as the file's, by commit.
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp failed, png_const_charp) { png_longjmp(failed, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // The null tests must come first, since png_jmpbuf reads the struct. A libpng error in the calls
  // below jumps back here with a nonzero result, so keep objects with destructors, and changes to
  // locals this branch reads, out of the code after it.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (out.stream() && std::ferror(out.stream())) return out.commit();
    report.error(out.display_name() + ": cannot write the picture");
    out.abandon();
    return false;
  }
  png_init_io(png, out.stream());
  png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < picture.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&picture.rgb[size_t(y) * picture.width * 3]));
  png_write_end(png, nullptr);
  // The struct goes before the commit, as it still refers to the stream.
  png_destroy_write_struct(&png, &info);
  return out.commit();
}

}  // namespace notation
