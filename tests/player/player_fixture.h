// Shared by the player tests: a virtual PC with the tick clock hooked and its ticks counted, a
// song model built in list order, and a recording of every MIDI byte the player hands on.
// The test program defines midi_put itself, so the bytes stop here instead of reaching the
// interpreter.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/host/machine.h"
#include "platform/vectors.h"
#include "player/clock.h"
#include "player/player.h"
#include "song/song.h"

namespace player_test {

// One byte handed to midi_put, with the clock as it stood.
struct Sent {
  uint32_t tick;           // timer ticks since the clock was hooked
  uint16_t sequence_tick;  // the sequence's own count
  uint8_t byte;
  bool operator==(const Sent&) const = default;
};

extern std::vector<Sent> sent;
extern uint32_t ticks_since_hook;
// Called after each recorded byte, for tests that act in the middle of playback.
extern std::function<void(uint8_t)> on_midi_byte;

// 70 ticks per second: divisor 17045 of the 1 193 182 Hz timer clock, 12 osc per count.
constexpr uint64_t tick_osc = 17045 * 12;

std::vector<uint8_t> bytes_of(const std::vector<Sent>& list);
// The 144 bytes of one silence_all.
std::vector<uint8_t> silence_bytes();

// Counts each tick, then runs the clock's own handler.
void counting_timer_interrupt();

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { start_machine(); }
  void TearDown() override {
    host::heap_fail_after(-1);
    stop_machine();
  }

  // A fresh virtual PC with the clock hooked at 70 Hz and its ticks counted; the recording
  // starts empty.
  void start_machine();
  // Gives the timer back, as the run sequence does at its end; the machine stays installed.
  void stop_machine();

  // A track on `channel` with `program`, holding `events`; last_event as the reader sets it.
  Track* track(uint16_t channel, uint16_t program, const std::vector<Event>& events);
  struct Ref {
    Track* track;
    uint16_t mute = 0;
  };
  // A sequence of bars x beats x ticks whose references are `refs` in list order.
  Sequence* sequence(uint16_t bars, uint16_t beats_per_bar, uint16_t ticks_per_beat,
                     const std::vector<Ref>& refs);
  // The song list, in this order.
  void song(const std::vector<Sequence*>& sequences);

  // The virtual time of `ticks` timer ticks after the hook, plus a fraction of a tick.
  uint64_t at_tick(double ticks) const { return hook_osc + uint64_t(ticks * double(tick_osc)); }

  host::Machine& pc() { return *machine; }

  std::unique_ptr<host::Machine> machine;
  uint64_t hook_osc = 0;
  bool hooked = false;
};

}  // namespace player_test
