// Byte-wide I/O port access, as the IN and OUT instructions of the PC.
#pragma once
#include <cstdint>

void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);
