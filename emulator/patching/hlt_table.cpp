/*
 * Keeps the patch points in a fixed pool whose entries sit either on the free chain or in one hash
 * bucket, linked by 32-bit addresses with 0 as the end. HltInit must run first: until then the
 * zeroed table has no free entry and HltAddPatch returns null. Adding and removing move entries
 * between the chains, and HltLookup reorders a bucket so that busy addresses are found sooner.
 */
#include "hlt_table.h"

#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/format.h"

namespace {

HltTable storage;

hlt_patch* entry(uint32_t address) { return reinterpret_cast<hlt_patch*>(uintptr_t(address)); }
uint32_t address_of(const void* p) { return uint32_t(uintptr_t(p)); }
// Location 0x12345 goes to bucket 0x45, that is 69.
hlt_bucket& bucket_of(uint32_t location) { return emHltTable->buckets[location & emHltTable->hlt_hsmask]; }

const char* instruction_name(uint8_t op) {
  switch (op) {
    case HLT_OP_PUSHF: return "PUSHF  ";
    case HLT_OP_POPF: return "POPF   ";
    case HLT_OP_HLT: return "HLT    ";
    default: return "UNKNOWN";
  }
}

}  // namespace

HltTable* emHltTable = &storage;

void HltInit() {
  HltTable& t = *emHltTable;
  t.hlt_hsmask = HLT_BUCKET_MASK;
  for (hlt_bucket& b : t.buckets) b = hlt_bucket{};
  for (uint32_t i = 0; i < MAX_PATCH; ++i)
    t.pool[i] = hlt_patch{i + 1 < MAX_PATCH ? address_of(&t.pool[i + 1]) : 0, 0, 0, 0, 0, {}};
  t.free_first = address_of(&t.pool[0]);
  t.free_count = MAX_PATCH;
  t.num_patches = 0;
  t.last_found = 0;
}

hlt_patch* HltAddPatch(uint32_t location, uint8_t instruction) {
  HltTable& t = *emHltTable;
  if (kTraceBuild)
    emLog("HltAddPatch: location=0x%x type=0x%x hlt_hsmask=0x%x buck=0x%x\n", location, instruction,
          t.hlt_hsmask, location & HLT_BUCKET_MASK);
  if (!t.free_first) {
    if (kTraceBuild) emLog("HltAddPatch: OUT OF PATCHES: MAX_PATCH %d\n", int(MAX_PATCH));
    return nullptr;
  }
  hlt_patch* e = entry(t.free_first);
  t.free_first = e->next;
  --t.free_count;
  ++t.num_patches;
  // The new entry goes to the front without a search for the same location, so a second one would
  // hide the first.
  hlt_bucket& b = bucket_of(location);
  *e = hlt_patch{b.first, location, 0, 0, instruction, {}};
  b.first = address_of(e);
  ++b.count;
  return e;
}

uint8_t HltLookup(uint32_t location) {
  HltTable& t = *emHltTable;
  hlt_bucket& b = bucket_of(location);
  uint32_t depth = 0;
  // link points to the word that leads to the entry, so the first and later entries are unlinked
  // by the same write.
  for (uint32_t* link = &b.first; *link; link = &entry(*link)->next) {
    hlt_patch* e = entry(*link);
    ++depth;
    if (e->location != location) continue;
    // Adds the entry's position, counted from 1: hits at positions 3 and 1 give depth 4 over 2
    // hits, an average of 2 in the dump.
    e->depth += depth;
    ++e->hits;
    *link = e->next;
    // Read after the unlinking, so this is also right when the entry was already first.
    e->next = b.first;
    b.first = address_of(e);
    t.last_found = address_of(e);
    return e->opcode;
  }
  t.last_found = 0xFFFFFFFF;
  return 0;
}

uint8_t HltPeek(uint32_t location) {
  for (uint32_t at = bucket_of(location).first; at; at = entry(at)->next)
    if (entry(at)->location == location) return entry(at)->opcode;
  return 0;
}

void HltRemovePatch(uint32_t location) {
  HltTable& t = *emHltTable;
  hlt_bucket& b = bucket_of(location);
  for (uint32_t* link = &b.first; *link; link = &entry(*link)->next) {
    hlt_patch* e = entry(*link);
    // A location that is not in the bucket leaves the table unchanged.
    if (e->location != location) continue;
    *link = e->next;
    --b.count;
    // The entry goes to the head of the free chain and is the next one HltAddPatch hands out.
    e->next = t.free_first;
    t.free_first = address_of(e);
    ++t.free_count;
    return;
  }
}

uint32_t HltNumPatches() { return emHltTable->num_patches; }

void HltDumpBuckets() {
  if (!kTraceBuild) return;
  for (uint32_t i = 0; i < HLT_BUCKETS; ++i) {
    const hlt_bucket& b = emHltTable->buckets[i];
    emLog("HltBuck %d count %d\n", int(i), int(b.count));
    for (uint32_t at = b.first; at; at = entry(at)->next) {
      const hlt_patch& e = *entry(at);
      // The location as a bare address until guest symbols can name it.
      char where[12];
      emrt::format(where, sizeof where, "%x", e.location);
      emLog("call=%6d tot=%6d ave=%6d buck=%3d ins=%s Addr=%s\n", int(e.hits), int(e.depth),
            e.hits ? int(e.depth / e.hits) : 0, int(i), instruction_name(e.opcode), where);
    }
  }
}
