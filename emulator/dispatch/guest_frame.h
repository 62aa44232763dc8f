// The emulator's picture of the guest taken from an event's frame, and the
// state written back into it before the guest resumes.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"
#include "startup/entry_frame.h"

// Protected mode: the segment registers whose frame selector differs from the
// shadow (all six after a resume that was not a protected-mode one) loaded
// again, CS first, then FS, GS, ES, SS, DS, the level from CS; the flags
// (the guest's own NT and IOPL 0, IF back when the resume forced it off), CR0, CR2 and
// the instruction start.
void emTakeProtectedModeGuest(const EmEntryFrame& frame);
// The guest's flags from a frame's: the IOPL 2 that the last resume gave in
// place of the guest's IOPL 0 back to 0.
uint32_t emGuestIopl(uint32_t frame_flags);
// Real mode (attr 0x93, the reserved LDT selectors as shadows) or a
// virtual-8086 task (attr 0xf3, shadows 0): the six segments by value.
void emTakeRealModeGuest(const EmEntryFrame& frame, uint8_t attr);
// The state written into the frame: CR0 and the flags; in real mode CS from
// its base, in a virtual-8086 task trap 0; in protected mode the changed
// segment registers mapped to the host (pending step 2 when SS changed with
// IF set), those whose descriptors the instruction wrote refreshed, and trap 1.
// insn may be null (no instruction ran to its end).
void emWriteBack(EmEntryFrame* frame, const DecodedInstruction* insn);
// The host selectors of the six registers into the frame's selector words.
void emShadowsToFrame(EmEntryFrame* frame);
// The frame's selector of segment register r.
uint16_t emFrameSelector(const EmEntryFrame& frame, int r);
// A real-mode guest set PE: its six segments become protected-mode aliases
// on the reserved LDT selectors (same bases, 64 KB limits), mapped to the host;
// a segment the routine loaded itself (marked remapped, as the fast switch
// into protected mode does) is mapped as loaded, and so is its level with CS.
void emRealModeToAliases();
