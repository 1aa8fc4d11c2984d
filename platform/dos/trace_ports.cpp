// The recording port layer: every write to the OPL2's two ports and every entry of the timer
// handler goes into a log in extended memory, and the log becomes NAME.TRC when the run ends.
// Nothing is written to a file while the player runs, so the recording leaves its timing alone.
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/ports.h"

struct XmsRegisters {
  uint16_t ax, bx, dx;
};
extern "C" int dos_xms_find();
extern "C" void dos_xms_call(XmsRegisters* registers);

namespace {

// One log entry: what happened in the low byte, the value written in the high byte.
enum : uint8_t { entry_select = 0, entry_data = 1, entry_tick = 2 };
constexpr uint16_t opl_select_port = 0x388;
constexpr uint16_t opl_data_port = 0x389;
constexpr uint8_t timer_vector = 8;

uint16_t* log_entries = nullptr;
uint32_t log_capacity = 0;
uint32_t log_length = 0;
bool log_overflowed = false;
uint16_t xms_handle = 0;

void record(uint8_t kind, uint8_t value) {
  if (log_length == log_capacity) {
    log_overflowed = true;
    return;
  }
  log_entries[log_length++] = uint16_t(kind | value << 8);
}

uint16_t xms(uint8_t function, uint16_t dx, uint16_t* bx_out = nullptr, uint16_t* dx_out = nullptr) {
  XmsRegisters registers = {uint16_t(function << 8), 0, dx};
  dos_xms_call(&registers);
  if (bx_out) *bx_out = registers.bx;
  if (dx_out) *dx_out = registers.dx;
  return registers.ax;
}

void release_log() {
  if (!xms_handle) return;
  xms(0x0D, xms_handle);  // unlock
  xms(0x06, 0);           // A20 back as it was
  xms(0x0A, xms_handle);  // free
  xms_handle = 0;
}

// "out 0388 vv", "out 0389 vv" or "tick", and a line end.
uint16_t format_entry(uint16_t entry, char* out) {
  static const char hex[] = "0123456789abcdef";
  if ((entry & 0xFF) == entry_tick) {
    memcpy(out, "tick\n", 5);
    return 5;
  }
  memcpy(out, (entry & 0xFF) == entry_select ? "out 0388 " : "out 0389 ", 9);
  out[9] = hex[entry >> 12];
  out[10] = hex[(entry >> 8) & 0xF];
  out[11] = '\n';
  return 12;
}

bool write_log(const char* name) {
  FILE* file = fopen(name, "wb");
  if (!file) return false;
  char chunk[1024];
  uint16_t used = 0;
  bool ok = true;
  for (uint32_t i = 0; i < log_length && ok; ++i) {
    used = uint16_t(used + format_entry(log_entries[i], chunk + used));
    if (used > sizeof chunk - 12) {
      ok = fwrite(chunk, 1, used, file) == used;
      used = 0;
    }
  }
  if (ok && used) ok = fwrite(chunk, 1, used, file) == used;
  return fclose(file) == 0 && ok;
}

}  // namespace

void port_out(uint16_t port, uint8_t value) {
  if (port == opl_select_port)
    record(entry_select, value);
  else if (port == opl_data_port)
    record(entry_data, value);
  dos_out(port, value);
}

uint8_t port_in(uint16_t port) { return dos_in(port); }

void dos_interrupt_entered(uint8_t vector) {
  if (vector == timer_vector) record(entry_tick, 0);
}

int dos_ports_start(int argc, char**) {
  if (argc != 2) return 0;  // the usage line needs no log
  if (!dos_xms_find()) {
    dos_report("orbtrace: no extended memory driver: the log needs extended memory");
    return dos_cannot_run_status;
  }
  uint16_t largest_kib = xms(0x08, 0);
  uint16_t handle = 0, low = 0, high = 0;
  if (largest_kib == 0 || xms(0x09, largest_kib, nullptr, &handle) != 1) {
    dos_report("orbtrace: no extended memory is free for the log");
    return dos_cannot_run_status;
  }
  xms_handle = handle;
  if (xms(0x0C, xms_handle, &low, &high) != 1 || xms(0x05, 0) != 1) {
    release_log();
    dos_report("orbtrace: the log's extended memory cannot be reached");
    return dos_cannot_run_status;
  }
  log_entries = static_cast<uint16_t*>(dos_linear_to_pointer(uint32_t(high) << 16 | low));
  log_capacity = uint32_t(largest_kib) * 1024 / sizeof(uint16_t);
  return 0;
}

int dos_ports_finish(int argc, char** argv, int status) {
  if (argc != 2) return status;
  char name[128];
  size_t length = strlen(argv[1]);
  if (length > sizeof name - 5) length = sizeof name - 5;
  memcpy(name, argv[1], length);
  memcpy(name + length, ".TRC", 5);
  bool written = write_log(name);
  release_log();
  if (log_overflowed) {
    dos_report("orbtrace: the log is full: the run made more writes than extended memory holds");
    return dos_cannot_run_status;
  }
  if (!written) {
    dos_report("orbtrace: the log could not be written");
    return dos_cannot_run_status;
  }
  return status;
}
