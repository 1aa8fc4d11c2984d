// Byte-wide I/O port access, as the IN and OUT instructions of the PC.
#pragma once
#include <cstdint>

#ifdef ORBELLE_HOST_PORTS
// The virtual PC's bus answers inline: the FM driver makes dozens of accesses per register write.
#include "platform/host/ports.h"
#else
void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);
#endif
