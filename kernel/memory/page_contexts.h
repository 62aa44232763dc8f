// The page-context layer: page tables of the module's own that a virtual
// machine process's page directory takes in and gives up a whole 4 MB
// region at a time, built on the host's page directory, page references and
// kernel-side mmap. Errors are negative host error numbers.
#pragma once

#include <hk/sched.h>
#include <hk/types.h>

struct vm86;

// One page table of a context: the table the processor walks, and for each
// present entry the image-view address of the page it maps.
struct vpt_rec {
  vpt_rec* next;
  vpt_rec* prev;   // the list is in ascending directory-index order
  u16 index;       // linear >> 22
  u16 count;       // present entries
  u32 pde;         // physical address of the table | present, writable, user
  u32* table;      // one host page
  u32* shadow;     // one host page: the source address of each present entry
};
static_assert(sizeof(vpt_rec) == 24, "page-table record");

enum : u32 {
  CTX_LOADED = 0x1,
  CTX_MARKED = 0x2,  // asked for during a load
};

struct nxe_context {
  nxe_context* next;         // the process's contexts
  nxe_context* next_loaded;  // the contexts in the page directory
  u32 base, length;          // multiples of 4 MB below 0xC0000000
  vpt_rec* tables;
  u32 flags;                 // CTX_*
};
static_assert(sizeof(nxe_context) == 24, "context");

enum : u32 {
  VMP_IN_USE = 0x1,
  VMP_AGE = 0x2,       // ageing requested
  VMP_AGE_HARD = 0x4,  // drop every page
};

// The layer's record of a process that uses contexts.
struct nxe_vmp {
  nxe_vmp* next;
  volatile u32 flags;     // VMP_*, changed atomically
  task_struct* task;
  nxe_context* global;    // the range given when the layer was switched on
  nxe_context* contexts;
  nxe_context* loaded;    // linked through next_loaded
  vm86* session;
  void* cookie;           // the memory image's open file
  u32 last_age;           // jiffies of the last ageing pass
};
static_assert(sizeof(nxe_vmp) == 36, "process record");

// The range the layer is switched on for; context is filled in.
struct nxe_range {
  u32 base, length;
  nxe_context* context;
};

extern nxe_vmp* nxe_vm_list;

enum : int {
  VPTI_MAKE = 0,   // make the record when missing
  VPTI_FIND = 1,   // only an existing one
  VPTI_NEXT = 3,   // the one for the region or the first after it
};
enum : int {
  VPT_AGE = 0,    // accessed entries lose the bit, the others go
  VPT_DROP = 1,   // every entry goes
  VPT_FREE = 2,   // every entry and every record go
};

int nxe_enable_context_cookies(nxe_range* range, int count, int fd);
void nxe_disable_context_cookies();
nxe_context* nxe_alloc_context(u32 base, u32 length);
void nxe_free_context(nxe_context* context);
// Exactly these contexts are the loaded ones; 0 or -16.
int nxe_load_context(nxe_context* const* contexts, int count);
// mmap_k inside the global context only; the address or -1.
long nxe_mmap(nxe_context* context, u32 address, u32 length, int prot, int flags, int fd, u32 offset, int* error);
// One page of the memory-image view at linear in the context; linear or -1.
long nxe_mmap_like(nxe_context* context, u32 source, u32 linear, u32 length, int prot, int flags, int* error);
// 0 or an error; a positive 22 for a range that is not page aligned.
int nxe_munmap(nxe_context* context, u32 address, u32 length);

vpt_rec* _V_vpg_findvpti(u32 linear, nxe_context* context, int mode);
// The entries of a record list as mode says; answers pages dropped plus 2 for each record freed.
int _V_vpg_process_page_tables(nxe_vmp* record, vpt_rec** list, int mode, int loaded);
void _V_vpg_age_contexts(nxe_vmp* record, int hard);
void _V_vpg_load_context(u32* pagedir, nxe_context* context);
void _V_vpg_unload_context(u32* pagedir, nxe_context* context);

// The calling process's record with its in-use bit set, or null.
nxe_vmp* get_nxe_vmp();
// Runs an ageing pass asked for meanwhile, then clears the in-use bit.
void release_nxe_vmp(nxe_vmp* record);
// Registers the record for the calling process; null takes the process's record off the list.
void set_nxe_vmp(nxe_vmp* record);
int within_global_context(u32 address, u32 length);
nxe_context* do_alloc_context(u32 base, u32 length, int* error);
