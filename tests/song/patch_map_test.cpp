// The patch map reader against hand-written patch map files.
#include <gtest/gtest.h>

#include "driver/file_access.h"
#include "song/patch_map.h"
#include "tests/song/song_fixture.h"

using namespace song_test;

namespace {

constexpr size_t map_bytes = 512;
constexpr size_t drum_program_offset = 14848;
constexpr size_t drum_pitch_offset = 14976;
constexpr size_t known_bytes = 15104;

// A whole file: entry p is (p + 1, 255 - p), the passed-over blocks hold 0xAA, the drum tables
// hold key + 0x40 and key + 0x10, and trailing bytes follow.
Bytes full_patch_file() {
  Bytes file(known_bytes + 100, 0xAA);
  for (size_t p = 0; p < 256; ++p) {
    file[2 * p] = uint8_t(p + 1);
    file[2 * p + 1] = uint8_t(255 - p);
  }
  for (size_t key = 0; key < 128; ++key) {
    file[drum_program_offset + key] = uint8_t(key + 0x40);
    file[drum_pitch_offset + key] = uint8_t(key + 0x10);
  }
  return file;
}

void expect_start_values() {
  for (int p = 0; p < 128; ++p) {
    EXPECT_EQ(patch_map[p][0], p);
    EXPECT_EQ(patch_map[p][1], no_instrument);
  }
  for (int p = 128; p < 256; ++p) {
    EXPECT_EQ(patch_map[p][0], 0);
    EXPECT_EQ(patch_map[p][1], 0);
  }
  for (int key = 0; key < 128; ++key) {
    EXPECT_EQ(drum_program[key], 0);
    EXPECT_EQ(drum_pitch[key], 0);
  }
}

class PatchMap : public MachineTest {};

}  // namespace

TEST_F(PatchMap, TablesStartWithEachProgramOnItsOwnInstrument) { expect_start_values(); }

TEST_F(PatchMap, AMissingFileKeepsTheTables) {
  patch_map[3][1] = 9;
  EXPECT_EQ(read_patch_map(temp_path("none.pat").c_str()), -1);
  EXPECT_EQ(patch_map[3][1], 9);
  patch_map[3][1] = no_instrument;
  expect_start_values();
  EXPECT_EQ(open_file_count, 0);
}

TEST_F(PatchMap, AWholeFileFillsTheTablesAndItsOtherBytesHaveNoEffect) {
  ASSERT_EQ(read_patch_map(write_file("full.pat", full_patch_file()).c_str()), 0);
  for (int p = 0; p < 256; ++p) {
    EXPECT_EQ(patch_map[p][0], uint8_t(p + 1));
    EXPECT_EQ(patch_map[p][1], uint8_t(255 - p));
  }
  for (int key = 0; key < 128; ++key) {
    EXPECT_EQ(drum_program[key], key + 0x40);
    EXPECT_EQ(drum_pitch[key], key + 0x10);
  }
  EXPECT_EQ(open_file_count, 0);
}

// Every part of a table that a short file does not reach keeps what it held.
TEST_F(PatchMap, AShortFileStoresWhatItHoldsAndKeepsTheRest) {
  const Bytes full = full_patch_file();
  struct Case {
    size_t size;
    size_t map_bytes_read, drum_program_read, drum_pitch_read;
  } cases[] = {
      {0, 0, 0, 0},
      {301, 301, 0, 0},  // ends inside entry 150
      {map_bytes, map_bytes, 0, 0},
      {drum_program_offset, map_bytes, 0, 0},
      {drum_program_offset + 52, map_bytes, 52, 0},
      {drum_pitch_offset + 1, map_bytes, 128, 1},
      {known_bytes, map_bytes, 128, 128},
  };
  for (const Case& c : cases) {
    // Mark the tables so that kept bytes show.
    std::memset(patch_map, 0x5C, sizeof patch_map);
    std::memset(drum_program, 0x5D, sizeof drum_program);
    std::memset(drum_pitch, 0x5E, sizeof drum_pitch);
    Bytes file(full.begin(), full.begin() + long(c.size));
    ASSERT_EQ(read_patch_map(write_file("short.pat", file).c_str()), 0) << c.size;
    const uint8_t* map = &patch_map[0][0];
    for (size_t i = 0; i < map_bytes; ++i)
      ASSERT_EQ(map[i], i < c.map_bytes_read ? full[i] : 0x5C) << c.size << " map " << i;
    for (size_t key = 0; key < 128; ++key) {
      ASSERT_EQ(drum_program[key],
                key < c.drum_program_read ? full[drum_program_offset + key] : 0x5D)
          << c.size << " program " << key;
      ASSERT_EQ(drum_pitch[key], key < c.drum_pitch_read ? full[drum_pitch_offset + key] : 0x5E)
          << c.size << " pitch " << key;
    }
  }
}

TEST_F(PatchMap, AFileOf512BytesReplacesOnlyTheMap) {
  Bytes file(map_bytes, 0);
  file[0] = 0xFF;  // program 0 silent
  file[1] = 0xFF;
  file[10] = 5;  // program 5 on instrument 5 twice
  file[11] = 5;
  ASSERT_EQ(read_patch_map(write_file("map.pat", file).c_str()), 0);
  EXPECT_EQ(patch_map[0][0], no_instrument);
  EXPECT_EQ(patch_map[0][1], no_instrument);
  EXPECT_EQ(patch_map[5][0], 5);
  EXPECT_EQ(patch_map[5][1], 5);
  EXPECT_EQ(patch_map[6][0], 0);
  EXPECT_EQ(patch_map[6][1], 0);
  for (int key = 0; key < 128; ++key) {
    EXPECT_EQ(drum_program[key], 0);
    EXPECT_EQ(drum_pitch[key], 0);
  }
}
