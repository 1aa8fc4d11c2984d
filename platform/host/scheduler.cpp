#include "platform/host/scheduler.h"

#include <utility>

namespace host {

void Scheduler::schedule_at(uint64_t due_osc, Action action) {
  queue_.push(Event{due_osc, next_sequence_++, std::move(action)});
}

int Scheduler::run_due() {
  int count = 0;
  while (!queue_.empty() && queue_.top().due_osc <= now_osc_) {
    // Take the event out before running it: the action may schedule more.
    Event event = std::move(const_cast<Event&>(queue_.top()));
    queue_.pop();
    event.action(event.due_osc);
    ++count;
  }
  return count;
}

}  // namespace host
