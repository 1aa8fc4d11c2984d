// The hand-off on a thread of the program's own (see handoff.h).
#include <system_error>

#include "orbelle/handoff.h"

namespace orbelle {

struct Handoff::Flow {
  std::thread thread;
  std::condition_variable caller_wakes;
  std::condition_variable program_wakes;
};

Handoff::Handoff() : flow_(std::make_unique<Flow>()) {}
// Defined here because unique_ptr needs the complete Flow to delete it. A std::thread that is
// still joinable when destroyed ends the process, so a started program must be joined first.
Handoff::~Handoff() = default;

bool Handoff::start(std::function<void()> program, std::string& error) {
  try {
    flow_->thread = std::thread(std::move(program));
  } catch (const std::system_error& failure) {
    error = std::string("cannot start the player's thread: ") + failure.what();
    return false;
  }
  return true;
}

bool Handoff::started() const { return flow_->thread.joinable(); }

void Handoff::caller_wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
  flow_->caller_wakes.wait(lock, done);
}

// The caller is notified with the lock still held. wait() gives up the lock and starts waiting in
// one step, so a wake_program() made under the lock is not missed.
void Handoff::program_wait(std::unique_lock<std::mutex>& lock) {
  flow_->caller_wakes.notify_one();
  flow_->program_wakes.wait(lock);
}

void Handoff::wake_caller() { flow_->caller_wakes.notify_one(); }
void Handoff::wake_program() { flow_->program_wakes.notify_one(); }

void Handoff::join() {
  if (flow_->thread.joinable()) flow_->thread.join();
}

}  // namespace orbelle
