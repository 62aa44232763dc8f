/*
 * Interprets patch lists against guest memory. PatchProcess walks a list once for one operation:
 * directive keeps the running base and the version block between records, while locate, read_byte
 * and write_byte turn the remaining records into guest accesses. PatchCheckAndApply makes two such
 * walks, so that the first has passed the whole list before the second writes, and
 * PatchFirstAlternative repeats this over several lists. The walk's state is local to a call; what
 * outlasts it are guest bytes, registered HLT points and W95VddSSMCallOff.
 */
#include "patch_process.h"

#include "hlt_table.h"
#include "windows_version.h"
#include "exceptions/recovery.h"
#include "memory/linear_access.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "trace/symbols.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint16_t kFlatCode = 0x28;  // the selector the system's flat code symbols are kept under
constexpr uint32_t kDumpBefore = 16, kDumpBytes = 32;
constexpr uint8_t kNop = 0x90;

// With paging off the checked access reads all ones beyond guest memory and
// drops writes there: such an address holds no code to patch.
bool beyond_memory(uint32_t address) {
  // With paging on the page tables decide, so a linear address above emGuestMemorySize may still
  // be mapped and is left to the probe.
  const bool paging = (emCR0 & EM_CR0_PE) && (emCR0 & EM_CR0_PG);
  return !paging && address >= emGuestMemorySize;
}

// The guest byte at linear address through the checked access; false when
// the access fails (nothing raised into the guest).
bool read_byte(uint32_t address, uint8_t* byte) {
  if (beyond_memory(address)) return false;
  // The probe takes a plain function and one pointer, so the capturing lambda travels as that
  // pointer and is cast back to its own type.
  auto body = [&] { emLinearAccess(address, 1, 0, false, byte); };
  return emProbe([](void* p) { (*static_cast<decltype(body)*>(p))(); }, &body);
}

// Has no beyond_memory test of its own: a dropped write would look like success. PatchProcess
// reads the same address first, which rules that out.
bool write_byte(uint32_t address, uint8_t byte) {
  auto body = [&] { emLinearAccess(address, 1, 0, true, &byte); };
  return emProbe([](void* p) { (*static_cast<decltype(body)*>(p))(); }, &body);
}

// Where a record lies: its linear address, false when it leaves the window
// or the 32-bit address space.
bool locate(uint32_t list_base, uint32_t relative_high, uint32_t record_offset, uint32_t running, uint64_t window,
            uint32_t* address, uint64_t* relative) {
  *relative = uint64_t(running) + relative_high + record_offset;
  // The sum is taken in 64 bits so that it cannot wrap back into the window: a running base of 1
  // with offset 0xFFFFFFFF gives 0x100000000, not 0.
  if (*relative >= window) return false;
  const uint64_t linear = uint64_t(list_base) + *relative;
  if (linear >> 32) return false;
  *address = uint32_t(linear);
  return true;
}

// Shows up to 32 bytes, from 16 before the mismatch to 15 after it; bytes that cannot be read are
// left out.
void log_mismatch(uint32_t list_base, uint64_t relative, uint64_t window) {
  emLog("Patch Mismatch.  Current values: \n");
  for (uint32_t i = 0; i < kDumpBytes; ++i) {
    // Inside a segment's window only; otherwise anywhere in the address space.
    const int64_t at = int64_t(relative) - kDumpBefore + i, linear = int64_t(list_base) + at;
    // The position is signed because it can precede the list base: a mismatch at 4 starts the dump
    // at -12, and a bounded window skips those twelve.
    if (window != PATCH_UNBOUNDED && (at < 0 || uint64_t(at) >= window)) continue;
    if (linear < 0 || linear >> 32) continue;
    const uint32_t address = uint32_t(linear);
    uint8_t byte;
    if (read_byte(address, &byte)) emLog("  location %x: %x\n", address, byte);
  }
}

void log_check(uint32_t address, uint32_t shown_offset, const PatchRecord& r, uint8_t current) {
  if (const char* symbol = emSymbolLookup(kFlatCode, address)) emLog("PatchChk: %x %s: ", address, symbol);
  else emLog("PatchChk: vaddr %x: ", address);
  emLog("offset %x from %x to %x, cur val %x\n", shown_offset, r.old_byte, r.new_byte, current);
}

// Puts the byte into one quarter of W95VddSSMCallOff, number 1 being the lowest: 0x11223344 with
// number 2 and byte 0xAB becomes 0x1122AB44. Other numbers capture nothing.
void capture(uint32_t number, uint8_t byte) {
  if (number < 1 || number > 4) return;
  const uint32_t shift = (number - 1) * 8;
  W95VddSSMCallOff = (W95VddSSMCallOff & ~(0xffu << shift)) | uint32_t(byte) << shift;
  if (number == 4 && kTraceBuild) emLog("PatchProcess: W95VddSSMCallOff %x\n", W95VddSSMCallOff);
}

// Both ends are inclusive: 0x09 admits levels 1 and 2, and 0 admits level 0 only.
bool level_allows(uint8_t range) {
  const uint32_t lowest = range & 3, highest = (range >> 2) & 3;
  return vxl_security >= lowest && vxl_security <= highest;
}

// A directive record: the running base or the block; false (with its line) on an error.
bool directive(const PatchRecord& r, uint32_t* running, bool* in_block, uint8_t* block_mask) {
  switch (r.old_byte) {
    case PATCH_SET_BASE:
      // The new base replaces the running one instead of adding to it; without a common version
      // bit the earlier base stays in force.
      if (r.new_byte & W9xDetectedVer) *running = r.offset;
      return true;
    case PATCH_START_DEF:
      if (*in_block) {
        if (kTraceBuild) emLog("PatchProcess: nested ifdefs not allowed\n");
        return false;
      }
      *in_block = true;
      *block_mask = r.new_byte;
      return true;
    case PATCH_END_DEF:
      if (!*in_block) {
        if (kTraceBuild) emLog("PatchProcess: missing START_DEF\n");
        return false;
      }
      // The end must repeat the mask of its start, which catches lists whose blocks are wrongly
      // paired.
      if (r.new_byte != *block_mask) {
        if (kTraceBuild) emLog("PatchProcess: mismatched START_DEF/END_DEF\n");
        return false;
      }
      *in_block = false;
      return true;
    default:
      if (kTraceBuild) emLog("PatchProcess: unknown directive type %d\n", r.old_byte);
      return false;
  }
}

}  // namespace

int PatchProcess(const PatchRecord* list, uint32_t count, uint32_t list_base, uint32_t extra_offset,
                 int level_check, uint32_t operation, uint64_t window) {
  if (!list || count == 0) return -1;
  uint32_t running = 0;
  bool in_block = false;
  uint8_t block_mask = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PatchRecord& r = list[i];
    // Directives come before the skip test, otherwise the end of a block for another version would
    // never be seen. PATCH_OFF does not disable them either.
    if (r.flags & PATCH_DIRECTIVE) {
      if (!directive(r, &running, &in_block, &block_mask)) return -1;
      continue;
    }
    if ((r.flags & PATCH_OFF) || (in_block && !(block_mask & W9xDetectedVer))) continue;
    if (operation > PATCH_REGISTER_HLT) {
      if (kTraceBuild) emLog("PatchProcess: unknown patching operation\n");
      return -1;
    }
    uint32_t address;
    uint64_t relative;
    if (!locate(list_base, extra_offset, r.offset, running, window, &address, &relative)) {
      if (kTraceBuild) emLog("PatchProcess: offset %x lies outside the patched range\n", extra_offset + r.offset);
      return -1;
    }
    uint8_t current;
    // Read for every operation, so applying and registering also fail on an address that cannot be
    // reached.
    if (!read_byte(address, &current)) {
      if (kTraceBuild) emLog("PatchProcess: address %x cannot be reached\n", address);
      return -1;
    }
    if (operation == PATCH_CHECK) {
      if (emTraced(EM_TRACE_VERBOSE)) log_check(address, extra_offset + r.offset, r, current);
      if (r.flags & PATCH_NO_COMPARE) {
        capture(emPatchCapture(r), current);
      } else if (current != r.old_byte && current != r.new_byte) {
        if (kTraceBuild) log_mismatch(list_base, relative, window);
        return -1;
      }
    } else if (operation == PATCH_APPLY) {
      // Skipped, not failed: the record was still compared in the check, and the rest of the list
      // is written.
      if (level_check && !level_allows(r.range)) continue;
      if (!write_byte(address, r.new_byte)) return -1;
    } else if (!HltAddPatch(address, r.old_byte == kNop ? uint8_t(HLT_OP_HLT) : r.old_byte)) {
      emLog("PatchProcess: Out of hlt patch array mem\n");
      emExit(2);
    }
  }
  return 0;
}

int PatchCheckAndApply(const PatchRecord* list, uint32_t count, uint32_t list_base, uint32_t extra_offset,
                       int level_check, int check_only, uint64_t window) {
  if (PatchProcess(list, count, list_base, extra_offset, level_check, PATCH_CHECK, window) != 0) return -1;
  if (check_only) return 0;
  return PatchProcess(list, count, list_base, extra_offset, level_check, PATCH_APPLY, window);
}

int PatchFirstAlternative(const PatchAlternative* alternatives, uint32_t list_base, int level_check, uint64_t window) {
  if (!alternatives) return -1;
  // List 0 ends the array, not count 0: an entry with a list but no records fails its check and
  // the next one is tried.
  for (int i = 0; alternatives[i].list; ++i)
    if (PatchCheckAndApply(emTableList(alternatives[i].list), alternatives[i].count, list_base, 0, level_check, 0,
                           window) == 0)
      return i;
  return -1;
}
