// Port I/O on the guest's behalf: the guest TSS's I/O permission bitmap in
// protected mode, the access with the host's port instructions at ring 1
// (the module's I/O monitor serves them), and the trace line of each access.
#pragma once

#include <stdint.h>

// length bytes between buffer and port (out when out is set): odd lengths
// byte by byte, even ones word by word at increasing ports. A refusal counts,
// logs its line under trace bit 0x100 and raises general protection 0.
void emAccessIO(uint16_t port, uint32_t length, bool out, void* buffer);

// Whether the guest TSS's bitmap lets length bytes at port through: only a
// 32-bit TSS has one, both bitmap bytes within the TSS's limit, every bit clear.
bool emIOBitmapAllows(uint16_t port, uint32_t length);
