// The memory-image layout that the session monitor registers.
#pragma once

#include <hk/types.h>

#include "core/session.h"

// MAP_MEMIMG: sixteen words written by the monitor.
struct memimg {
  u32 fd;         // memory-image file
  u32 sysfd;      // session node
  u32 dos_size;
  u32 dos_off;    // not kept
  u32 ems_size, ems_off;
  u32 ems_tail_size, ems_tail_off;  // the 16 KB after the expanded memory
  u32 vsave_size, vsave_off;
  u32 winbuf_kb, winbuf_off;        // not kept
  u32 font_size, font_off;
  u32 spare_size, spare_off;
};
static_assert(sizeof(memimg) == 64, "memory-image record");

// Copies the kept words into the session's layout.
void _V_keep_memimg(vm86* vm86p, const memimg& m);
// MAP_MEMIMG: the record at user address m.
int _V_map_memimg(vm86* vm86p, u32 m, s32* result);
