#include "platform/host/scheduler.h"

#include <utility>

namespace host {

void Scheduler::schedule_at(uint64_t due_osc, Action action) {
  queue_.push(Event{due_osc, next_sequence_++, std::move(action)});
  next_due_osc_ = queue_.top().due_osc;
}

int Scheduler::run_due_events() {
  int count = 0;
  while (!queue_.empty() && queue_.top().due_osc <= now_osc_) {
    // Take the event out before running it: the action may schedule more.
    Event event = std::move(const_cast<Event&>(queue_.top()));
    queue_.pop();
    next_due_osc_ = queue_.empty() ? UINT64_MAX : queue_.top().due_osc;
    event.action(event.due_osc);
    ++count;
  }
  return count;
}

}  // namespace host
