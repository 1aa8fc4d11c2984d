// dos_test_songs DIR: writes the host tests' songs that the DOS trace test also plays, as
// DIR/NAME.sng, .ins and .pat, and prints each NAME.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/common/short_song.h"

namespace {

bool write(const std::string& path, const test_songs::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dos_test_songs DIR\n");
    return 2;
  }
  std::string base = std::string(argv[1]) + "/short";
  if (!write(base + ".sng", test_songs::short_song) || !write(base + ".ins", test_songs::short_bank()) ||
      !write(base + ".pat", test_songs::short_patch_map())) {
    std::fprintf(stderr, "dos_test_songs: cannot write %s.*\n", base.c_str());
    return 1;
  }
  std::puts("short");
  return 0;
}
