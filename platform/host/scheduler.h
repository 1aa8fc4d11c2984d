// The virtual PC's one clock and its event queue.
#pragma once
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace host {

// Virtual time: ticks of the PC's 14.31818 MHz oscillator.
constexpr uint64_t osc_hz = 14318180;
constexpr uint64_t osc_per_pit_clock = 12;  // the PIT counts at osc/12
constexpr uint64_t osc_per_opl_sample = 288;  // the OPL2 runs at osc/4, one sample per 72 clocks

// Events run in the order of (due, sequence number), so that two events due at the same moment
// always run in the order they were scheduled. None is ever dropped.
class Scheduler {
 public:
  using Action = std::function<void(uint64_t due_osc)>;

  uint64_t now() const { return now_osc_; }
  // Moves the clock forward; it never runs backwards.
  void advance_to(uint64_t osc) {
    if (osc > now_osc_) now_osc_ = osc;
  }
  void advance_by(uint64_t osc) { now_osc_ += osc; }

  void schedule_at(uint64_t due_osc, Action action);
  bool empty() const { return queue_.empty(); }
  // Due time of the earliest event, or UINT64_MAX when none is queued.
  uint64_t next_due_or_never() const { return next_due_osc_; }
  // Due time of the earliest event; only valid when not empty.
  uint64_t next_due() const { return queue_.top().due_osc; }
  // Runs every event due at or before now, including those that running events schedule.
  // Returns the number of events run. Every port access asks, so the common answer (nothing is
  // due) costs one comparison.
  int run_due() { return now_osc_ < next_due_osc_ ? 0 : run_due_events(); }

 private:
  struct Event {
    uint64_t due_osc;
    uint64_t sequence;
    Action action;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.due_osc != b.due_osc ? a.due_osc > b.due_osc : a.sequence > b.sequence;
    }
  };

  int run_due_events();

  uint64_t now_osc_ = 0;
  // The earliest event's due time, or the end of time when none is queued.
  uint64_t next_due_osc_ = UINT64_MAX;
  uint64_t next_sequence_ = 0;
  std::priority_queue<Event, std::vector<Event>, Later> queue_;
};

}  // namespace host
