// The tick clock: the timer interrupt handler, its counters and the timer programming.
#pragma once
#include <cstdint>

extern volatile uint16_t tempo;        // ticks per second that timer_hook programs; 70 at start
extern volatile uint16_t tempo_scale;  // percent, from the song file; 100 at start
extern volatile uint16_t clock_bars;
extern volatile uint16_t clock_beats_per_bar;
extern volatile uint16_t clock_ticks_per_beat;
extern volatile uint16_t sequence_tick;
extern volatile uint16_t tick_in_beat;
extern volatile uint16_t beat_in_bar;
extern volatile uint16_t bar_in_sequence;
extern volatile uint16_t sequence_end;

void timer_set_rate(uint16_t rate);
void timer_hook();
void timer_unhook();
void clock_reset();
void timer_interrupt();
