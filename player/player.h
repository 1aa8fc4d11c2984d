// The sequence and song player: walks the song list and sends each track's events through the
// MIDI interpreter at their ticks, until the song ends or the space bar stops it.
#pragma once
#include <cstdint>

#include "song/song.h"
#include "platform/state.h"

constexpr uint16_t player_cursor_count = 100;  // track references a sequence plays
constexpr uint8_t player_channel_count = 16;
constexpr uint8_t player_no_program = 0xFF;    // in last_program: nothing selected yet
constexpr uint8_t player_stop_key = 32;        // the space bar
constexpr int16_t play_stopped = -1;           // play_sequence: the space bar stopped it

// The play state of one track reference during one play_sequence.
struct TrackCursor {
  TrackRef* ref;
  Event* position;  // the track's next record; null once the cursor is finished
  uint16_t due;     // the time of the record at position
  uint16_t last;    // index of the last record this cursor handles
};

// The program select_program last sent on each channel; never reset during a run.
extern PLAYER_STATE uint8_t last_program[player_channel_count];

// 1: after a pass that handled no record, found no key and saw the clock stand still, the
// player halts the processor until the next interrupt. 0: it spins, querying the keyboard
// pass after pass. Both send the same bytes at the same ticks; tests compare the two.
extern PLAYER_STATE uint8_t player_idle_halt;

void play_song(SongEntry* head);
// 0 when the sequence ran to its end, play_stopped when the space bar stopped it.
int16_t play_sequence(Sequence* sequence);
void select_program(uint8_t channel, uint8_t program);
void silence_all();
