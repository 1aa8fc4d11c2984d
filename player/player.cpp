#include "player/player.h"

#include "midi/midi.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/heap.h"
#include "platform/ports.h"
#include "player/clock.h"
#include "platform/state.h"

PLAYER_STATE uint8_t last_program[player_channel_count] = {
    player_no_program, player_no_program, player_no_program, player_no_program,
    player_no_program, player_no_program, player_no_program, player_no_program,
    player_no_program, player_no_program, player_no_program, player_no_program,
    player_no_program, player_no_program, player_no_program, player_no_program};

PLAYER_STATE uint8_t player_idle_halt = 1;

namespace {

// The PC's system control port: bit 0 gates timer channel 2, bit 1 enables the speaker data.
constexpr uint16_t system_control_port = 0x61;
constexpr uint8_t speaker_gate_bits = 0x03;

// The reader marks a track that holds no records with a last_event of 0xFFFF.
constexpr uint16_t no_records = 0xFFFF;

void put_message(uint8_t status, uint8_t data1, uint8_t data2) {
  midi_put(status);
  midi_put(data1);
  midi_put(data2);
}

// Every message goes out with its own status byte: the receiver's running status is never
// relied on. Records that hold no channel message are consumed without a byte.
void send_event(const Event* event) {
  switch (event->status & 0xF0) {
    case midi_note_off:
    case midi_note_on:
    case midi_key_pressure:
    case midi_control_change:
    case midi_pitch_bend:
      put_message(event->status, event->data1, event->data2);
      break;
    case midi_program_change:
    case midi_channel_pressure:
      midi_put(event->status);
      midi_put(event->data1);
      break;
    default:
      break;
  }
}

// A cursor handles the records 0..last_event of its track, and never more than the buffer holds.
// A reference without a track, or a track without records, starts finished.
void start_cursor(TrackCursor* cursor, TrackRef* ref) {
  cursor->ref = ref;
  cursor->position = nullptr;
  cursor->due = 0;
  cursor->last = 0;
  Track* track = ref->track;
  if (!track || !track->events || track->event_capacity == 0 || track->last_event == no_records) return;
  cursor->position = track->events;
  cursor->due = cursor->position->time;
  // create_track_holding never makes a buffer above track_event_count.
  uint16_t held = track->event_capacity;
  cursor->last = track->last_event < held ? track->last_event : uint16_t(held - 1);
}

void advance_cursor(TrackCursor* cursor) {
  uint16_t index = uint16_t(cursor->position - cursor->ref->track->events);
  if (index >= cursor->last) {
    cursor->position = nullptr;
    return;
  }
  ++cursor->position;
  cursor->due = cursor->position->time;
}

}  // namespace

void select_program(uint8_t channel, uint8_t program) {
  // A channel number beyond the sixteen has no cache entry and would make another status byte
  // of 0xC0 | channel: no program is selected for it.
  if (channel >= player_channel_count) return;
  if (last_program[channel] == program) return;
  midi_put(uint8_t(midi_program_change | channel));
  midi_put(program);
  last_program[channel] = program;
}

void silence_all() {
  for (uint8_t channel = 0; channel < player_channel_count; ++channel) {
    uint8_t status = uint8_t(midi_control_change + channel);
    put_message(status, controller_all_sound_off, 0);
    put_message(status, controller_all_notes_off, 0);
    put_message(status, controller_reset_all, 0);
  }
  port_out(system_control_port, uint8_t(port_in(system_control_port) & ~speaker_gate_bits));
}

int16_t play_sequence(Sequence* sequence) {
  int16_t result = 0;
  // Without cursor storage the sequence still lasts its length, in silence, so that the song
  // keeps its timing and the space bar still stops it.
  TrackCursor* cursors =
      static_cast<TrackCursor*>(heap_alloc_zeroed(player_cursor_count * sizeof(TrackCursor)));

  clock_bars = sequence->bars;
  clock_beats_per_bar = sequence->beats_per_bar;
  clock_ticks_per_beat = sequence->ticks_per_beat;

  uint16_t n = 0;
  sequence_end = 0;
  if (cursors) {
    // References beyond the storage's hundred are not played.
    for (ListNode* node = sequence->refs.next; node && n < player_cursor_count; node = node->next) {
      TrackRef* ref = static_cast<TrackRef*>(node);
      start_cursor(&cursors[n], ref);
      if (ref->track) select_program(uint8_t(ref->track->channel), uint8_t(ref->track->program));
      ++n;
    }
  }

  while (sequence_end == 0) {
    uint16_t tick_at_pass = sequence_tick;
    uint16_t handled = 0;
    for (uint16_t i = 0; i < n; ++i) {
      TrackCursor* cursor = &cursors[i];
      if (cursor->position && cursor->due <= sequence_tick && cursor->ref->mute == 0) {
        send_event(cursor->position);
        advance_cursor(cursor);
        ++handled;
      }
    }
    if (console_key_available()) {
      if (console_read_key() == player_stop_key) {
        result = play_stopped;
        silence_all();
        break;
      }
    } else if (player_idle_halt && handled == 0) {
      // Nothing can become due before the next interrupt, so the spinning loop would only
      // repeat this pass until then. A tick that came during the key query has been seen above:
      // halting now would hold its records back a whole tick. The test runs with interrupts
      // disabled and the halt enables them in the same step, so a tick that comes after the
      // test ends the halt instead of running just before it and leaving the loop asleep.
      cpu_disable_interrupts();
      if (sequence_tick == tick_at_pass && sequence_end == 0)
        cpu_enable_interrupts_and_halt();
      else
        cpu_enable_interrupts();
    }
  }

  heap_free(cursors);
  return result;
}

void play_song(SongEntry* head) {
  clock_reset();
  for (ListNode* node = head->next; node; node = node->next) {
    SongEntry* entry = static_cast<SongEntry*>(node);
    // An entry whose sequence id no sequence has is passed over.
    if (!entry->sequence) continue;
    if (play_sequence(entry->sequence) == play_stopped) break;
  }
  silence_all();
}
