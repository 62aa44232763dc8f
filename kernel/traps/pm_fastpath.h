// The general-protection and invalid-TSS paths of protected-mode code: the
// emulator's int 0x22 and int 0x80, and the guest's frequent privileged
// instructions emulated against the session's virtual state.
#pragma once

#include <hk/types.h>

struct nxe_regs;
struct vm86;

// General protection fault with EFLAGS.VM clear and CS RPL above 0.
void _V_do_pmchecks(nxe_regs* regbase);
// IRET with NT set of protected-mode code (invalid-TSS fault).
void _V_pm_iret(nxe_regs* regbase);
// The fault goes to the dispatcher as trap 13 (or the frame's trap number);
// a result asking for the host shuts the session down.
void _V_pmdefault(nxe_regs* regbase);
void _V_lf_pmdefault(nxe_regs* regbase);
// 1 when the interrupted code is the emulator's (CS RPL 1, its code selector).
int _V_from_emulator(const vm86* vm86p, const nxe_regs* regbase);

// LAR of the selector: access rights in bits 8-23, 0 when it fails.
u32 _V_get_access(u32 selector);
// 1 for CS of RPL > 0 naming a present code segment with a valid SS.
int _V_validcsss(u32 cs, u32 ss);
// 1 for SS of RPL > 0 naming a present writable data segment.
int _V_validss(u32 ss);
