// LLDT and the way out of protected mode. The first 18 entries of the
// guest's LDT (selectors 0x00-0x8f) are the emulator's own (EMU_RSVD): LLDT
// fills them, with the host's own entries stashed there from access level 1,
// puts the host LDT alias at entry 14 and, at level 2, makes the guest's LDT
// the host's.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"
#include "descriptors/descriptor_tables.h"

// What LLDT keeps between loads.
struct LldtState {
  bool reserved_set_up;  // the reserved entries filled for the LDT at reserved_base
  uint32_t reserved_base;
  bool host_entries_read;  // the host's own entries 0-17, read once
  uint8_t host_entries[EM_RSVD_ENTRIES][8];
  uint32_t last_base, last_limit;  // of the last LDT loaded
};
extern LldtState emLldt;

int emLLDT(DecodedInstruction* insn);
// A loaded TSS I/O bitmap unloaded, the host LDT given back, the reserved
// entries to be set up again at the next LLDT.
void emLeavePM();
