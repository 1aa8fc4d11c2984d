// Feeds any bytes to the patch map reader and checks that it stores exactly the bytes the file
// holds at their places and keeps every other byte of the tables.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "song/patch_map.h"
#include "tests/fuzz/reader_input.h"

namespace {

constexpr size_t drum_program_offset = 14848;
constexpr size_t drum_pitch_offset = 14976;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "patch map fuzz: %s\n", what);
    std::abort();
  }
}

// The table byte expected at a file offset: the file's byte if it holds one, else the mark.
void check_table(const uint8_t* table, size_t bytes, size_t offset, const uint8_t* data,
                 size_t size, uint8_t mark) {
  for (size_t i = 0; i < bytes; ++i)
    check(table[i] == (offset + i < size ? data[offset + i] : mark), "a table byte is wrong");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::install_reader_machine();
  static const std::string path = fuzz::input_path("patch_map_fuzz", ".pat");
  check(fuzz::write_input(path, data, size), "cannot write the input file");

  std::memset(patch_map, 0xA5, sizeof patch_map);
  std::memset(drum_program, 0xB6, sizeof drum_program);
  std::memset(drum_pitch, 0xC7, sizeof drum_pitch);
  check(read_patch_map(path.c_str()) == 0, "an existing file did not read");
  check_table(&patch_map[0][0], sizeof patch_map, 0, data, size, 0xA5);
  check_table(drum_program, sizeof drum_program, drum_program_offset, data, size, 0xB6);
  check_table(drum_pitch, sizeof drum_pitch, drum_pitch_offset, data, size, 0xC7);
  std::remove(path.c_str());
  return 0;
}
