// The device and register names the I/O trace gives a port. The serial
// ports' first two registers read as the divisor latch while the line
// control's divisor bit, remembered from writes to offset 3, is set.
#pragma once

#include <stdint.h>

struct PortName {
  const char* device;
  const char* reg;
};

// The names of port for an access in direction out with value (the value
// of an out keeps the divisor bit up to date); empty strings for other ports.
PortName emPortName(uint16_t port, bool out, uint32_t value);
// Forgets the divisor bits.
void emPortNamesReset();
