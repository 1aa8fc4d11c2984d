// fnumtab.com: prints the pitch table as the DOS build computes it on the x87, one word a line,
// for comparison with the host's (dos_host_fnum_table).
#include "fm/fm.h"
#include "platform/dos/dos.h"

extern "C" int dos_main() {
  fm_build_fnum_table();
  for (uint16_t word : fnum_table) {
    char digits[8];
    int length = 0;
    do {
      digits[length++] = char('0' + word % 10);
      word = uint16_t(word / 10);
    } while (word);
    char line[8];
    for (int i = 0; i < length; ++i) line[i] = digits[length - 1 - i];
    line[length] = '\n';
    dos_write_handle(1, line, uint16_t(length + 1));
  }
  return 0;
}
