// The tick clock: the timer interrupt handler, its counters and the timer programming.
#pragma once
#include <cstdint>

#include "platform/vectors.h"
#include "platform/state.h"

extern PLAYER_STATE volatile uint16_t tempo;        // ticks per second that timer_hook programs; 70 at start
extern PLAYER_STATE volatile uint16_t tempo_scale;  // percent, from the song file; 100 at start
// The three limits of the sequence being played: 8 bars of 4 beats of 32 ticks at start.
extern PLAYER_STATE volatile uint16_t clock_bars;
extern PLAYER_STATE volatile uint16_t clock_beats_per_bar;
extern PLAYER_STATE volatile uint16_t clock_ticks_per_beat;
// Counters: they wrap at 65536 and are compared with the limits for equality only.
extern PLAYER_STATE volatile uint16_t sequence_tick;
extern PLAYER_STATE volatile uint16_t tick_in_beat;
extern PLAYER_STATE volatile uint16_t beat_in_bar;
extern PLAYER_STATE volatile uint16_t bar_in_sequence;
extern PLAYER_STATE volatile uint16_t sequence_end;  // 1 once the last tick of the sequence has passed

// The vector-8 handler that was installed when timer_hook ran; null while unhooked.
extern PLAYER_STATE interrupt_handler saved_timer_vector;
// The interval timer's input clock.
extern const float pit_clock;

// The divisor that timer_set_rate programs for a rate in ticks per second: pit_clock / rate for
// rates 19 and up; below 19 no 16-bit divisor exists and the timer gets its slowest, 65536
// (written as 0).
uint32_t timer_divisor(uint16_t rate);

void timer_set_rate(uint16_t rate);
void timer_hook();
void timer_unhook();
void clock_reset();
void timer_interrupt();
