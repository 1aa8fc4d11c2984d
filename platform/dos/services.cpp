// The platform services of the player's code on DOS: the processor's interrupt flag and halt,
// interrupt vectors through DOS, the console through DOS and the BIOS keyboard, the heap from
// DOS memory. The ports are in ports.cpp (or the recording trace_ports.cpp).
#include <cstdint>
#include <cstring>

#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/dos/dos.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/vectors.h"

uint32_t dos_image_base() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return uint32_t(segment) << 4;
}

void dos_write_handle(uint16_t handle, const char* text, uint16_t bytes) {
  uint16_t result;
  asm volatile("int $0x21"
               : "=a"(result)
               : "a"(uint16_t(0x4000)), "b"(handle), "c"(bytes), "d"(uint16_t(uintptr_t(text)))
               : "memory", "cc");
}

void dos_report(const char* text) {
  dos_write_handle(2, text, uint16_t(strlen(text)));
  dos_write_handle(2, "\r\n", 2);
}

// ---------------------------------------------------------------------------------------------
// Processor.

void cpu_disable_interrupts() { asm volatile("cli" : : : "memory"); }
void cpu_enable_interrupts() { asm volatile("sti" : : : "memory"); }
void cpu_halt() { asm volatile("hlt" : : : "memory"); }
// The processor takes no interrupt between STI and the instruction after it, so an interrupt
// that is already waiting wakes the HLT instead of running before it.
void cpu_enable_interrupts_and_halt() { asm volatile("sti\n\thlt" : : : "memory"); }

// ---------------------------------------------------------------------------------------------
// Files: the C library of this build opens them through DOS.

FILE* file_open(const char* name, const char* mode) { return fopen(name, mode); }

// ---------------------------------------------------------------------------------------------
// Console. Text goes to standard output with DOS line ends.

void console_print(const char* text) {
  const char* run = text;
  for (const char* p = text;; ++p) {
    if (*p != '\n' && *p != 0) continue;
    if (p > run) dos_write_handle(1, run, uint16_t(p - run));
    if (*p == 0) return;
    dos_write_handle(1, "\r\n", 2);
    run = p + 1;
  }
}

namespace {
// The scan code of a key without a character, handed out after its 0 byte.
uint8_t pending_scan_code = 0;
}  // namespace

int console_key_available() {
  if (pending_scan_code) return 1;
  uint8_t none;
  uint16_t ax = 0x0100;  // the BIOS returns the waiting key in AX
  asm volatile("int $0x16\n\tsetz %0" : "=qm"(none), "+a"(ax) : : "cc");
  return none ? 0 : 1;
}

uint8_t console_read_key() {
  if (pending_scan_code) {
    uint8_t scan = pending_scan_code;
    pending_scan_code = 0;
    return scan;
  }
  uint16_t key;
  asm volatile("int $0x16" : "=a"(key) : "a"(uint16_t(0x0000)) : "cc");
  uint8_t character = uint8_t(key & 0xFF);
  if (character == 0) pending_scan_code = uint8_t(key >> 8);
  return character;
}

// ---------------------------------------------------------------------------------------------
// Vectors. The program serves the hardware interrupt vectors 8 to 15 through the entries of
// irq.asm; a vector that holds a handler of the system hands it out as a callable stand-in,
// which vector_set recognises and puts back.

extern "C" {
extern const uint16_t dos_irq_entry_offsets[8];
extern void (*const dos_system_handlers[8])();
extern uint32_t dos_system_vectors[8];
void dos_interrupt_entry(uint32_t vector);
}

namespace {

constexpr uint8_t first_served_vector = 8;
constexpr uint8_t served_vector_count = 8;
constexpr uint8_t timer_vector = 8;

interrupt_handler program_handlers[served_vector_count];

bool served(uint8_t number) { return number >= first_served_vector && number < first_served_vector + served_vector_count; }

uint32_t dos_get_vector(uint8_t number) {
  uint16_t segment, offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(uint16_t(0x3500 | number))
               : "cc");
  return uint32_t(segment) << 16 | offset;
}

void dos_set_vector(uint8_t number, uint32_t far_pointer) {
  asm volatile("pushw %%ds\n\tmovw %w1, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(uint16_t(0x2500 | number)), "r"(uint16_t(far_pointer >> 16)), "d"(uint16_t(far_pointer & 0xFFFF))
               : "cc", "memory");
}

uint32_t entry_far_pointer(uint8_t number) {
  return (dos_image_base() >> 4) << 16 | dos_irq_entry_offsets[number - first_served_vector];
}

// Timer counts of the ticks the program's handler took, below one BIOS tick, and the whole
// BIOS ticks they made.
uint16_t timer_reload_low = 0;
uint32_t timer_reload = 65536;  // channel 0's count: 0 means 65536
bool timer_expects_high = false;
uint32_t timer_counts_taken = 0;
uint32_t bios_ticks_owed = 0;

constexpr uint32_t bios_ticks_per_day = 0x1800B0;

// The interrupt flag as it was, with interrupts disabled from here on; restore_interrupts puts
// it back.
uint16_t disable_interrupts_saving() {
  uint16_t flags;
  asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
  return flags;
}
void restore_interrupts(uint16_t flags) { asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc"); }

// Adds the owed ticks to the BIOS tick count (0040:006C) and passes midnight as the BIOS does.
void pay_bios_ticks() {
  uint16_t flags = disable_interrupts_saving();
  uint32_t owed = bios_ticks_owed;
  bios_ticks_owed = 0;
  if (owed) {
    uint32_t count;
    asm volatile("pushw %%fs\n\tmovw $0x40, %%ax\n\tmovw %%ax, %%fs\n\tmovl %%fs:0x6C, %0\n\tpopw %%fs"
                 : "=r"(count)
                 :
                 : "ax");
    count += owed;
    uint8_t days = 0;
    while (count >= bios_ticks_per_day) {
      count -= bios_ticks_per_day;
      days = 1;
    }
    asm volatile(
        "pushw %%fs\n\tmovw $0x40, %%ax\n\tmovw %%ax, %%fs\n\tmovl %0, %%fs:0x6C\n\t"
        "testb %1, %1\n\tjz 1f\n\tmovb %1, %%fs:0x70\n1:\n\tpopw %%fs"
        :
        : "r"(count), "q"(days)
        : "ax", "memory", "cc");
  }
  restore_interrupts(flags);
}

}  // namespace

void dos_watch_timer_port(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    // A mode word for channel 0 with a low-then-high count: the count's two bytes follow.
    if ((value & 0xC0) == 0x00 && (value & 0x30) == 0x30) timer_expects_high = false;
    return;
  }
  if (!timer_expects_high) {
    timer_reload_low = value;
    timer_expects_high = true;
    return;
  }
  uint16_t count = uint16_t(timer_reload_low | value << 8);
  timer_reload = count ? count : 65536;
  timer_expects_high = false;
}

extern "C" void dos_interrupt_entry(uint32_t vector) {
  if (vector == timer_vector) {
    timer_counts_taken += timer_reload;
    while (timer_counts_taken >= 65536) {
      timer_counts_taken -= 65536;
      ++bios_ticks_owed;
    }
  }
  dos_interrupt_entered(uint8_t(vector));
  if (interrupt_handler handler = program_handlers[vector - first_served_vector]) handler();
}

uint32_t dos_bios_ticks_owed() { return bios_ticks_owed; }

interrupt_handler vector_get(uint8_t number) {
  if (!served(number)) return nullptr;
  uint8_t index = uint8_t(number - first_served_vector);
  uint32_t current = dos_get_vector(number);
  if (current == entry_far_pointer(number)) return program_handlers[index];
  dos_system_vectors[index] = current;
  return dos_system_handlers[index];
}

void vector_set(uint8_t number, interrupt_handler handler) {
  if (!served(number)) return;
  uint8_t index = uint8_t(number - first_served_vector);
  if (handler == dos_system_handlers[index]) {
    dos_set_vector(number, dos_system_vectors[index]);
    program_handlers[index] = nullptr;
    // From here the BIOS counts the time of day again; it gets what the program's handler took.
    if (number == timer_vector) pay_bios_ticks();
    return;
  }
  uint32_t current = dos_get_vector(number);
  if (current != entry_far_pointer(number)) dos_system_vectors[index] = current;
  // The entry reads the handler, so it is in place before the vector points at the entry.
  uint16_t flags = disable_interrupts_saving();
  program_handlers[index] = handler;
  restore_interrupts(flags);
  dos_set_vector(number, entry_far_pointer(number));
}

void dos_vectors_finish() {
  for (uint8_t index = 0; index < served_vector_count; ++index) {
    uint8_t number = uint8_t(first_served_vector + index);
    if (dos_get_vector(number) == entry_far_pointer(number)) vector_set(number, dos_system_handlers[index]);
  }
  pay_bios_ticks();
}

// ---------------------------------------------------------------------------------------------
// Heap: every block is a DOS memory block, reached through flat real mode.

namespace {

constexpr uint32_t paragraph_bytes = 16;

uint16_t image_segment() { return uint16_t(dos_image_base() >> 4); }

}  // namespace

uint32_t dos_free_memory() {
  uint16_t largest = 0xFFFF, ax = 0x4800;
  // Asking for 1 MiB fails and says in BX how much the largest free block holds.
  asm volatile("int $0x21" : "+b"(largest), "+a"(ax) : : "cc");
  return uint32_t(largest) * paragraph_bytes;
}

void* heap_alloc(size_t bytes) {
  uint32_t paragraphs = (uint32_t(bytes) + paragraph_bytes - 1) / paragraph_bytes;
  if (paragraphs == 0) paragraphs = 1;
  if (paragraphs > 0xFFFF) return nullptr;
  uint16_t segment = 0x4800, size = uint16_t(paragraphs);
  uint8_t failed;
  asm volatile("int $0x21\n\tsetc %1" : "+a"(segment), "=qm"(failed), "+b"(size) : : "cc");
  if (failed) return nullptr;
  return reinterpret_cast<void*>((uint32_t(segment) - image_segment()) * paragraph_bytes);
}

void* heap_alloc_zeroed(size_t bytes) {
  void* block = heap_alloc(bytes);
  if (block) memset(block, 0, bytes);
  return block;
}

void heap_free(void* block) {
  if (!block) return;
  uint16_t segment = uint16_t(image_segment() + uint32_t(reinterpret_cast<uintptr_t>(block)) / paragraph_bytes);
  uint16_t ax = 0x4900;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es" : "+a"(ax) : "r"(segment) : "cc", "memory");
}
