// The hand-off where there are no threads (see handoff.h): the program runs on a fiber, and
// each wait swaps to the other side's stack. The player's state is then plain static storage,
// one copy per module instance (gathered in one section, see platform/state.h): an instance runs
// one song at a time, and each run starts from the state's start values, as a new thread does.
#include <emscripten/fiber.h>

#include <cstring>
#include <vector>

#include "orbelle/handoff.h"

namespace orbelle {

namespace {

// The program's own stack: its run sequence and the chip's blocks are a few dozen kilobytes deep.
constexpr size_t program_stack_bytes = 512 * 1024;
// Compiled code takes the stack pointer to be 16-byte aligned (optimised, it forms addresses in
// a frame with OR as well as with ADD), and the stack starts at its top: so it is allocated in
// aligned units, where new char[] gives 8 bytes of alignment here.
struct alignas(16) StackUnit {
  char bytes[16];
};
static_assert(program_stack_bytes % sizeof(StackUnit) == 0);
// Where a swap keeps the frames it unwinds, on each side.
constexpr size_t unwind_bytes = 64 * 1024;

extern "C" char __start_player_state[], __stop_player_state[];

// The state's start values, copied before anything runs.
struct StartValues {
  std::vector<char> bytes;
  StartValues() : bytes(__start_player_state, __stop_player_state) {}
  void restore() const { std::memcpy(__start_player_state, bytes.data(), bytes.size()); }
};
const StartValues start_values;

// The flow whose program has started and not returned: the one that owns the state.
const void* running = nullptr;

}  // namespace

struct Handoff::Flow {
  emscripten_fiber_t caller;
  emscripten_fiber_t program;
  std::unique_ptr<StackUnit[]> program_stack;
  std::unique_ptr<char[]> program_unwind;
  std::unique_ptr<char[]> caller_unwind;
  std::function<void()> body;
  bool started = false;
  bool returned = false;

  void to_program() { emscripten_fiber_swap(&caller, &program); }
  void to_caller() { emscripten_fiber_swap(&program, &caller); }

  static void entry(void* self) {
    Flow& flow = *static_cast<Flow*>(self);
    flow.body();
    flow.returned = true;
    // A fiber's entry never returns: the finished program hands back for good.
    for (;;) flow.to_caller();
  }
};

Handoff::Handoff() : flow_(std::make_unique<Flow>()) {}

Handoff::~Handoff() {
  if (running == flow_.get()) running = nullptr;
}

bool Handoff::start(std::function<void()> program, std::string& error) {
  if (running && !static_cast<const Flow*>(running)->returned) {
    error = "this build plays one song at a time per instance of its module";
    return false;
  }
  Flow& flow = *flow_;
  running = &flow;
  start_values.restore();
  flow.body = std::move(program);
  flow.program_stack.reset(new StackUnit[program_stack_bytes / sizeof(StackUnit)]);
  flow.program_unwind.reset(new char[unwind_bytes]);
  flow.caller_unwind.reset(new char[unwind_bytes]);
  emscripten_fiber_init_from_current_context(&flow.caller, flow.caller_unwind.get(), unwind_bytes);
  emscripten_fiber_init(&flow.program, &Flow::entry, &flow, flow.program_stack.get(), program_stack_bytes,
                        flow.program_unwind.get(), unwind_bytes);
  flow.started = true;
  return true;
}

bool Handoff::started() const { return flow_->started; }

// As a condition variable's wait does, each side lets go of the lock while the other runs.
void Handoff::caller_wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
  while (!done() && !flow_->returned) {
    lock.unlock();
    flow_->to_program();
    lock.lock();
  }
}

void Handoff::program_wait(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  flow_->to_caller();
  lock.lock();
}

void Handoff::wake_caller() {}
void Handoff::wake_program() {}

void Handoff::join() {
  while (flow_->started && !flow_->returned) flow_->to_program();
}

}  // namespace orbelle
