// The processor's interrupt flag and its halt instruction.
#pragma once

void cpu_disable_interrupts();  // CLI
void cpu_enable_interrupts();   // STI
void cpu_halt();                // HLT: wait for the next interrupt
// STI then HLT as one step: an interrupt that is already waiting ends the halt at once instead
// of running in between and leaving the processor asleep until the next one. An idle loop tests
// with interrupts disabled and then calls this.
void cpu_enable_interrupts_and_halt();
