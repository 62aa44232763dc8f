// The per-session structure of the module.
#pragma once

#include <hk/types.h>

#include "kmem.h"
#include "locks.h"

struct vm86;
struct vpistruct;
struct devfunc;
struct vm_pgctx;
struct nxe_context;
struct vm_ldtinfo;
struct vm_gdtown;
struct nxe_tss;

// A per-session timed or event callout.
typedef void (*callout_fn)(u32 arg);
struct callout {
  callout_fn c_func;
  u32 c_arg;
  s32 c_ticks;  // timed: host ticks after the preceding timed callout
  u32 c_flags;  // CALLOUT_*
  u32 c_id;
};
static_assert(sizeof(callout) == 20, "callout");
constexpr int VXL_NCALLOUT = 7;

// The display adapter's dirty routine: looks for written video memory and
// tells the display reader (reasons DIRTY_*).
typedef void (*vxl_dirty_fn)(int reason, vm86* vm86p);
enum : int {
  DIRTY_CHECK = 0,   // the display check the clock asked for, in the machine's process
  DIRTY_SLEEP = 1,   // the machine goes to sleep
  DIRTY_RESET = 2,   // the tracking starts again
  DIRTY_ALL = 3,     // every page counts as written
  DIRTY_NOWAKE = 4,  // a check without waking the reader
};
// The display model's cursor function: records the cursor from the guest's AX
// in the emulated CRTC and answers what the host side said (a CRTC port, or 0).
typedef u32 (*vxl_cursor_fn)(vm86* vm86p, u32 eax);

// Layout of the session's memory image.
struct vm86_memimg {
  s32 sysfd;  // system-node descriptor, -1 until set
  s32 memfd;  // memory-image descriptor, -1 until set
  u32 dos_size;
  u32 ems_size, ems_off;
  u32 emsgap_size, emsgap_off;  // the 16 KB shown for an unmapped page
  u32 video_size, video_off;
  u32 font_size, font_off;
  u32 spare_size, spare_off;
};
static_assert(sizeof(vm86_memimg) == 52, "memory-image layout");

struct vm86_desc {
  u32 low, high;
};

constexpr int VXL_NSAVED_DSCR = 16;

// v_state values.
enum : int8_t {
  VS_ALLOCATED = 0,
  VS_START_WAIT = 30,
  VS_SLEEPING = 40,
  VS_RUNNING = 50,
  VS_EXITED = 60,
};

// v_irbits.
enum : u32 {
  VI_IRQPND = 0x1,
  VI_SUSPENDED = 0x2,
  VI_SLEEP_CALLOUTS = 0x40,
  VI_SWITCH_CALLOUTS = 0x80,
  VI_TIMED_CALLOUTS = 0x100,
  VI_FASTPM = 0x400,
  VI_CLK_CATCHUP = 0x800,  // the timer's backlog is above the catch-up delay
  VI_PGFAULT = 0x1000,       // a page fault at v_cr2 is to be delivered to the guest
  VI_HWINTS_SAVED = 0x2000,  // an interrupt line is held back
  VI_DSP_CHECK = 0x4000,     // the display's written pages are due for a look
  VI_CLK_RESTART = 0x20000,  // restart the clock timer on the way to the guest
  VI_SHUTDOWN = 0x80000,
  VI_CHECK_THESE = 0x7ffa3f,
};

struct vm86 {
  u32 v_lowmod;
  u32 v_winmod;
  u32 v_svrpid;
  u32 task_id;
  u32 v_caddrflt;
  u32 v_event;
  vm86_memimg v_memimg;
  s32 v_refcnt;
  vmpage* v_pool;
  vddi_exit_rec* v_exitlist;
  vxllock* vxl_v_vm86lock;
  vxlcv* v_idle_cv;    // nothing waits on it
  vxlcv* v_start_cv;   // START_VM, the machine's sleep, interrupt wake-up
  vxlcv* v_mouse_cv;
  vxlcv* v_dsp_cv;     // display wake-up
  vxlcv* v_kfunc1_cv;  // kernel function 1
  vxlcv* v_sync_cv;    // sync word
  u32 v_clock_flags;
  int8_t v_state;
  u8 v_mpflags;
  u8 v_eqp_byte;
  u8 v_on_proc;  // the process is on a processor: the clock keeps ticking while it runs
  u16 v_codepage;
  u16 v_fpsw;
  vpistruct* v_fpuirq;  // IRQ 13 of the coprocessor
  u8 v_fpu_used;
  u8 v_emdscr_swapped;  // bit 0: the emulator's IDT descriptors are in their protected-mode state
  u32 v_sync;
  vpistruct* vkbd_vptr;  // the keyboard controller
  vxllock* vxl_v_vkbdlock;
  vxlcv* v_kbd_cv;
  vpistruct* mono_vptr;  // the display adapter, by kind
  vpistruct* cga_vptr;
  vpistruct* vga_vptr;
  vpistruct* v8259_vptr;  // the master controller
  vpistruct* v8253_vptr;  // the timer
  vpistruct* v_svrdev;
  u32 num_addr;
  u32 v_irbits;
  u32 v_flags;
  u16 v_emcs_v86;
  u32 v_ementry_v86;
  u16 v_emss;
  u32 v_emstack;
  u16 v_emcs_pm;
  u16 v_ldt_emcs;  // the ring-1 code selector the process placed in its LDT (gate target), 0 none
  u32 v_ementry_pm;
  u32 pm_emvflag, pm_emidtr, pm_emtr, pm_emgdtr;
  u32 vm86_flags;
  u32 vm86_mode;
  vxlcv* v_suspend_cv;
  vxl_cursor_fn v_cursor_fn;
  vxl_dirty_fn v_dirty_fn;  // the display adapter's, while one is attached
  u32 v_dspword;
  devfunc* devsw_p;  // the device switch: _V_max_io_ranges port ranges
  devfunc* devsw_end;
  devfunc* devsw_cache_p;  // the range that matched last
  u32 devsw_count, devsw_next;
  u32 v_patch;
  u32 v_savedscr_flags;
  struct {
    u16 sel;
    u16 in_use;
  } v_savedsel[VXL_NSAVED_DSCR];
  vm86_desc v_savedscr[VXL_NSAVED_DSCR];
  callout callout_tab[VXL_NCALLOUT];
  s32 callout_count;
  u32 timeout_id;
  u32 v_mouse_timeout_id;
  u32 v_last_lbolt;
  u32 v_clk_inter;
  u32 sti_ip;
  u32 v_cr0, v_cr2, v_cr3;
  vm_pgctx* v_pginfo;  // page information record
  vm_ldtinfo* v_ldtinfo;
  vm_gdtown* v_gdtown;  // the GDT entries the process placed (from its first one)
  nxe_tss* v_tss;
  u32 v_tss_esp0;
  u8* vxl_iobmap;
  u16 vxl_iobmmax;
  u16 v_iobm_saved;  // the TSS's I/O map base while the hardware bitmap is off
  u32 win_iobmap;
  u16 win_iobmmax;
  u32 pm_numhpatches;
  u32* pm_hpatchaddrs;
  u32* pm_hpatchinsts;
  u32 win_highvmbase;
  u32 w95_pgfreeaddr, w95_pgfreecnt, w95_instESIpte, w95_instEDIpte;
  u32 v_dspbase;
  nxe_context* v_curctx;  // the page layer's global context while the guest pages
  // Kept by the session table for the end of the slot.
  u8 v_ended;       // the slot has ended; waiters give up
  u16 v_pgflt_err;  // error code of the page fault to deliver (VI_PGFAULT)
};
static_assert(sizeof(vm86) == 728, "session structure");
static_assert(sizeof(vm86) <= VMPAGE_BYTES, "the structure is its pool's first block");
