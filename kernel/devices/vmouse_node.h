// The mouse node: its minor names the mouse's interrupt line (2 to 5); each
// open claims a free entry of the table for the caller's session.
#pragma once

#include <hk/fs.h>
#include <hk/types.h>

#include "bus_mouse.h"
#include "core/session.h"

struct vmse_entry {
  u32 flags;  // DEV_OPEN, DEV_ATTACHED
  u16 irq;    // VMSE_FREE_IRQ: a free entry
  u16 spare;
  vpistruct* vpi;
  vmse* record;
  u32 spare2[3];
  vm86* session;
};
static_assert(sizeof(vmse_entry) == 32, "mouse node entry");

constexpr u16 VMSE_FREE_IRQ = 0xffff;
constexpr u32 VMSE_MINOR_BASE = 0x10;

extern vmse_entry* _V_vmse_devarray_p;
extern const file_operations vmse_fops;

int _V_vmseinit();
void _V_vmse_unload();
// Claims an entry for the caller's session; *entry its index.
int _V_vmse_open(u32 irq, u32* entry);
void _V_vmse_release_entry(u32 entry);
int _V_vmse_ioctl(u32 entry, unsigned command, unsigned long argument, s32* result);
