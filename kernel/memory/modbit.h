// Modified-page tracking: writes to up to two ranges of guest memory per
// session (the low display window in v_lowmod, the Windows display memory in
// v_winmod) are seen one page at a time.
#pragma once

#include <hk/types.h>

#include "core/session.h"

constexpr u32 MODBIT_MAX_PAGES = 32;  // what the written word describes

struct modbit_rec {
  u32 start;    // guest linear address
  u32 length;   // bytes
  u32 written;  // bit n: page n written since the last reset
};
static_assert(sizeof(modbit_rec) == 12, "tracked range");

enum : int { MODBIT_LOWMOD = 0, MODBIT_WINMOD = 1 };

// In the calling process's session. track answers null when both slots are
// in use or the range is empty or longer than 32 pages.
modbit_rec* nxe_modbit_track(u32 start, u32 length);
void nxe_modbit_cancel(modbit_rec* record, u32 start, u32 length);
void nxe_modbit_check(modbit_rec* record, u32 start, u32 length, u32* mask, int reset);

// The same for a session and, for tracking, a given slot.
modbit_rec* _V_modbit_track_in(vm86* vm86p, int slot, u32 start, u32 length);
void _V_modbit_cancel_in(vm86* vm86p, modbit_rec* record, u32 start, u32 length);
void _V_modbit_check_in(vm86* vm86p, modbit_rec* record, u32 start, u32 length, u32* mask, int reset);
// A write at address: from a write fault (mapping 0) or a writable mapping (1).
void _V_modbit_write_fault(vm86* vm86p, u32 address, int mapping);
modbit_rec* _V_find_modbit_range(vm86* vm86p, u32 address);
// Protection 1 read-only, 3 read-write, on the flat view or the guest's contexts.
int _V_protect(vm86* vm86p, u32 start, u32 length, int protection);
