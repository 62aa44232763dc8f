// Test double of the host kernel services the module calls, for unit tests
// that link the module's sources directly. One process, one processor.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <hk/kernel.h>
#include <hk/ppi.h>

namespace fake {

// Back to a freshly booted kernel: no allocations failing, empty log, jiffies 0,
// the calling process pid 100 with effective uid 1000, no hooks, full NXE.
void reset();

// kmalloc lets `pass` calls succeed, then fails `fail` calls.
void fail_kmalloc(unsigned pass, unsigned fail);
// Blocks kmalloc handed out and not yet freed.
long live_blocks();

const std::string& log();
void clear_log();
// Occurrences of text in the log.
int log_count(const std::string& text);

// Advances jiffies one tick at a time, running the timers that fall due.
void tick(unsigned n);
int pending_timers();
// Wall-clock seconds since 1970 at jiffies 0 (reset: 0).
void set_wall_clock(long seconds);
// The host's zone as do_gettimeofday leaves it in sys_tz (0: UTC).
void set_time_zone(int minutes_west);

// The calling process.
void set_process(int pid, unsigned euid);
void set_signal_pending(bool pending);

// What runs while a context sleeps on a wait queue or condition variable
// (another context's work); without one a sleep returns as if signalled.
void on_sleep(std::function<void()> fn);
int wakeups();

// NXE: whether the probe finds the full interface with its wait functions.
void set_nxe(bool full, bool wait_functions);
// Events posted to processes (nxe_post_event).
int posted_events();
// A hook id already taken by someone else.
void take_hook(int id);
nxe_hook_fn hook(int id);
const file_operations* device(const char* name);
// hk_ppi_function answers fn for the handle (reset: no drivers).
void set_ppi_driver(u32 handle, hk_ppi_fn fn);
// poll_wait calls with a poll table.
int poll_waits();

// Descriptors the process placed (nxe_set_gdt_entry, nxe_set_ldt_entry): all
// zero for an entry never written.
nxe_desc gdt_entry(unsigned selector);
nxe_desc ldt_entry(unsigned selector);
// The private LDT the module handed the host (null, 0 none); a nonzero error
// makes the next settings of one fail with it.
const nxe_desc* private_ldt();
unsigned private_ldt_count();
void fail_private_ldt(int error);
// The selector SETUP_EM gave nxe_set_syscall_cs last (0 none).
unsigned syscall_cs();
// nxe_kernel_linear answers linear for this object, 0 for any other (reset: none).
void set_kernel_linear(const void* object, unsigned long linear);
// NXE parameter 5: the base of the process's LDT (0 none).
void set_ldt_base(unsigned long base);
// The process's saved user registers (84 bytes below the top of its kernel stack).
nxe_regs* regbase();

// mmap_k and munmap_k of the process, in order; mmap_k answers the error set
// with fail_mmap (0: succeeds).
struct mapping {
  unsigned long address, length;
  int prot, flags, fd;
  unsigned long offset;
  bool unmap;
  bool protect = false;  // mprotect_k (prot)
};
const std::vector<mapping>& mappings();
void fail_mmap(int error);
// ftruncate_k calls.
int truncates();

// User memory other than the image and the paged range limited to the window
// at base, as a process's mappings are: outside it copies fault (reset: no
// window, every address reaches host memory).
void set_user_window(const void* base, unsigned long size);

// The memory image's view at 0xB1000000: user memory of that many bytes
// there (reset: none); a page of it is at physical 0x40000000 + its offset.
void set_image(unsigned bytes);
unsigned char* image();
constexpr unsigned long kImageView = 0xB1000000ul, kImagePhys = 0x40000000ul;
// User addresses from 4 MB to 12 MB are reached as the processor would:
// through the page directory (its tables at their physical addresses) to
// pages of the image; a write needs a writable entry (CR0.WP set).
constexpr unsigned long kPagedBase = 0x400000ul, kPagedTop = 0xC00000ul;
// Page references taken with nxe_add_page_ref and not given back: on the
// page at a view address, and on all; references given back with an entry,
// cookie or offset that do not name the page.
int page_refs(unsigned long source);
int total_page_refs();
int bad_page_refs();
// File cookies not put back.
int live_cookies();
// Pages of the page allocator not freed.
long live_pages();
// The process's page directory (nxe_get_pagedir; reset: all zero).
u32* pagedir();
// nxe_flush_tlb and nxe_invlpg calls, the address of the last invlpg.
int tlb_flushes();
int invlpgs();
unsigned long last_invlpg();
// What nxe_upageflt answers (reset: 0), and its calls.
void set_upageflt(int resolved);
int upagefaults();
// The calling process's CPU registers (reset: all 0).
unsigned long& cr2();
unsigned long& dr6();
unsigned long& dr7();
// The coprocessor's status word (reset: 0), and FNCLEX calls.
unsigned short& fpu_status();
int fpu_clears();
// The host's ports: what a read answers (reset: all ones, but 0x20 at the
// CMOS data port 0x71), and the writes.
void set_port(unsigned port, unsigned value);
struct port_write {
  unsigned port, size, value;
};
const std::vector<port_write>& port_writes();
void clear_port_writes();
// remap_page_range calls, in order.
struct remap {
  unsigned long from, physical, length;
};
const std::vector<remap>& remaps();

// Returns to user mode through nxe_process_trapret, and the frame of the last one.
int trap_returns();
// The host IDT as the module set it: writes so far, and a vector's gate (zero when never written).
int idt_sets();
nxe_desc idt_gate(int vector);
// nxe_yield calls.
int yields();
// NXE parameter 7: the process's record (reset: each word 0x1000).
u32* proc_record();
// Signals sent with send_sig.
int signals_sent();
// kill_proc calls: {pid, signal}, in order.
const std::vector<std::pair<int, int>>& kills();
void reset_kills();
const nxe_regs* last_trapret();
// The processor's control registers (reset: CR0 0x80050033, CR4 0).
unsigned long& cr0();
unsigned long& cr4();

}  // namespace fake
