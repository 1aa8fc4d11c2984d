// The processor's interrupt flag and its halt instruction.
#pragma once

void cpu_disable_interrupts();  // CLI
void cpu_enable_interrupts();   // STI
void cpu_halt();                // HLT: wait for the next interrupt
