// The patch-list interpreter. Every byte it compares, captures, writes, shows
// or registers is reached through the checked linear access at its guest
// address (page checks at level 0 while paging is on, nothing at or above the
// memory image); a list meant for one segment is bounded by the segment's
// length. An address that fails fails the check, so the list is not written.
#pragma once

#include <stdint.h>

#include "patch_record.h"

enum PatchOperation : uint32_t { PATCH_CHECK = 0, PATCH_APPLY = 1, PATCH_REGISTER_HLT = 2 };

// No bound beyond the checked access itself.
constexpr uint64_t PATCH_UNBOUNDED = uint64_t(1) << 32;

// Runs operation over the list: each ordinary record at running base + list
// base + extra offset + its offset, which must lie below window (counted from
// the list base). With level_check set, operation 1 honours the range byte
// against the LDT access level. 0, or -1 for a mismatch, a directive error, an
// unknown operation, an address that fails or no list at all (count 0).
int PatchProcess(const PatchRecord* list, uint32_t count, uint32_t list_base, uint32_t extra_offset,
                 int level_check, uint32_t operation, uint64_t window = PATCH_UNBOUNDED);

// The check; unless check_only is set or it failed, the writes: a list is
// written whole or not at all.
int PatchCheckAndApply(const PatchRecord* list, uint32_t count, uint32_t list_base, uint32_t extra_offset,
                       int level_check, int check_only, uint64_t window = PATCH_UNBOUNDED);

// The alternatives in order until one is checked and applied: its index, or
// -1 when none passes (or there is no array).
int PatchFirstAlternative(const PatchAlternative* alternatives, uint32_t list_base, int level_check,
                          uint64_t window = PATCH_UNBOUNDED);
