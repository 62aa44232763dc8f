#include "map_selector.h"

#include "descriptor_tables.h"
#include "host_form.h"
#include "patching/pm_patching.h"
#include "runtime/emlog.h"
#include "segment_registers.h"
#include "startup/em_state.h"
#include "trace/dumps.h"

namespace {

constexpr uint16_t kLdtMappable = 0xfb6f;
constexpr uint8_t kConformingReadable = 0x1e, kReadableCode = 0x1a, kWritableData = 0x12, kWritableDown = 0x16;
constexpr uint8_t kReadOnlyData = 0x10, kWritable = 0x02, kTypeBits = 0x1e;
constexpr uint32_t kPlatformNoGdtWatch = 2;

uint8_t with_dpl(uint8_t attr, uint32_t dpl) { return uint8_t((attr & 0x9f) | (dpl & 3) << 5); }

// Code read as data: read-only data of the same DPL (accessed bit kept).
uint8_t as_read_only_data(uint8_t attr) { return uint8_t((attr & 0xe1) | kReadOnlyData); }

bool overlaps(const SegmentCache& c, uint32_t base, uint32_t limit) {
  if (c.lowest > c.highest) return false;
  const uint64_t from = uint64_t(c.base) + c.lowest, to = uint64_t(c.base) + c.highest;
  return from <= uint64_t(base) + limit && to >= base;
}

// Whether the segment covers any part of a guest descriptor table the host must see written.
bool covers_tables(const SegmentCache& c) {
  if (emParams.platform != kPlatformNoGdtWatch && overlaps(c, emGDTR.base, emGDTR.limit)) return true;
  return vxl_security <= 1 && emPresent(emLDTR) && (emLDTR.selector & 0xfffc) && overlaps(c, emLDTR.base, emLDTR.highest);
}

void first_use(const SegmentCache& code) {
  const uint32_t bit = (code.selector >> 3) + ((code.selector & 4) ? EM_DESCRIPTORS : 0);
  if (emBitSet(emTables.used_code, bit)) return;
  emTables.used_code[bit / 32] |= 1u << (bit % 32);
  PatchPMSegment(code);
}

void compress_privilege(int segreg, SegmentCache* host) {
  const uint8_t type = host->attr & kTypeBits;
  if (segreg == EM_CS) {
    first_use(emSegs[EM_CS]);
    if (type == kConformingReadable) host->attr = with_dpl(host->attr, emCPL);
  } else if ((emSegs[segreg].selector & 0xfffc) != (emSegs[EM_CS].selector & 0xfffc)) {
    if (type == kConformingReadable) host->attr = with_dpl(as_read_only_data(host->attr), 3);
    else if (type == kReadableCode && emDPL(*host) != 3 && emDPL(*host) > emCPL) host->attr = as_read_only_data(host->attr);
  }
  if (emDPL(*host) != 3) host->attr = with_dpl(host->attr, 2);
}

// The host selector of a guest selector; false when it has none.
bool host_selector(uint16_t selector, int mode, uint16_t* mapped) {
  *mapped = selector;
  if (selector & 4) {
    if (selector > kLdtMappable) return false;
    if (selector < EM_RSVD_SELECTORS && mode == 0) {
      if (vxl_security == 2) {
        emLog("MapSelector: Failed LDT remap - sel = %x, vxl_security = %x\n", selector, vxl_security);
        return false;
      }
      *mapped = uint16_t(selector + EM_LDT_PROXY);
    }
    return true;
  }
  if (emBitSet(emTables.avl_gdt, selector >> 3)) return true;
  if (vxl_security == 2 || (selector >> 3) >= EM_GDT_PROXIED) {
    // No proxy can stand in (at level 2 the host LDT may be the guest's own):
    // an entry the host does not hold yet is installed at its own index, as
    // a guest may fill a GDT entry after loading the GDT and use it at once.
    if (selector <= EM_GDT_GUEST_LAST && emBitSet(emTables.installable, selector >> 3)) return true;
    emLog("MapSelector: Failed GDT remap - sel = %x, vxl_security = %x\n", selector, vxl_security);
    return false;
  }
  emLog("WARNING: Mapping sel=%04x because avlGDT not set.\n", selector);
  *mapped = uint16_t((selector + EM_GDT_PROXY) | 4);
  return true;
}

int map_once(int segreg, int mode, bool* gdt_put) {
  const SegmentCache& guest = emSegs[segreg];
  *gdt_put = false;
  if ((guest.selector & 0xfffc) == 0) {
    emShadowSel[segreg] = guest.selector;
    return 0;
  }
  SegmentCache host = guest;
  // Only code and data segments reach the host, whatever the AVL bit says.
  if (!(host.attr & EM_ATTR_S)) return -1;
  if (host.base > EM_SEGMENT_CAP) {
    emLog("WARNING: Emulator address space: bot=%08x top=%08x\n", host.base, uint32_t(host.base + host.highest));
    emDumpDescriptorLine(guest.selector >> 3, guest);
  }
  emHostSegment(&host);
  uint16_t mapped;
  if (!host_selector(guest.selector & 0xfffc, mode, &mapped)) return -1;
  compress_privilege(segreg, &host);
  const uint8_t type = host.attr & kTypeBits;
  // A register on SS's entry shares its one host descriptor, which SS needs writable.
  const bool on_ss_entry = (guest.selector & 0xfffc) == (emSegs[EM_SS].selector & 0xfffc);
  if (segreg != EM_SS && !on_ss_entry && (type == kWritableData || type == kWritableDown) && covers_tables(host))
    host.attr &= uint8_t(~kWritable);
  host.selector = uint16_t((mapped & 0xfffc) | emDPL(host));
  uint8_t raw[8];
  emPackDescriptor(host, raw);
  const uint64_t shadow = (mapped & 4) ? emTables.ldt_shadow[mapped >> 3] : emTables.gdt_shadow[mapped >> 3];
  if (shadow != emDescriptorWord(raw)) {
    if (PutDescriptor(host) != 0) {
      emLog("WARNING: PutDescriptor call failed, sel=%04x.\n", host.selector);
      return -1;
    }
    *gdt_put = !(mapped & 4);
  }
  emShadowSel[segreg] = host.selector;
  emRemapped[segreg] = false;
  return 0;
}

}  // namespace

int MapSelector(int segreg, int mode) {
  bool gdt_put;
  int result = map_once(segreg, mode, &gdt_put);
  // A GDT put may have installed the entry: the mapping once more with it.
  if (result == 0 && gdt_put) result = map_once(segreg, mode, &gdt_put);
  return result;
}
