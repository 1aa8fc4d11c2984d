#include "tests/player/player_fixture.h"

#include <cstring>

// The interpreter's entry point, replaced for these tests: each byte is recorded with the clock.
void midi_put(uint8_t byte) {
  using namespace player_test;
  sent.push_back({ticks_since_hook, sequence_tick, byte});
  if (on_midi_byte) on_midi_byte(byte);
}

namespace player_test {

std::vector<Sent> sent;
uint32_t ticks_since_hook = 0;
std::function<void(uint8_t)> on_midi_byte;

std::vector<uint8_t> bytes_of(const std::vector<Sent>& list) {
  std::vector<uint8_t> bytes;
  for (const Sent& s : list) bytes.push_back(s.byte);
  return bytes;
}

std::vector<uint8_t> silence_bytes() {
  std::vector<uint8_t> bytes;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    for (uint8_t controller : {120, 123, 121}) {
      bytes.push_back(uint8_t(0xB0 + channel));
      bytes.push_back(controller);
      bytes.push_back(0);
    }
  }
  return bytes;
}

void counting_timer_interrupt() {
  ++ticks_since_hook;
  timer_interrupt();
}

void PlayerTest::start_machine() {
  stop_machine();
  machine = std::make_unique<host::Machine>();
  host::install_machine(machine.get());
  sent.clear();
  ticks_since_hook = 0;
  on_midi_byte = nullptr;
  timer_hook();
  vector_set(8, counting_timer_interrupt);
  hook_osc = machine->now();
  hooked = true;
}

void PlayerTest::stop_machine() {
  if (!hooked) return;
  vector_set(8, timer_interrupt);
  timer_unhook();
  hooked = false;
}

Track* PlayerTest::track(uint16_t channel, uint16_t program, const std::vector<Event>& events) {
  Track* t = create_track("track");
  EXPECT_NE(t, nullptr);
  t->channel = channel;
  t->program = program;
  if (!events.empty()) std::memcpy(t->events, events.data(), events.size() * sizeof(Event));
  t->last_event = uint16_t(events.size() - 1);  // 0xFFFF for none, as the reader leaves it
  return t;
}

Sequence* PlayerTest::sequence(uint16_t bars, uint16_t beats_per_bar, uint16_t ticks_per_beat,
                               const std::vector<Ref>& refs) {
  Sequence* s = create_sequence("sequence");
  EXPECT_NE(s, nullptr);
  s->bars = bars;
  s->beats_per_bar = beats_per_bar;
  s->ticks_per_beat = ticks_per_beat;
  // Each new reference goes to the front of the list.
  for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
    TrackRef* ref = add_track_ref(it->track, s);
    EXPECT_NE(ref, nullptr);
    ref->mute = it->mute;
  }
  return s;
}

void PlayerTest::song(const std::vector<Sequence*>& sequences) {
  ListNode* after = &song_list;
  for (Sequence* s : sequences) after = add_song_entry(s, after);
}

}  // namespace player_test
