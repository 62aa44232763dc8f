// Guest page contexts: while the guest runs with paging on, the range below
// the image view is its linear address space, built page by page into
// page-layer contexts of four kinds, which follow the guest's virtual
// machines and memory contexts and age away when inactive.
#pragma once

#include <hk/types.h>

#include "core/session.h"
#include "image_view.h"

struct nxe_context;
struct vxl_devmem;
struct vems;

constexpr u32 VM86MD_PAGING = 0x4;      // guest paging is on
constexpr u32 VM86MD_MODBIT = 0x100;    // write tracking is on
constexpr u32 VM86MD_LDT_WATCH = 0x200; // the loaded guest LDT's pages are write-protected
constexpr u32 VM86MD_PAGE_CHECK = VM86MD_PAGING | VM86MD_MODBIT | VM86MD_LDT_WATCH;
constexpr u32 VI_AGER = 0x400000;       // v_irbits: the ager's period ended
constexpr u32 VI_MEM_PRESSURE = 0x800000;  // v_irbits: the host asked for pages back
constexpr u32 VPG_ALL_CONTEXTS = 2;

// Address-space kinds: the first 4 MB (follows the virtual machine), the
// private arena and the page-table window (follow the memory context), the
// shared arena (one context).
constexpr int VPG_KINDS = 4;
struct vpgspace_desc {
  u32 base, length;
};
extern const vpgspace_desc vpgspace[VPG_KINDS];

struct vpg_context {
  nxe_context* ctx;
  vpg_context* next;
  u32 id;    // the memory context or virtual machine it belongs to
  u32 aged;  // found inactive at the last ager pass
};
static_assert(sizeof(vpg_context) == 16, "guest page context");

enum : u32 { PGI_AGER_ARMED = 0x2 };

// The session's page information record.
struct vm_pgctx {
  u32 flags;                       // PGI_*
  vxl_devmem* devmem;              // device-memory regions, newest first
  vxl_devmem* devmem_found;        // the region found last
  vpg_context* kinds[VPG_KINDS];   // each kind's contexts, the active one first
  u32 ager_id;                     // the ager's callout while armed
  vems* ems;                       // the expanded-memory board whose windows are mapped
};

extern u32 _V_vpg_cnt_map_winpg, _V_vpg_cnt_flush_win_tlb;
extern int _V_trace_bogus_maps;
extern int _V_vpg_hard_age_freq;
extern u32 _V_last_hard_request;
// Contexts a kind keeps before the least recently active one makes room.
extern int _V_vpg_max_contexts;

// Errors below are positive module errors or negative ones of the page
// layer; the vm86 commands answer their magnitude.
int _V_vpg_alloc_pginfo(vm86* vm86p);
int _V_map_winpg(vm86* vm86p, u32 linear, u32 frame, u32 id, u32 protection);
int _V_unmap_winpg(vm86* vm86p, u32 linear, int pages, u32 id);
int _V_flush_win_tlb(vm86* vm86p, u32 id);
int _V_vpg_context_unmap(vm86* vm86p, u32 id, u32 linear, u32 bytes);
// The kind whose range holds linear (VPG_KINDS when none) and the context of id there.
vpg_context* _V_vpg_find_context(vm86* vm86p, u32 id, u32 linear, int* kind);
vpg_context* _V_vpg_alloc_context(vm86* vm86p, u32 id, u32 base, u32 length);
void _V_vpg_release_context(vm86* vm86p, vpg_context* context, int kind);
int _V_vpg_set_active(vm86* vm86p, int kind, u32 id);
// One context of each kind for id, the active ones; ENOMEM with none made.
int _V_vpg_init_context(vm86* vm86p, u32 id);
// The active context of each kind and the global context are the loaded ones.
int _V_vpg_load_active(vm86* vm86p);
// The same without the active context of one kind.
int _V_vpg_load_active_except(vm86* vm86p, int left_out);
void _V_vpg_release_winvirt_contexts(vm86* vm86p);

void _V_vpg_ager_tick(u32 session);
void _V_vpg_ager_process(vm86* vm86p);
// NXE hook 6: the host wants memory back. The reset forgets earlier requests (hook installation).
int _V_nxe_swap(int priority);
void _V_vpg_swap_reset();
void _V_nxevm_age();
