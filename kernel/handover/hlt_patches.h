// The emulator's table of HLT patch points, which the protected-mode fast
// path reads to play the instruction a HLT replaced.
#pragma once

#include <em_interface.h>  // hlt_bucket, hlt_patch: the table's layout both sides use
#include <hk/types.h>

#include "core/session.h"

constexpr u32 HLT_MAX_MASK = 0xFFF;  // 4096 buckets at most: the array stays a small part of the emulator

// 1 when [address, address + length) lies inside the emulator's image area.
int _V_in_emulator(u32 address, u32 length);
// LOAD_HLT_PATCHES: the bucket index mask (0 withdraws), the bucket array, 0.
int _V_load_hlt_patches(vm86* vm86p, u32 mask, u32 buckets, u32 insts);
