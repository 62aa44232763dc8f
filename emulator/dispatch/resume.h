// The guest's flags as the resume hands them to the module. The
// protected-mode form keeps the guest's own NT (the module runs the guest
// with the real NT set, so that its IRET traps, and keeps the guest's in its
// virtual flags for the fast paths) and, while a step is pending or the coprocessor steps, with TF
// set and IF off (one instruction at a time); while a register is remapped it
// steps too, but with the guest's own IF, so that a guest running on a proxy
// selector for long (a loop of far JMPs through one) still takes its
// interrupts. The
// real and virtual-8086 form clears NT and sets TF only for the coprocessor's
// step, a virtual-8086 task's own TF and the debug step. Both give IOPL 0 as 2.
#pragma once

#include <stdint.h>

constexpr uint32_t EM_FLAG_TF = 0x100, EM_FLAG_IF = 0x200, EM_FLAG_IOPL = 0x3000, EM_FLAG_NT = 0x4000;

// held: a step is pending or the coprocessor steps; remapped: a register is.
uint32_t emPMResumeFlags(uint32_t flags, bool held, bool remapped, bool debug_step);
// fp_step: the coprocessor steps; pe: the guest runs a virtual-8086 task.
uint32_t emRealResumeFlags(uint32_t flags, bool fp_step, bool pe, bool debug_step);
// The segment registers whose host selector is not the guest's own.
int emRemappedCount();
