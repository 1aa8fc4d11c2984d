// What the DOS platform's own files share: DOS and BIOS calls, memory addresses, the timer
// bookkeeping that the port layer feeds, and the hooks of a program's start and end.
#pragma once
#include <cstdint>

// Exit status of a program that cannot run here (no memory, no room for its log).
constexpr int dos_cannot_run_status = 2;

// The linear address where the program's segment begins; a C pointer is an offset from it.
uint32_t dos_image_base();
inline void* dos_linear_to_pointer(uint32_t linear) { return reinterpret_cast<void*>(linear - dos_image_base()); }

// Writes text to a DOS file handle as it stands (1: standard output, 2: standard error).
void dos_write_handle(uint16_t handle, const char* text, uint16_t bytes);
// Writes a message and a line end to standard error.
void dos_report(const char* text);

// The port layer passes every write to the timer's ports here before it makes it, so that the
// platform knows the count channel 0 reloads at each tick.
void dos_watch_timer_port(uint16_t port, uint8_t value);

inline void dos_out(uint16_t port, uint8_t value) {
  if (port == 0x40 || port == 0x43) dos_watch_timer_port(port, value);
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}
inline uint8_t dos_in(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

// Called at the entry of every hardware interrupt the program handles, before its handler; the
// recording port layer logs the timer's.
void dos_interrupt_entered(uint8_t vector);

// The port layer's part of a run: prepare before the program, finish after it. Both return an
// exit status; a start that is not 0 ends the run with it before the program starts.
int dos_ports_start(int argc, char** argv);
int dos_ports_finish(int argc, char** argv, int status);

// Puts back what a run must not leave behind: vectors that still enter the program, and the
// time of day the program's timer handler took over from the BIOS.
void dos_vectors_finish();

// Whole BIOS ticks (65536 timer counts each) that elapsed in the program's timer handler and
// are not yet added to the BIOS tick count.
uint32_t dos_bios_ticks_owed();

// Memory DOS can still give, in bytes.
uint32_t dos_free_memory();
