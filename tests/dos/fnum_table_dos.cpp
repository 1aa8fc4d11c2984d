// fnumtab.com: prints the pitch table as the DOS build computes it on the x87, one word a line,
// for comparison with the host's (dos_host_fnum_table).
#include "fm/fm.h"
#include "platform/dos/dos.h"
#include "tests/dos/decimal.h"

extern "C" int dos_main() {
  fm_build_fnum_table();
  for (uint16_t word : fnum_table) {
    char line[12];
    int length = format_decimal(word, line);
    line[length] = '\n';
    dos_write_handle(1, line, uint16_t(length + 1));
  }
  return 0;
}
