// The guest's segments as the module can know them: the host's flat
// selectors, the emulator's code and stack selectors, and the guest's GDT
// selectors at rings 2 and 3 as the emulator keeps the guest's GDT.
#pragma once

#include <hk/types.h>

struct nxe_regs;
struct vm86;

struct guest_seg {
  u32 base, limit;
  bool big;          // 32-bit code or stack
  bool expand_down;
  u32 dpl;
  bool code;
  bool writable;     // data segments
};

// A present code or data segment from its descriptor words; the guest's
// privilege 0 runs at ring 2.
bool _V_seg_from_dscr(u32 low, u32 high, guest_seg* out);
// The segment behind a selector, when the module can know it.
bool _V_seg_of(const vm86* vm86p, u32 selector, guest_seg* out);
// The segment behind a selector as the guest sees it; at the guest's own GDT
// indices (0x08-0x3FF, where the emulator places guest descriptors or maps
// them to proxies) only when the host holds that same segment there (its own
// entry, or the one the process placed), with the limit both accept: a guest
// descriptor the host does not hold, or holds in another form, is not held.
bool _V_seg_held(const vm86* vm86p, u32 selector, guest_seg* out);
// n bytes at offset within the segment: inside its limit (either direction of
// expansion) and, as linear addresses, without wrap and below limit_linear.
bool _V_seg_holds(const guest_seg& seg, u32 offset, u32 n, u32 limit_linear);
// n bytes at CS:EIP + offset, within the code segment.
bool _V_code_bytes(const vm86* vm86p, const nxe_regs* regbase, s32 offset, u8* out, u32 n);
