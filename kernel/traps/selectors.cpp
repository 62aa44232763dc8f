// Selector checks (LAR) over the descriptors the module can read: the host
// kernel's own GDT entries. A process's own GDT and LDT entries live in the
// host's tables, which it offers no way to read, so their LAR fails.
#include "pm_fastpath.h"

namespace {

struct host_dscr {
  u16 selector;
  u32 access;  // as LAR answers it: access byte in bits 8-15, flags in 20-23
};

// Flat 4 GB segments, page granular, 32-bit.
constexpr host_dscr kHostGdt[] = {
    {0x10, 0xc09a00}, {0x18, 0xc09200}, {0x23, 0xc0fa00}, {0x2b, 0xc0f200},
};

constexpr u32 kCodeMask = 0x9800, kCodeSeg = 0x9800;  // present, code or data, executable
constexpr u32 kDataMask = 0x9a00, kDataRw = 0x9200;   // present, data, writable

}  // namespace

u32 _V_get_access(u32 selector) {
  if (selector & 4) return 0;
  for (const host_dscr& d : kHostGdt)
    if ((d.selector & 0xfff8) == (selector & 0xfff8)) return d.access;
  return 0;
}

int _V_validss(u32 ss) {
  if (!(ss & 3)) return 0;
  return (_V_get_access(ss) & kDataMask) == kDataRw;
}

int _V_validcsss(u32 cs, u32 ss) {
  if (!(cs & 3)) return 0;
  if ((_V_get_access(cs) & kCodeMask) != kCodeSeg) return 0;
  return _V_validss(ss);
}
