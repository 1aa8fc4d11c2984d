// The interrupt vector table: one handler per vector number.
#pragma once
#include <cstdint>

// A hardware interrupt handler: it takes nothing and returns nothing.
typedef void (*interrupt_handler)();

interrupt_handler vector_get(uint8_t number);
void vector_set(uint8_t number, interrupt_handler handler);
