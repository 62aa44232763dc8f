/*
 * Loads the guest's segment registers with the privilege checks of protected mode. The descriptor
 * is read into a local cache, checked, marked accessed and only then copied to emSegs, with
 * emRemapped set for the register. A check that fails raises the guest's exception before the
 * copy, so the register keeps its old contents. Stack segments go through emCheckSS and
 * protected-mode code segments through emLoadCS.
 */
#include "segment_load.h"

#include "descriptors/descriptor_types.h"
#include "descriptors/guest_tables.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "stack.h"
#include "startup/em_state.h"

namespace {

constexpr uint8_t kTypeBits = 0x1e, kWritableData = 0x12, kWritableDown = 0x16, kConformingReadable = 0x1e;
constexpr uint8_t kCodeKind = 0x1c, kCode = 0x18, kConforming = 0x1c;  // S, code and conforming bits
// Leaves out the conforming bit, so one comparison with kCode finds both kinds of execute-only
// code.
constexpr uint8_t kExecuteOnlyMask = 0x1a;                            // S, code and readable bits
constexpr uint8_t kAccessed = 0x01;

// Drops the RPL but keeps the table bit: selector 0x2b gives 0x28.
uint32_t error_of(uint16_t selector) { return selector & 0xfffc; }

// Sets the bit in the guest's descriptor and in the copy, so that the two agree.
void mark_accessed(SegmentCache* c) {
  if (c->attr & kAccessed) return;
  emSetAccessedBit(c->selector);
  c->attr |= kAccessed;
}

}  // namespace

// A null selector is refused here with error 0, unlike in the data registers. A missing segment
// raises a stack fault instead of the caller's vector.
void emCheckSS(uint16_t selector, uint32_t cpl, uint32_t vector, SegmentCache* cache) {
  if ((selector & 0xfffc) == 0) emRaiseException(vector, 0);
  emReadSelector(selector, vector, cache);
  const uint8_t type = cache->attr & kTypeBits;
  // Level 0 runs at host level 2: its selectors read back with RPL 2.
  uint32_t rpl = selector & 3;
  // At level 0, selector 0x12 therefore counts as RPL 0 and can pass the comparison below.
  if (cpl == 0 && rpl == 2) rpl = 0;
  if (rpl != cpl || emDPL(*cache) != cpl || (type != kWritableData && type != kWritableDown))
    emRaiseException(vector, error_of(selector));
  if (!emPresent(*cache)) emRaiseException(EM_STACK_FAULT, error_of(selector));
}

uint32_t emLoadSR(int segreg, uint16_t selector, uint32_t vector) {
  SegmentCache& reg = emSegs[segreg];
  // Outside protected mode no descriptor is read: the cache is built from the selector, for CS
  // too.
  if (!emInProtectedMode()) {
    emSetRealModeSegment(&reg, selector, emInV86Task() ? EM_ATTR_V86 : EM_ATTR_REAL_MODE);
    emRemapped[segreg] = true;
    return reg.highest;
  }
  // In protected mode CS has to go through emLoadCS with a descriptor already read.
  if (segreg == EM_CS) emRaiseException(vector, 0);
  SegmentCache c{};
  if (segreg == EM_SS) {
    emCheckSS(selector, emCPL, vector, &c);
  } else if ((selector & 0xfffc) == 0) {
    // A null selector loads without an exception. The zeroed cache has type 0, which
    // emSegmentAccess refuses on use.
    reg = SegmentCache{};
    emRemapped[segreg] = true;
    return 0;
  } else {
    emReadSelector(selector, vector, &c);
    // Refuses system descriptors, which lack S, and code that can't be read.
    if (!(c.attr & EM_ATTR_S) || (c.attr & kExecuteOnlyMask) == kCode) emRaiseException(vector, error_of(selector));
    // Conforming readable code skips the privilege test. For the others DPL must be at least both
    // CPL and RPL: at CPL 3 a segment of DPL 0 is refused.
    if ((c.attr & kTypeBits) != kConformingReadable) {
      uint32_t rpl = selector & 3;
      if (emCPL == 0 && rpl == 2) rpl = 0;
      if (emDPL(c) < emCPL || emDPL(c) < rpl) {
        if (kTraceBuild)
          emLog("emLoadSR: sel.BF.stRPL=%x, emCPL=%x, sr.Attr.DPL=%x, testRPL=%x\n", selector & 3u, emCPL,
                uint32_t(emDPL(c)), rpl);
        emRaiseException(vector, error_of(selector));
      }
    }
    // Presence comes last, so a segment the guest may not use reports the caller's vector even
    // when it is absent.
    if (!emPresent(c)) emRaiseException(EM_SEGMENT_NOT_PRESENT, error_of(selector));
  }
  mark_accessed(&c);
  reg = c;
  emRemapped[segreg] = true;
  return c.highest;
}

void emCheckCS(const SegmentCache& descriptor, uint32_t cpl, uint32_t vector) {
  // The guest's levels 1 and 2 share host level 2 with level 0.
  uint32_t dpl = emDPL(descriptor);
  if (dpl == 1 || dpl == 2) dpl = 0;
  uint32_t rpl = descriptor.selector & 3;
  if (rpl == 2) rpl = 0;
  const uint8_t kind = descriptor.attr & kCodeKind;
  // Conforming code may be more privileged than the caller; other code must match its level
  // exactly, with an RPL no higher than the DPL. With CPL 0, a DPL of 1 has been folded to 0 and
  // passes.
  const bool allowed = kind == kConforming ? dpl <= cpl : kind == kCode && dpl == cpl && dpl >= rpl;
  if (!allowed) emRaiseException(vector, error_of(descriptor.selector));
  if (!emPresent(descriptor)) emRaiseException(EM_SEGMENT_NOT_PRESENT, error_of(descriptor.selector));
}

void emLoadCS(const SegmentCache& descriptor, uint32_t vector) {
  emCheckCS(descriptor, emCPL, vector);
  // Works on a copy, as the caller's descriptor is const and the accessed bit has to be set.
  SegmentCache c = descriptor;
  mark_accessed(&c);
  emSegs[EM_CS] = c;
  emRemapped[EM_CS] = true;
}
