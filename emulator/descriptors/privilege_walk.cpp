#include "privilege_walk.h"

#include "descriptor_tables.h"
#include "segment_registers.h"
#include "startup/em_state.h"

namespace {

uint8_t with_dpl(uint8_t attr, uint32_t dpl) { return uint8_t((attr & 0x9f) | (dpl & 3) << 5); }

void put_for(uint32_t index, uint32_t dpl) {
  uint8_t raw[8];
  emDescriptorBytes(emTables.ldt_shadow[index], raw);
  const uint16_t selector = uint16_t(index << 3 | 4);
  SegmentCache c;
  if (!emUnpackDescriptor(raw, selector, &c) || emDPL(c) == dpl) return;
  c.attr = with_dpl(c.attr, dpl);
  c.selector = uint16_t(selector | dpl);
  if (PutDescriptor(c) != 0) return;
  // A register on the entry takes the new RPL when the guest resumes.
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r)
    if ((emShadowSel[r] & 0xfffc) == selector) emRemapped[r] = true;
}

// Over the entries the tables mark as 32-bit conforming code only: the walk
// runs at every change of level.
void walk(uint32_t level) {
  const uint32_t dpl = level == 3 ? 3 : 2;
  for (uint32_t w = EM_RSVD_ENTRIES / 32; w < EM_DESCRIPTORS / 32; ++w)
    for (uint32_t bits = emTables.ldt_conforming32[w]; bits; bits &= bits - 1) {
      const uint32_t index = w * 32 + uint32_t(__builtin_ctz(bits));
      if (index >= EM_RSVD_ENTRIES) put_for(index, dpl);
    }
}

}  // namespace

void emSetCPL(uint32_t level) {
  if (level == emCPL) return;
  emCPL = level;
  if (vxl_security <= 1) walk(level);
}
