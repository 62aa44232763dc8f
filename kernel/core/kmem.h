// Tracked kernel allocation and the per-session memory pool.
#pragma once

#include <hk/types.h>

struct vm86;

// Header before every tracked block.
struct kmem_hdr {
  kmem_hdr* next;
  kmem_hdr* prev;
  u32 size;  // the caller's size
};
static_assert(sizeof(kmem_hdr) == 12, "tracked block header");

struct kmem_list {
  kmem_hdr* head;
  kmem_hdr* tail;
};

enum : u32 {
  KMEM_SESSION_LIST = 0,  // memory that lives as long as a session
  KMEM_MODULE_LIST = 1,   // memory that lives as long as the module
  KMEM_ZERO = 0x10,       // fill the block with zeros
};

// Allocation kinds, mapped to the host's allocation classes.
enum : int {
  KMEM_KIND_DMA = 0,
  KMEM_KIND_DMA_ATOMIC = 1,
  KMEM_KIND_KERNEL = 4,
  KMEM_KIND_ATOMIC = 5,
};

extern kmem_list _V_listheads[2];

void* _V_kmem_alloc(u32 flags, u32 size, int kind);
void _V_kmem_free(int list, void* memory, u32 size);
void _V_kmem_freeall(int list);

// A page of a session pool: header and the memory handed out from it.
constexpr u32 VMPAGE_BYTES = 4072;
struct vmpage {
  s32 free;      // bytes left
  u8* cur;       // next free byte
  vmpage* next;  // next page of the pool
  u8 mem[VMPAGE_BYTES];
};
static_assert(sizeof(vmpage) == 4084, "pool page");

vmpage* _V_vmpage_get();
void _V_vmpage_delete(vmpage* first);

// Called at the session's exit with the session and the block.
typedef void (*vddi_exit_fn)(vm86* vm86p, void* memory);

// Pool block with an exit function: this record, then the caller's memory.
struct vddi_exit_rec {
  vddi_exit_rec* next;
  vddi_exit_fn fn;
};
static_assert(sizeof(vddi_exit_rec) == 8, "exit record");

// Memory from the session pool; never given back before the session ends.
void* _vddi_getmem(vm86* vm86p, s32 size, vddi_exit_fn exit_fn);
// Calls every exit function of the session, most recent block first.
void _V_run_exit_list(vm86* vm86p);
