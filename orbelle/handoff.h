// The hand-off between a render call and a song's program: the program runs on a flow of its
// own and waits once the frames asked for exist, the caller waits until they do. Natively the
// flow is a thread and the waits are a condition variable's (under the caller's mutex); where
// there are no threads (the web page's WebAssembly) it is a fiber, a stack of its own, and each
// wait is a swap to the other side.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orbelle {

class Handoff {
 public:
  Handoff();
  ~Handoff();
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Starts `program` on its flow. False, with `error`, when it cannot start.
  bool start(std::function<void()> program, std::string& error);
  bool started() const;

  // The caller, holding `lock`: lets the program run until `done` holds.
  void caller_wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);
  // The program, holding `lock`: wakes the caller and waits until the caller wakes it again.
  void program_wait(std::unique_lock<std::mutex>& lock);
  // A change the other side waits for has been made (under the lock).
  void wake_caller();
  void wake_program();
  // The caller, without the lock: waits until the program has returned.
  void join();

 private:
  struct Flow;
  std::unique_ptr<Flow> flow_;
};

}  // namespace orbelle
