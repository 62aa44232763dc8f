// The guest's LDT as the process's LDT: up to three guest LDTs mapped at
// fixed slots of the VM process, the loaded one handed to the host as the
// private LDT in a checked copy of the module's own, so that the processor
// never loads a guest descriptor that could reach past the guest's range.
#pragma once

#include <hk/nxe.h>
#include <hk/types.h>

#include "core/session.h"

constexpr u32 LDT_SLOT_BASE = 0xB9000000;  // entry i maps at LDT_SLOT_BASE + i x LDT_SLOT_BYTES
constexpr u32 LDT_SLOT_BYTES = 0x11000;
constexpr int LDT_CACHE_ENTRIES = 3;
constexpr int LDT_MAX_PAGES = 17;          // 64 KB not starting on a page boundary
constexpr u32 LDT_IDLE_TICKS = 9000;       // timer period and the age at which a mapping goes
constexpr u32 LDT_GUEST_TOP = 0xB1000000;  // no loadable guest descriptor reaches this address
constexpr u32 LDT_OWN_ENTRIES = 32;        // the process's own entries kept over the guest's
constexpr u32 LDT_MAX_ALIASES = 8;
constexpr u32 VI_LDT_CLEANUP = 0x100000;   // v_irbits: the release timer fired
constexpr int LDT_MAP_FAILED = 18;

enum : u32 { LDTI_FREEING = 0x1, LDTI_RELEASE_DUE = 0x2 };

struct ldt_cache_entry {
  ldt_cache_entry* next;
  ldt_cache_entry* prev;
  u32 size;   // bytes (limit + 1); 0 free
  u32 pages;
  u32 base;   // guest linear address
  u32 page[LDT_MAX_PAGES];  // image-view addresses of the guest pages, in order
  u32 map_addr;
  u32 offset;     // base & 0xfff
  u32 last_used;  // jiffies when it stopped being current
};
static_assert(sizeof(ldt_cache_entry) == 100, "LDT cache entry");

struct vm_ldtinfo {
  u32 flags;     // LDTI_*
  u32 count;     // listed entries holding a mapping
  u32 timer_id;
  ldt_cache_entry* current_entry;
  ldt_cache_entry* head;  // most recently used first
  ldt_cache_entry* tail;
  ldt_cache_entry entry[LDT_CACHE_ENTRIES];
  // What the processor reads: the current entry's descriptors, checked.
  nxe_desc* shadow;  // 64 KB of the page allocator while one was loaded
  u32 stale;         // pages of the current entry written since their descriptors were checked
  u32 alias_count;   // linear addresses at which its pages were mapped writable
  u32 alias[LDT_MAX_ALIASES];
  u32 own_mask;      // own[i] holds the process's entry i
  nxe_desc own[LDT_OWN_ENTRIES];
};
static_assert(sizeof(vm_ldtinfo) == 628, "LDT information record");

// SET_UNIX_LDT_DSCR: base -1 everything released, 0 no private LDT, else the
// guest LDT at base with the limit loaded. 0 or a positive error.
int _V_set_unix_ldt_dscr(vm86* vm86p, u32 base, u32 limit);
// At MAKEVMSVR: 1, or 0 when memory is short.
int _V_mldt_alloc_ldtinfo(vm86* vm86p);
void _V_mldt_free_ldtinfo(vm86* vm86p, void* memory);
void _V_mldt_release_all(vm86* vm86p);
void _V_mldt_timeout(void* session);
// Pending work for VI_LDT_CLEANUP, in the VM process.
void _V_mldt_cleanup(vm86* vm86p);

// What the processor may load of a guest descriptor: itself, or the same not present.
nxe_desc _V_mldt_checked(const nxe_desc& desc);
// The process placed its own LDT entry at the selector (SET_LDT_DSCR, MAKE_LDTDSCR).
void _V_mldt_own_entry(vm86* vm86p, u32 selector, const nxe_desc& desc);
// Guest paging maps the guest page at image-view address source at linear,
// writable or not; a writable page of the loaded LDT makes its descriptors
// wait for their check (not present meanwhile).
void _V_mldt_page_mapped(vm86* vm86p, u32 linear, u32 source, bool writable);
// The flat view came back: the loaded LDT's pages are write-protected again.
void _V_mldt_rewatch(vm86* vm86p);
// A write fault at address of the flat view: 1 when it was the loaded LDT's
// page, now writable and waiting for its check.
int _V_mldt_write_fault(vm86* vm86p, u32 address);
// A segment fault with this error code: 1 when it named an entry waiting for
// its check, which is now done (the instruction may run again).
int _V_mldt_segment_fault(vm86* vm86p, u32 error);
