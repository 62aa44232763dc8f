// The emulator's table of HLT patch points, which the protected-mode fast
// path reads to play the instruction a HLT replaced.
#pragma once

#include <hk/types.h>

#include "core/session.h"

// A bucket head of the emulator's table.
struct hlt_bucket {
  u32 first;  // user address of the first record, 0 none
  u32 reserved1, reserved2;
  u32 count;  // records in the bucket
  u32 reserved3;
};
static_assert(sizeof(hlt_bucket) == 20, "HLT bucket");

// A patch point.
struct hlt_patch {
  u32 next;      // user address of the next record, 0 ends the chain
  u32 location;  // linear address of the patched byte
  u32 depth, hits;
  u8 opcode;     // the instruction the HLT replaced
  u8 reserved[3];
};
static_assert(sizeof(hlt_patch) == 20, "HLT patch record");

constexpr u32 HLT_MAX_MASK = 0xFFF;  // 4096 buckets at most: the array stays a small part of the emulator

// 1 when [address, address + length) lies inside the emulator's image area.
int _V_in_emulator(u32 address, u32 length);
// LOAD_HLT_PATCHES: the bucket index mask (0 withdraws), the bucket array, 0.
int _V_load_hlt_patches(vm86* vm86p, u32 mask, u32 buckets, u32 insts);
