// The host form of the guest's descriptor tables: the shadow copies of what
// was last put in the host's GDT and LDT, the bitmaps of installed and still
// installable GDT entries, the host LDT's layout and the relocation state.
//
// Host LDT: entries 0-17 are the emulator's own (EMU_RSVD), 18-8045 the
// guest's LDT entries at the same index, 8046-8063 proxies for guest LDT
// entries 0-17 (selector + 0xfb70), 8064-8191 proxies for guest GDT entries
// 0-127 not installed in the host GDT (selector + 0xfc00, TI set). On this
// host no GDT entry belongs to the host: guest GDT selectors go to their own
// index when the module places them.
#pragma once

#include <stdint.h>

#include "segment_cache.h"

constexpr uint32_t EM_DESCRIPTORS = 8192;
constexpr uint32_t EM_RSVD_ENTRIES = 18;            // the emulator's own host LDT entries
constexpr uint16_t EM_RSVD_SELECTORS = 0x90;        // LDT selectors below this are proxied
constexpr uint16_t EM_LDT_PROXY = 0xfb70;           // + guest LDT selector 0x00-0x8f
constexpr uint16_t EM_GDT_PROXY = 0xfc00;           // + guest GDT selector, TI set
constexpr uint32_t EM_GDT_PROXIED = 128;            // GDT entries that have a proxy
constexpr uint16_t EM_GDT_GUEST_LAST = 0x3ff;       // the guest's GDT selectors placed at their index

struct DescriptorTablesState {
  uint64_t gdt_shadow[EM_DESCRIPTORS];  // packed, as last put on the host
  uint64_t ldt_shadow[EM_DESCRIPTORS];
  uint32_t avl_gdt[EM_DESCRIPTORS / 32];      // installed host GDT entries
  uint32_t installable[EM_DESCRIPTORS / 32];  // GDT entries that may still be installed
  uint32_t avl_gdt_count;
  uint32_t biggest_limit;  // the highest host LDT index written so far
  bool whole_gdt_loaded;
  bool ldt_relocated;      // the host LDT currently is the guest's
  uint32_t unix_gdt_limit;
  uint32_t used_code[EM_DESCRIPTORS * 2 / 32];  // code selectors handed to the patching (GDT, then LDT)
  // Guest entries (GDT, then LDT) whose host form was put, at their own index
  // or a proxy: what invalidation empties on the host.
  uint32_t dirty[EM_DESCRIPTORS * 2 / 32];
  // Host LDT entries holding present 32-bit conforming readable code: what
  // the walk on a change of level puts again.
  uint32_t ldt_conforming32[EM_DESCRIPTORS / 32];
};
extern DescriptorTablesState emTables;

inline bool emBitSet(const uint32_t* bits, uint32_t i) { return (bits[i / 32] >> (i % 32)) & 1; }

// Start-up: every GDT entry installable, the host LDT cleared below access
// level 2, the kernel flags window 0x8d at level 2, LDT selector 0x1f flat.
void InitGDTLDT(uint32_t kernel_vflags_address);

// Fills cache from the guest's tables for a guest or host selector (proxies
// translated back): 0, or -1 when only the LDT shadow (or nothing) gave it.
int GetDescriptor(SegmentCache* cache, uint16_t selector);

// Installs cache (its selector the host's) on the host: the shadow first,
// then the LDT alias or the module's request. Anything but a code or data
// segment goes as an empty entry. The request's result (0 on success).
int32_t PutDescriptor(const SegmentCache& cache);

// The 8 bytes raw put into the host LDT at selector's index as PutDescriptor
// puts a cache's (the shadow first). The request's result (0 on success).
int32_t PutLdtDescriptorBytes(uint16_t selector, const uint8_t raw[8]);

// The host LDT's entry index: read through the alias 0x75 from access level
// 1; level 0 has no alias, and the shadow of what the emulator put there
// stands for it. At level 2, while the host LDT is the guest's, the entries
// above the emulator's own are the guest's as the module's check leaves them
// (the alias still shows the process's own LDT, which the processor no
// longer reads).
void emHostLdtEntry(uint32_t index, uint8_t raw[8]);

// SET_UNIX_LDT_DSCR: base -1 gives the host its own LDT back, 0 an empty one.
// Below access level 2 the host LDT was never relocated: nothing is sent.
void SetUnixLDTDescriptor(uint32_t base, uint32_t limit);

void PutGdtDescriptors(uint16_t first_selector, uint32_t count);
void emFreeGDTSel(uint16_t selector);
void emReleaseGdtSels();
int AllocGdtSelsReservedForUnix();

// The dirty mark of a guest entry (table 1 GDT, 4 LDT).
bool emDescriptorDirty(uint32_t table, uint32_t index);

// Guest descriptors first..last of table (1 GDT, 4 LDT) changed: the segment
// registers that hold them are marked remapped; the host's copies of the
// entries marked dirty are emptied and their marks cleared.
void emInvalidateDescriptors(uint32_t first, uint32_t last, uint32_t table);
// The same for the entries a guest write to linear..linear + length - 1 covered.
void emInvalidateWrittenRange(uint32_t linear, uint32_t length);

// Patched real-mode code is entered: every present 32-bit segment the host
// holds from the guest is cleared, and its entry's dirty mark with it.
void emClearPresent32Segments();
