// The platform services of the player's code, provided by the installed virtual PC (the port
// services are inline, in platform/host/ports.h).
#include <cstddef>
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
// Each thread that runs the player has a heap of its own, as it has the player's state: its
// blocks are linked, so that what the player never frees (it ends with the process on DOS) is
// freed when its run is over.
struct BlockHeader {
  BlockHeader* previous;
  BlockHeader* next;
};
// A multiple of the strictest alignment, so that the block after the header keeps malloc's.
constexpr size_t header_bytes = (sizeof(BlockHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                alignof(std::max_align_t);

thread_local long heap_successes_left = -1;
thread_local long heap_blocks = 0;
thread_local long heap_refusals = 0;
thread_local BlockHeader* heap_first = nullptr;

bool heap_may_allocate() {
  if (heap_successes_left == 0) {
    ++heap_refusals;
    return false;
  }
  if (heap_successes_left > 0) --heap_successes_left;
  return true;
}

void* linked(void* raw) {
  if (!raw) {
    ++heap_refusals;
    return nullptr;
  }
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->previous = nullptr;
  header->next = heap_first;
  if (heap_first) heap_first->previous = header;
  heap_first = header;
  ++heap_blocks;
  return static_cast<char*>(raw) + header_bytes;
}
}  // namespace

void host::heap_fail_after(long successes) { heap_successes_left = successes; }
long host::heap_live_blocks() { return heap_blocks; }
long host::heap_failed_allocations() { return heap_refusals; }

void host::heap_release_all() {
  while (heap_first) heap_free(reinterpret_cast<char*>(heap_first) + header_bytes);
}

void* heap_alloc(size_t bytes) {
  if (!heap_may_allocate()) return nullptr;
  return linked(std::malloc(header_bytes + bytes));
}

void* heap_alloc_zeroed(size_t bytes) {
  if (!heap_may_allocate()) return nullptr;
  return linked(std::calloc(1, header_bytes + bytes));
}

void heap_free(void* block) {
  if (!block) return;
  BlockHeader* header = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - header_bytes);
  if (header->previous)
    header->previous->next = header->next;
  else
    heap_first = header->next;
  if (header->next) header->next->previous = header->previous;
  --heap_blocks;
  std::free(header);
}
