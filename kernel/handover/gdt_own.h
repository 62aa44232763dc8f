// The GDT entries a virtual machine process placed at the guest's selectors
// (SET_GDT_DSCR): what the processor holds at those indices instead of the
// host's own entries, for the fast paths that must not give the guest a
// selector the host lacks.
#pragma once

#include <hk/nxe.h>
#include <hk/types.h>

#include "core/session.h"

constexpr u32 GDT_OWN_ENTRIES = 128;  // the guest's selectors 0x08-0x3FF, placed at their index

struct vm_gdtown {
  u32 placed[GDT_OWN_ENTRIES / 32];  // bit i: entry[i] holds what the process placed at index i
  nxe_desc entry[GDT_OWN_ENTRIES];
};
static_assert(sizeof(vm_gdtown) == 1040, "placed GDT entries");

// Before the process places an entry: its record, allocated at the first
// one; 0 or ENOMEM.
int _V_gdt_own_ready(vm86* vm86p);
// The process placed desc (empty or not) at the selector of its GDT.
void _V_gdt_own_entry(vm86* vm86p, u32 selector, const nxe_desc& desc);
// The entry the process placed at the selector: true with *desc, false when
// it placed none there (the host's own entry holds).
bool _V_gdt_placed(const vm86* vm86p, u32 selector, nxe_desc* desc);
