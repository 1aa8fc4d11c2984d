// The interrupt vector table: one handler per vector number.
#pragma once
#include <cstdint>

// A hardware interrupt handler: it takes nothing and returns nothing. It is an ordinary function:
// the platform enters it from the interrupt (on DOS through an entry that saves the registers,
// addresses the program's data and switches to its own stack) and returns from the interrupt.
typedef void (*interrupt_handler)();

interrupt_handler vector_get(uint8_t number);
void vector_set(uint8_t number, interrupt_handler handler);
