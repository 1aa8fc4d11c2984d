// orbtool picture: which notes a song sounds, where they land in the piano roll, and the PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "notation/piano_roll.h"

using namespace notation;

namespace {

// Sequence A (4 ticks, played twice) plays the melody; its muted drum track never sounds. B
// (8 ticks) plays the drums, whose kick is still held at B's end.
SongData small_song() {
  SongData song;
  SongTrack melody{1, "Melody", 0, 0, 0, {{0x90, 60, 100, 0}, {0x80, 60, 64, 2}, {0x90, 62, 100, 2}, {0x90, 62, 0, 3}}};
  SongTrack drums{2, "Drums", 9, 0, 0, {{0x99, 36, 100, 4}, {0x99, 42, 100, 6}, {0x89, 42, 64, 7}, {0x99, 38, 9, 9}}};
  SongSequence a{3, "A", 1, 1, 4, {{1, 0}, {2, 1}}};
  SongSequence b{4, "B", 1, 2, 4, {{2, 0}}};
  song.tracks = {melody, drums};
  song.sequences = {a, b};
  song.entries = {{3, 1}, {4, 1}, {3, 1}};
  return song;
}

}  // namespace

TEST(Picture, TheRollHoldsWhatThePlayerSounds) {
  uint32_t total = 0;
  std::vector<uint32_t> starts;
  std::vector<RollNote> notes = song_notes(small_song(), total, starts);
  EXPECT_EQ(total, 16u);
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 4, 12}));
  struct Expected {
    uint32_t start, end;
    uint8_t channel, key;
  };
  // The snare at tick 9 lies past B's end and is never sent.
  const Expected expected[] = {
      {0, 2, 0, 60}, {2, 3, 0, 62}, {8, 12, 9, 36}, {10, 11, 9, 42}, {12, 14, 0, 60}, {14, 15, 0, 62},
  };
  ASSERT_EQ(notes.size(), std::size(expected));
  for (size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].start_tick, expected[i].start) << i;
    EXPECT_EQ(notes[i].end_tick, expected[i].end) << i;
    EXPECT_EQ(notes[i].channel, expected[i].channel) << i;
    EXPECT_EQ(notes[i].key, expected[i].key) << i;
  }
}

TEST(Picture, NotesLandByTimeAndPitchInTheirChannelsColour) {
  // 160 x 80: 10 pixels a tick; melodic rows 0..57 for the 7 keys 58..64 (the notes' range
  // and two more each side), 2 rows of separator, the drum band of 20 rows from row 60 on.
  Picture picture = draw_piano_roll(small_song(), 160, 80);
  auto colour_at = [&](int x, int y) {
    const uint8_t* p = picture.pixel(x, y);
    return uint32_t(p[0] << 16 | p[1] << 8 | p[2]);
  };
  auto shade = [](const uint8_t c[3]) { return uint32_t(c[0] << 16 | c[1] << 8 | c[2]); };
  uint32_t melody = channel_colour(0), drums = channel_colour(9);
  // Key 60 takes rows (64 - 60) * 58 / 7 = 33 to 40, from x 0 to 19 less the gap pixel.
  EXPECT_EQ(colour_at(5, 36), melody);
  EXPECT_EQ(colour_at(19, 36), shade(picture_background));  // the gap before the next note
  EXPECT_EQ(colour_at(25, 20), melody);                     // key 62, rows 16 to 23, from tick 2
  EXPECT_EQ(colour_at(25, 36), shade(picture_background));
  // Sequence B is the shaded section, ticks 4 to 12; its kick sounds from tick 8 to its end.
  EXPECT_EQ(colour_at(60, 5), shade(picture_section_shade));
  int kick_row = 60 + (81 - 36) * 20 / 47;
  EXPECT_EQ(colour_at(85, kick_row), drums);
  EXPECT_EQ(colour_at(125, kick_row), shade(picture_background));  // the last A again
  EXPECT_EQ(colour_at(145, 20), melody);
}

TEST(Picture, ThePngHoldsTheHeaderAndThePixels) {
  Picture picture;
  picture.width = 3;
  picture.height = 2;
  picture.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto path = std::filesystem::temp_directory_path() / ("orbelle_picture_" + std::to_string(getpid()) + ".png");
  messages::Collect report;
  ASSERT_TRUE(write_png(path.string(), picture, report));
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<uint8_t> header = {
      0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',  // signature
      0, 0, 0, 13, 'I', 'H', 'D', 'R',               // the header chunk: 13 bytes
      0, 0, 0, 3, 0, 0, 0, 2,                        // 3 x 2 pixels
      8, 2, 0, 0, 0,                                 // 8 bits, RGB, deflate, no filter method, not interlaced
  };
  ASSERT_GE(bytes.size(), header.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + header.size()), header);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(pixels, picture.rgb);
  std::filesystem::remove(path);
}
