// A piano roll of a song as it plays: every sounding note of the song list as a bar, melodic
// notes above by pitch, the percussion channel in a band below, one colour per channel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "messages/report.h"
#include "notation/song_writer.h"

namespace notation {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows top first, 3 bytes a pixel
  const uint8_t* pixel(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// One sounding note on the song's timeline.
struct RollNote {
  uint32_t start_tick;
  uint32_t end_tick;
  uint8_t channel;
  uint8_t key;
};

// The notes the player sounds: unmuted references only, events before their sequence's end;
// a note still held at the end lasts to it. At most roll_note_limit notes are kept, far more
// than a picture's pixels can tell apart, so that a song of any length draws in bounded memory.
constexpr size_t roll_note_limit = size_t(1) << 21;
std::vector<RollNote> song_notes(const SongData& song, uint32_t& total_ticks,
                                 std::vector<uint32_t>& sequence_starts);

// The colours of the picture.
constexpr uint8_t picture_background[3] = {18, 20, 28};
constexpr uint8_t picture_section_shade[3] = {26, 29, 40};  // every other sequence
uint32_t channel_colour(uint8_t channel);                  // 0xRRGGBB

Picture draw_piano_roll(const SongData& song, int width, int height);

// 8-bit RGB PNG; false, with the reason said, when the file cannot be written.
bool write_png(const std::string& path, const Picture& picture, messages::Report& report);

}  // namespace notation
