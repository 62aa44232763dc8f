// The expanded-memory board's page mapping: a 16 KB board page from the
// expanded-memory area of the memory image shown in a window of the guest's
// first megabyte.
#pragma once

#include <hk/types.h>

#include "core/session.h"

constexpr u32 EMS_WINDOW_BYTES = 16384;
constexpr u32 EMS_WINDOWS = 64;  // the first megabyte
constexpr u16 EMS_NO_PAGE = 0xffff;

// The board's record.
struct vems {
  u16 pagemap[EMS_WINDOWS];  // board page shown in each window, EMS_NO_PAGE none
  u16 frame_page;            // the window of page register 0
  u16 last_page;             // board pages - 1
  u32 alloc;                 // the board memory's allocation word
};
static_assert(sizeof(vems) == 136, "expanded-memory record");

// 0, EINVAL when the pages are not the session's expanded memory, ESRCH without a session.
int _V_alloc_ems(u32* slot, u32 pages);
// Board page (or EMS_NO_PAGE, the filler) into window entry: 1 mapped, 0 refused or failed.
int _V_pagemap(vm86* vm86p, vems* board, u32 entry, u16 page);
// The board's pages into the flat view again, after it was rebuilt.
int _V_ems_remap(vm86* vm86p);
