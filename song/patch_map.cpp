// The patch map reader and its three tables.
#include <cstdio>

#include "driver/file_access.h"
#include "song/patch_map.h"
#include "platform/state.h"

// Layout of a patch map file: the map, two blocks the player passes over, then the two
// percussion tables.
constexpr long patch_map_skip_first_bytes = 10240;
constexpr long patch_map_skip_second_bytes = 4096;

PLAYER_STATE uint8_t patch_map[patch_map_entries][2] = {
    {0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF},
    {8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0xFF}, {12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF},
    {16, 0xFF}, {17, 0xFF}, {18, 0xFF}, {19, 0xFF}, {20, 0xFF}, {21, 0xFF}, {22, 0xFF}, {23, 0xFF},
    {24, 0xFF}, {25, 0xFF}, {26, 0xFF}, {27, 0xFF}, {28, 0xFF}, {29, 0xFF}, {30, 0xFF}, {31, 0xFF},
    {32, 0xFF}, {33, 0xFF}, {34, 0xFF}, {35, 0xFF}, {36, 0xFF}, {37, 0xFF}, {38, 0xFF}, {39, 0xFF},
    {40, 0xFF}, {41, 0xFF}, {42, 0xFF}, {43, 0xFF}, {44, 0xFF}, {45, 0xFF}, {46, 0xFF}, {47, 0xFF},
    {48, 0xFF}, {49, 0xFF}, {50, 0xFF}, {51, 0xFF}, {52, 0xFF}, {53, 0xFF}, {54, 0xFF}, {55, 0xFF},
    {56, 0xFF}, {57, 0xFF}, {58, 0xFF}, {59, 0xFF}, {60, 0xFF}, {61, 0xFF}, {62, 0xFF}, {63, 0xFF},
    {64, 0xFF}, {65, 0xFF}, {66, 0xFF}, {67, 0xFF}, {68, 0xFF}, {69, 0xFF}, {70, 0xFF}, {71, 0xFF},
    {72, 0xFF}, {73, 0xFF}, {74, 0xFF}, {75, 0xFF}, {76, 0xFF}, {77, 0xFF}, {78, 0xFF}, {79, 0xFF},
    {80, 0xFF}, {81, 0xFF}, {82, 0xFF}, {83, 0xFF}, {84, 0xFF}, {85, 0xFF}, {86, 0xFF}, {87, 0xFF},
    {88, 0xFF}, {89, 0xFF}, {90, 0xFF}, {91, 0xFF}, {92, 0xFF}, {93, 0xFF}, {94, 0xFF}, {95, 0xFF},
    {96, 0xFF}, {97, 0xFF}, {98, 0xFF}, {99, 0xFF}, {100, 0xFF}, {101, 0xFF}, {102, 0xFF}, {103, 0xFF},
    {104, 0xFF}, {105, 0xFF}, {106, 0xFF}, {107, 0xFF}, {108, 0xFF}, {109, 0xFF}, {110, 0xFF}, {111, 0xFF},
    {112, 0xFF}, {113, 0xFF}, {114, 0xFF}, {115, 0xFF}, {116, 0xFF}, {117, 0xFF}, {118, 0xFF}, {119, 0xFF},
    {120, 0xFF}, {121, 0xFF}, {122, 0xFF}, {123, 0xFF}, {124, 0xFF}, {125, 0xFF}, {126, 0xFF}, {127, 0xFF},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
};
PLAYER_STATE uint8_t drum_program[drum_keys] = {};
PLAYER_STATE uint8_t drum_pitch[drum_keys] = {};

// Read counts are not looked at: bytes past the end of a short file keep the tables' contents.
// A short read leaves the position at the end of the file, so the seeks cannot bring bytes of
// the file back into reach.
int16_t read_patch_map(const char* name) {
  FILE* file = open_file(name, "rb");
  if (!file) return -1;
  std::fread(patch_map, 1, sizeof patch_map, file);
  std::fseek(file, patch_map_skip_first_bytes, SEEK_CUR);
  std::fseek(file, patch_map_skip_second_bytes, SEEK_CUR);
  std::fread(drum_program, 1, sizeof drum_program, file);
  std::fread(drum_pitch, 1, sizeof drum_pitch, file);
  close_file(file);
  return 0;
}
