// The platform services of the player's code, provided by the installed virtual PC (the port
// services are inline, in platform/host/ports.h).
#include <cstdlib>

#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/host/machine.h"
#include "platform/vectors.h"

using host::installed_machine;

void cpu_disable_interrupts() { installed_machine()->disable_interrupts(); }
void cpu_enable_interrupts() { installed_machine()->enable_interrupts(); }
void cpu_halt() { installed_machine()->halt(); }
void cpu_enable_interrupts_and_halt() { installed_machine()->enable_interrupts_and_halt(); }

interrupt_handler vector_get(uint8_t number) { return installed_machine()->vectors[number]; }
void vector_set(uint8_t number, interrupt_handler handler) { installed_machine()->vectors[number] = handler; }

void console_print(const char* text) { installed_machine()->print(text); }
int console_key_available() { return installed_machine()->key_available() ? 1 : 0; }
uint8_t console_read_key() { return installed_machine()->read_key(); }

FILE* file_open(const char* name, const char* mode) {
  host::Machine* pc = installed_machine();
  return pc->open_file ? pc->open_file(name, mode) : std::fopen(name, mode);
}

namespace {
// Each thread that runs the player has a heap count of its own, as it has the player's state.
thread_local long heap_successes_left = -1;
thread_local long heap_blocks = 0;
thread_local long heap_refusals = 0;

bool heap_may_allocate() {
  if (heap_successes_left == 0) {
    ++heap_refusals;
    return false;
  }
  if (heap_successes_left > 0) --heap_successes_left;
  return true;
}
}  // namespace

void host::heap_fail_after(long successes) { heap_successes_left = successes; }
long host::heap_live_blocks() { return heap_blocks; }
long host::heap_failed_allocations() { return heap_refusals; }

void* heap_alloc(size_t bytes) {
  if (!heap_may_allocate()) return nullptr;
  void* block = std::malloc(bytes ? bytes : 1);
  if (block)
    ++heap_blocks;
  else
    ++heap_refusals;
  return block;
}

void* heap_alloc_zeroed(size_t bytes) {
  if (!heap_may_allocate()) return nullptr;
  void* block = std::calloc(1, bytes ? bytes : 1);
  if (block)
    ++heap_blocks;
  else
    ++heap_refusals;
  return block;
}

void heap_free(void* block) {
  if (!block) return;
  --heap_blocks;
  std::free(block);
}
