// Port I/O as the IN and OUT instructions, for the player as it plays.
#include "platform/dos/dos.h"
#include "platform/ports.h"

void port_out(uint16_t port, uint8_t value) { dos_out(port, value); }
uint8_t port_in(uint16_t port) { return dos_in(port); }

void dos_interrupt_entered(uint8_t) {}
int dos_ports_start(int, char**) { return 0; }
int dos_ports_finish(int, char**, int status) { return status; }
