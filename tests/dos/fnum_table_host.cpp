// dos_host_fnum_table: prints the pitch table as the host computes it, one word a line.
#include <cstdio>

#include "fm/fm.h"

int main() {
  fm_build_fnum_table();
  for (uint16_t word : fnum_table) std::printf("%u\n", unsigned(word));
  return 0;
}
