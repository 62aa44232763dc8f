// The HLT patch points: the addresses where the patcher put a HLT over a
// PUSHF, POPF or NOP, with the instruction it replaced, in 128 buckets chosen
// by the address's low seven bits. The kernel module's fast path reads the
// same table (the layout of hlt_bucket and hlt_patch is shared with it), so
// it can play the instruction without entering the emulator.
#pragma once

#include <stdint.h>

#include <em_interface.h>

constexpr uint32_t HLT_BUCKET_MASK = 0x7F;
constexpr uint32_t HLT_BUCKETS = HLT_BUCKET_MASK + 1;
constexpr uint32_t MAX_PATCH = 1200;
enum : uint8_t { HLT_OP_PUSHF = 0x9C, HLT_OP_POPF = 0x9D, HLT_OP_HLT = 0xF4 };

struct HltTable {
  uint32_t hlt_hsmask;
  hlt_bucket buckets[HLT_BUCKETS];
  hlt_patch pool[MAX_PATCH];
  uint32_t free_first;  // the free chain through the pool's next words
  uint32_t free_count;
  uint32_t num_patches;  // points ever registered (a removal does not lower it)
  uint32_t last_found;   // the entry of the last lookup, 0xFFFFFFFF after a miss
};

// The emulator's table; the module is handed the address of its buckets.
extern HltTable* emHltTable;

void HltInit();
// The new entry, or null (with its line) when the pool is used up.
hlt_patch* HltAddPatch(uint32_t location, uint8_t instruction);
// The replaced instruction at location, 0 when it is no patch point; a hit
// counts its depth and moves the entry to the front of its bucket.
uint8_t HltLookup(uint32_t location);
// The replaced instruction at location, 0 when it is no patch point; nothing
// counted or moved (the disassembler's look).
uint8_t HltPeek(uint32_t location);
void HltRemovePatch(uint32_t location);
uint32_t HltNumPatches();
void HltDumpBuckets();
