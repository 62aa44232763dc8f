// The entry frame at the top of the ring-1 stack: the entry stubs' part (the
// segment words and the eight general registers) below the kernel's part.
// For a guest event it lies at a fixed place, so every guest register has a
// fixed address; an event inside the emulator nests a frame further down.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <em_interface.h>

struct EmEntryFrame {
  uint32_t gs, fs, es, ds;  // the protected-mode entry saves them; the virtual-8086 one leaves them free
  uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  emFrame kernel;
};
static_assert(sizeof(EmEntryFrame) == 100, "entry frame of 25 words");
static_assert(EM_ENTRY_FRAME_ADDR + sizeof(EmEntryFrame) == EM_STACK_TOP, "the frame ends at the stack top");
static_assert(offsetof(EmEntryFrame, eax) == PMKF_RESUME_OFFSET, "the module resumes from the EAX word");
static_assert(EM_ENTRY_FRAME_ADDR + offsetof(EmEntryFrame, kernel.eip) == 0xBF00201C, "EIP at its fixed address");

// The frame of a guest event at its fixed address.
inline EmEntryFrame& emFixedFrame() { return *reinterpret_cast<EmEntryFrame*>(uintptr_t(EM_ENTRY_FRAME_ADDR)); }
