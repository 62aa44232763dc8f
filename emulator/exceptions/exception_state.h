// What the delivery of guest exceptions shares with the decoder and the
// trace: the instruction being handled, the IRET in progress, the count of
// I/O and privilege refusals.
#pragma once

#include <stdint.h>

// The offset of the first byte of the instruction being handled (set by the
// dispatcher after decoding): faults are reported with EIP there.
extern uint32_t emInstructionStart;
// Set while IRET is emulated.
extern bool emInIret;
// I/O and INT privilege refusals not yet matched by their general protection.
extern uint32_t emRefusalCount;
