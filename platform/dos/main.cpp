// The DOS program: the command line from the program segment prefix, the run of the system's
// main, and what the platform puts back before DOS gets the machine again.
#include <cstdint>
#include <cstring>

#include "driver/run_sequence.h"
#include "platform/dos/dos.h"

namespace {

constexpr int argument_slots = 16;
// The command tail: a length byte at offset 0x80 of the program segment prefix, then the text.
constexpr uintptr_t command_tail_offset = 0x80;
// The heap the player needs at the least: the bank, the cursors, a track and its nodes, and room.
constexpr uint32_t least_heap_bytes = 32 * 1024;

char command_line[128];
char* arguments[argument_slots + 1];
char program_name[] = "orbelle";

int split_command_line() {
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(command_tail_offset);
  uint8_t length = tail[0] < sizeof command_line - 1 ? tail[0] : uint8_t(sizeof command_line - 1);
  memcpy(command_line, tail + 1, length);
  command_line[length] = 0;
  int count = 0;
  arguments[count++] = program_name;
  char* p = command_line;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r') *p++ = 0;
    if (*p == 0 || count == argument_slots) break;
    arguments[count++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
  }
  arguments[count] = nullptr;
  return count;
}

extern "C" void dos_ignore_break();
extern "C" void dos_fail_critical_error();

void set_vector(uint8_t number, void (*handler)()) {
  asm volatile("int $0x21" : : "a"(uint16_t(0x2500 | number)), "d"(uint16_t(uintptr_t(handler))) : "cc", "memory");
}

}  // namespace

extern "C" int dos_main() {
  // Ctrl-C and Ctrl-Break must not end the program while it owns the timer, and a disk error
  // fails the call instead of asking the user; DOS puts both vectors back at exit.
  set_vector(0x23, dos_ignore_break);
  set_vector(0x24, dos_fail_critical_error);
  int argc = split_command_line();
  // Only a run that plays needs memory; a wrong command line still gets its usage line.
  if (argc == 2 && dos_free_memory() < least_heap_bytes) {
    dos_report("Not enough memory: this program needs 96 KiB of conventional memory.");
    return dos_cannot_run_status;
  }
  int status = dos_ports_start(argc, arguments);
  if (status != 0) return status;
  status = orbelle_main(argc, arguments);
  dos_vectors_finish();
  return dos_ports_finish(argc, arguments, status);
}
