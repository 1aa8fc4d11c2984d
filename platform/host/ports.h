// The port services on the installed virtual PC, inline in every caller.
#pragma once
#include <cstdint>

#include "platform/host/machine.h"

inline void port_out(uint16_t port, uint8_t value) { host::installed_machine()->out(port, value); }
inline uint8_t port_in(uint16_t port) { return host::installed_machine()->in(port); }
