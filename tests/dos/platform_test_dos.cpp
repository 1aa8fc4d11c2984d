// dostest.com: the DOS platform and its C library on DOS itself. Prints "ok NAME" or
// "FAIL NAME: what" per check and exits with the number of failures.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cpu.h"
#include "platform/dos/dos.h"
#include "platform/heap.h"
#include "platform/ports.h"
#include "platform/vectors.h"
#include "tests/dos/decimal.h"

namespace {

int failures = 0;

void say(const char* text) { dos_write_handle(1, text, uint16_t(strlen(text))); }

void say_number(uint32_t value) {
  char text[12];
  text[format_decimal(value, text)] = 0;
  say(text);
}

void check(bool ok, const char* name, const char* what, uint32_t value = 0) {
  if (ok) {
    say("ok ");
    say(name);
  } else {
    ++failures;
    say("FAIL ");
    say(name);
    say(": ");
    say(what);
    say(" ");
    say_number(value);
  }
  say("\n");
}

uint8_t pattern(uint32_t block, uint32_t i) { return uint8_t(block * 37 + i * 11 + (i >> 8)); }

void heap_blocks_lie_past_the_segment_and_hold_their_bytes() {
  constexpr int count = 8;
  constexpr uint32_t bytes = 40000;
  uint8_t* blocks[count];
  bool all = true;
  for (int b = 0; b < count; ++b) {
    blocks[b] = static_cast<uint8_t*>(heap_alloc(bytes));
    if (!blocks[b] || reinterpret_cast<uintptr_t>(blocks[b]) < 0x10000) all = false;
  }
  check(all, "heap: 320 KB in blocks past the program's 64 KiB", "a block is missing or inside the segment");
  if (!all) return;
  for (int b = 0; b < count; ++b)
    for (uint32_t i = 0; i < bytes; ++i) blocks[b][i] = pattern(uint32_t(b), i);
  uint32_t bad = 0;
  for (int b = 0; b < count; ++b)
    for (uint32_t i = 0; i < bytes; ++i)
      if (blocks[b][i] != pattern(uint32_t(b), i)) ++bad;
  check(bad == 0, "heap: every block keeps its own bytes", "bytes changed:", bad);
  for (int b = 0; b < count; ++b) heap_free(blocks[b]);

  // The same memory again, now dirty: zeroed means zeroed.
  constexpr uint32_t big = 300000;
  uint8_t* zeroed = static_cast<uint8_t*>(heap_alloc_zeroed(big));
  bad = 0;
  if (zeroed)
    for (uint32_t i = 0; i < big; ++i)
      if (zeroed[i]) ++bad;
  check(zeroed && bad == 0, "heap: a zeroed block of 300000 bytes is all zero", "nonzero bytes:", bad);
  heap_free(zeroed);
  check(heap_alloc(2000000) == nullptr, "heap: more than conventional memory holds is refused", "got a block");
}

void streams_write_read_and_seek_as_the_standard_library() {
  constexpr uint32_t bytes = 3000;  // across several buffers
  uint8_t* data = static_cast<uint8_t*>(heap_alloc(bytes));
  for (uint32_t i = 0; i < bytes; ++i) data[i] = pattern(5, i);
  FILE* out = fopen("DOSTEST.BIN", "wb");
  bool written = out && fwrite(data, 1, bytes, out) == bytes;
  check(out && fclose(out) == 0 && written, "streams: 3000 bytes written", "the write failed");

  FILE* in = fopen("DOSTEST.BIN", "rb");
  check(in != nullptr, "streams: the file opens to read", "no stream");
  if (!in) return;
  check(fgetc(in) == data[0], "streams: fgetc reads the first byte", "read", 0);
  uint8_t* copy = static_cast<uint8_t*>(heap_alloc_zeroed(1500));
  check(fread(copy, 1, 1500, in) == 1500 && memcmp(copy, data + 1, 1500) == 0,
        "streams: fread into a block past the segment", "the bytes differ");
  check(fseek(in, 100, SEEK_CUR) == 0 && fgetc(in) == data[1601], "streams: a relative seek counts the buffered bytes",
        "wrong byte after the seek");
  check(fseek(in, 2999, SEEK_SET) == 0 && fgetc(in) == data[2999] && fgetc(in) == EOF,
        "streams: the last byte, then the end of the file", "wrong end");
  check(fread(copy, 5, 2, in) == 0, "streams: fread at the end reads nothing", "read something");
  check(fseek(in, 50, SEEK_CUR) == 0 && fgetc(in) == EOF, "streams: a seek past the end reads nothing", "read something");
  check(fseek(in, -10, SEEK_END) == 0 && fread(copy, 1, 20, in) == 10 && memcmp(copy, data + 2990, 10) == 0,
        "streams: a seek from the end, and a short read", "wrong bytes");
  check(fclose(in) == 0, "streams: fclose", "failed");
  check(fopen("NOSUCH.BIN", "rb") == nullptr, "streams: a missing file does not open", "it opened");
  heap_free(copy);
  heap_free(data);
}

volatile uint16_t handler_ticks = 0;
void counting_handler() {
  handler_ticks = uint16_t(handler_ticks + 1);
  port_out(0x20, 0x20);
}

void set_timer_divisor(uint16_t divisor) {
  port_out(0x43, 0x36);
  port_out(0x40, uint8_t(divisor & 0xFF));
  port_out(0x40, uint8_t(divisor >> 8));
}

void vectors_hand_over_and_back_with_the_halt_waiting() {
  interrupt_handler system = vector_get(8);
  check(system != nullptr, "vectors: the system's timer handler is handed out", "null");
  vector_set(8, counting_handler);
  check(vector_get(8) == counting_handler, "vectors: vector 8 then holds the program's handler", "another");
  set_timer_divisor(1193);  // 1000 Hz
  // The player's idle wait: test with interrupts disabled, then enable and halt in one step.
  while (true) {
    cpu_disable_interrupts();
    if (handler_ticks >= 200) break;
    cpu_enable_interrupts_and_halt();
  }
  cpu_enable_interrupts();
  check(handler_ticks >= 200, "vectors: the handler runs on each tick and the halt wakes", "ticks", handler_ticks);
  set_timer_divisor(0);
  // 200 ticks of 1193 counts are three whole BIOS ticks, owed until vector 8 goes back.
  check(dos_bios_ticks_owed() == 3, "time of day: the ticks taken are counted", "owed", dos_bios_ticks_owed());
  vector_set(8, system);
  check(dos_bios_ticks_owed() == 0, "time of day: given back with the vector", "still owed", dos_bios_ticks_owed());
  check(vector_get(8) == system, "vectors: the system's handler is back", "another");
  uint16_t seen = handler_ticks;
  for (int i = 0; i < 3; ++i) cpu_halt();  // the system's ticks wake these
  check(handler_ticks == seen, "vectors: the program's handler no longer runs", "ran", uint32_t(handler_ticks - seen));
}

int compare_words(const void* a, const void* b) {
  return int(*static_cast<const uint16_t*>(a)) - int(*static_cast<const uint16_t*>(b));
}

void library_calls_give_their_standard_results() {
  check(pow(2.0, 10.0) == 1024.0 && pow(2.0, -3.0) == 0.125 && pow(2.0, 0.0) == 1.0, "pow: powers of 2 are exact",
        "inexact");
  double semitone = pow(2.0, 1.0 / 12.0);
  double octave = 1.0;
  for (int i = 0; i < 12; ++i) octave *= semitone;
  check(octave > 1.9999999999 && octave < 2.0000000001, "pow: twelve semitones make an octave", "off");
  check(pow(-2.0, 3.0) == -8.0 && pow(0.0, 2.0) == 0.0 && pow(10.0, 15.0) == 1e15 && pow(10.0, -1.0) == 0.1,
        "pow: whole exponents are exact, signs included", "wrong");
  // A fractional power is as exact as the x87's arithmetic: a 387 computes in 64-bit precision,
  // DOSBox's emulation in 53.
  double root = pow(9.0, 0.5) - 3.0;
  check(root > -1e-15 && root < 1e-15, "pow: a root within the last bits", "off by 1e-18 times", uint32_t((root < 0 ? -root : root) * 1e18));

  uint16_t words[500];
  uint32_t state = 12345;
  for (uint16_t& w : words) {
    state = state * 1103515245u + 12345u;
    w = uint16_t(state >> 16);
  }
  qsort(words, 500, sizeof words[0], compare_words);
  bool sorted = true;
  for (int i = 1; i < 500; ++i)
    if (words[i - 1] > words[i]) sorted = false;
  check(sorted, "qsort: 500 words in order", "out of order");

  char text[16] = "abcdefgh";
  memmove(text + 2, text, 6);
  bool up = memcmp(text, "ababcdef", 8) == 0;
  memmove(text, text + 2, 6);
  check(up && memcmp(text, "abcdefef", 8) == 0, "memmove: overlapping both ways", "wrong bytes");
  char joined[16];
  strcpy(joined, "DEMO");
  strcat(joined, ".sng");
  check(strcmp(joined, "DEMO.sng") == 0 && strlen(joined) == 8 && strcmp("a", "b") < 0, "strings: copy, join, compare",
        "wrong");
}

}  // namespace

extern "C" int dos_main() {
  heap_blocks_lie_past_the_segment_and_hold_their_bytes();
  streams_write_read_and_seek_as_the_standard_library();
  vectors_hand_over_and_back_with_the_halt_waiting();
  library_calls_give_their_standard_results();
  return failures;
}
