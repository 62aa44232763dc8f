#include "privilege_walk.h"

#include "descriptor_tables.h"
#include "segment_registers.h"
#include "startup/em_state.h"

namespace {

constexpr uint8_t kConformingReadableAccessed = 0x1f;  // S and the type bits

uint8_t with_dpl(uint8_t attr, uint32_t dpl) { return uint8_t((attr & 0x9f) | (dpl & 3) << 5); }

void walk(uint32_t level) {
  const uint32_t dpl = level == 3 ? 3 : 2;
  for (uint32_t index = EM_RSVD_ENTRIES; index < EM_DESCRIPTORS; ++index) {
    const uint64_t word = emTables.ldt_shadow[index];
    if (!word) continue;
    uint8_t raw[8];
    emDescriptorBytes(word, raw);
    const uint16_t selector = uint16_t(index << 3 | 4);
    SegmentCache c;
    if (!emUnpackDescriptor(raw, selector, &c)) continue;
    if (!emPresent(c) || !emBig(c) || (c.attr & EM_ATTR_TYPE) != kConformingReadableAccessed) continue;
    if (emDPL(c) == dpl) continue;
    c.attr = with_dpl(c.attr, dpl);
    c.selector = uint16_t(selector | dpl);
    if (PutDescriptor(c) != 0) continue;
    // A register on the entry takes the new RPL when the guest resumes.
    for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r)
      if ((emShadowSel[r] & 0xfffc) == selector) emRemapped[r] = true;
  }
}

}  // namespace

void emSetCPL(uint32_t level) {
  if (level == emCPL) return;
  emCPL = level;
  if (vxl_security <= 1) walk(level);
}
