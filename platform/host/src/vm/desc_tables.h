// The host's IDT and GDT, and the per-process descriptor entries.
#pragma once

#include <hk/nxe.h>

#include <map>

namespace hk {

constexpr unsigned kIdtSize = 256;
constexpr unsigned kGdtSize = 8192;
// GDT entries from this index up belong to each process (0x1013 and 0x101b among them).
constexpr unsigned kGdtPerProcess = 0x200;
// A virtual machine process owns indices 1-127 of its own GDT as well (the
// guest's selectors 0x08-0x3FF at their index): in that process the kernel's
// and the user selectors are only values in frames, since ring 0 never runs
// on the CPU.
constexpr unsigned kGdtVmOwned = 128;
// The kernel code segment the gates of such a process name instead of 0x10,
// in a part of the GDT that stays the host's.
constexpr unsigned kKernelCs = 0x10, kVmGateCs = (kGdtPerProcess - 1) * 8;

// The gate of vector v as the CPU will use it; its offset is the handler token.
const nxe_desc& idt_gate(unsigned vector);
// The kernel's own GDT entry (index below kGdtPerProcess).
const nxe_desc& gdt_entry(unsigned index);
// Changes with every change of the IDT or the kernel's own GDT entries.
unsigned host_tables_version();
// A process's own GDT entries (by index) as a new process or program image has them.
void gdt_process_start(std::map<unsigned, nxe_desc>& gdt);
// The handler of the host's own gates: what Linux does with an exception of user mode.
void host_gate(nxe_regs* regbase);
// An interrupt gate of the kernel code segment calling fn.
nxe_desc kernel_gate(nxe_gate_fn fn, unsigned dpl);

}  // namespace hk
