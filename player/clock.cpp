// The tick clock: programs the interval timer, owns vector 8 while hooked, and counts ticks,
// beats and bars against the sequence's length.
#include "player/clock.h"

#include "fm/fm.h"
#include "platform/ports.h"
#include "platform/state.h"

PLAYER_STATE volatile uint16_t tempo = 70;
PLAYER_STATE volatile uint16_t tempo_scale = 100;
PLAYER_STATE volatile uint16_t clock_bars = 8;
PLAYER_STATE volatile uint16_t clock_beats_per_bar = 4;
PLAYER_STATE volatile uint16_t clock_ticks_per_beat = 32;
PLAYER_STATE volatile uint16_t sequence_tick;
PLAYER_STATE volatile uint16_t tick_in_beat;
PLAYER_STATE volatile uint16_t beat_in_bar;
PLAYER_STATE volatile uint16_t bar_in_sequence;
PLAYER_STATE volatile uint16_t sequence_end;

PLAYER_STATE interrupt_handler saved_timer_vector = nullptr;
const float pit_clock = 1193180.0f;

namespace {

constexpr uint8_t timer_vector = 8;
constexpr uint16_t pit_channel0_port = 0x40;
constexpr uint16_t pit_mode_port = 0x43;
constexpr uint16_t pic_command_port = 0x20;
constexpr uint16_t pic_mask_port = 0x21;
// Channel 0 (0x36) or 2 (0xB6), low byte then high byte, mode 3 square wave, binary count.
constexpr uint8_t pit_channel0_square_wave = 0x36;
constexpr uint8_t pit_channel2_square_wave = 0xB6;
constexpr uint8_t pic_nonspecific_eoi = 0x20;
constexpr uint8_t pic_irq0_mask_bit = 0x01;
// The lowest rate whose divisor fits 16 bits (1193180 / 19 = 62798).
constexpr uint16_t lowest_exact_rate = 19;
// The timer takes a count of 0 as 65536, its slowest.
constexpr uint32_t slowest_divisor = 65536;

void write_channel0_count(uint16_t count) {
  port_out(pit_channel0_port, uint8_t(count & 0xFF));
  port_out(pit_channel0_port, uint8_t(count >> 8));
}

}  // namespace

uint32_t timer_divisor(uint16_t rate) {
  // At 0 there is no quotient, and from 1 to 18 only its low 16 bits would reach the timer
  // (18 would tick at 1589 Hz); the slowest the timer can do is the nearest rate to these.
  if (rate < lowest_exact_rate) return slowest_divisor;
  return uint32_t(static_cast<long double>(pit_clock) / rate);
}

void timer_set_rate(uint16_t rate) {
  port_out(pit_mode_port, pit_channel0_square_wave);
  write_channel0_count(uint16_t(timer_divisor(rate) & 0xFFFF));
  // Channel 2 gets its mode and no count, so it stays idle with its output high.
  port_out(pit_mode_port, pit_channel2_square_wave);
}

void timer_hook() {
  // Hooking twice would save our own handler and unhooking could never give the system's back.
  if (saved_timer_vector == nullptr) {
    saved_timer_vector = vector_get(timer_vector);
    vector_set(timer_vector, timer_interrupt);
  }
  timer_set_rate(tempo);
  port_out(pic_mask_port, uint8_t(port_in(pic_mask_port) & ~pic_irq0_mask_bit));
}

void timer_unhook() {
  // 0xFFFF, about 18.2068 Hz: the system's own rate as near as a written 0xFFFF gives it.
  port_out(pit_mode_port, pit_channel0_square_wave);
  write_channel0_count(0xFFFF);
  // Without a hook before there is no saved handler, and a null vector 8 would crash the PC.
  if (saved_timer_vector != nullptr) vector_set(timer_vector, saved_timer_vector);
  saved_timer_vector = nullptr;
}

void clock_reset() {
  bar_in_sequence = 0;
  beat_in_bar = 0;
  tick_in_beat = 0;
  sequence_tick = 0;
  sequence_end = 0;
}

void timer_interrupt() {
  sequence_tick = uint16_t(sequence_tick + 1);
  tick_in_beat = uint16_t(tick_in_beat + 1);
  if (tick_in_beat == clock_ticks_per_beat) {
    tick_in_beat = 0;
    beat_in_bar = uint16_t(beat_in_bar + 1);
    if (beat_in_bar == clock_beats_per_bar) {
      beat_in_bar = 0;
      bar_in_sequence = uint16_t(bar_in_sequence + 1);
      if (bar_in_sequence == clock_bars) {
        sequence_end = 1;
        bar_in_sequence = 0;
        sequence_tick = 0;
      }
    }
  }
  fm_tick();
  port_out(pic_command_port, pic_nonspecific_eoi);
}
