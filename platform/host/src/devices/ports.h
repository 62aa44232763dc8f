// The host's port bus: handlers of port ranges that the host kernel's own
// hardware registers. A port without one reads all ones and drops writes.
// Module code (inb, outb, ...) and the CPUs of virtual-machine processes (a
// port their I/O bitmap opens) reach the same handlers.
#pragma once

#include <cstdint>

namespace hk {

typedef uint32_t (*PortRead)(void* ctx, uint16_t port, unsigned size);
typedef void (*PortWrite)(void* ctx, uint16_t port, unsigned size, uint32_t value);

// False when the range is empty or overlaps a registered one.
bool ports_register(uint16_t first, uint16_t last, PortRead read, PortWrite write, void* ctx);
// Any thread; size 1, 2 or 4 bytes.
uint32_t ports_in(uint16_t port, unsigned size);
void ports_out(uint16_t port, unsigned size, uint32_t value);

}  // namespace hk
