// The test double: plain memory for kmalloc and user space, a list of timers
// stepped by hand, sleeps that run a test-provided function.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fake_kernel.h"

volatile unsigned long jiffies;
unsigned int securebits;

namespace fake {

namespace {

// A countdown for kmalloc: g_pass calls succeed, the next g_fail calls return null, and after that
// calls succeed again.
unsigned g_pass, g_fail;
// reset() leaves this count and g_live_pages alone, so a block that outlives a reset still shows;
// compare against a value taken earlier rather than against zero.
long g_live;
std::string g_log;
std::vector<timer_list*> g_timers;
task_struct g_task;
unsigned g_euid;
bool g_signal;
std::function<void()> g_on_sleep;
int g_wakeups;
bool g_full_nxe, g_wait_fns;
nxe_hook_fn g_hooks[NXE_HOOK_COUNT];
bool g_taken[NXE_HOOK_COUNT];
std::map<int, void*> g_sessions;
std::map<int, bool> g_vm_marks;
std::map<std::string, const file_operations*> g_devices;
std::map<u32, hk_ppi_fn> g_ppi_drivers;
int g_poll_waits;
unsigned long g_flags = X86_EFLAGS_IF;
long g_wall_clock;
int g_minutes_west;
int g_posted;
std::map<unsigned, nxe_desc> g_gdt, g_ldt;
void* g_private_ldt;
unsigned g_private_ldt_count;
int g_private_ldt_error;
unsigned g_syscall_cs;
unsigned long g_ldt_base;
const void* g_linear_object;
unsigned long g_linear;
alignas(16) unsigned char g_kstack[THREAD_SIZE];
std::vector<mapping> g_mappings;
int g_mmap_error;
int g_trapret;
std::map<int, nxe_desc> g_idt;
int g_idt_sets;
nxe_tss g_tss;
int g_yields;
u32 g_proc_record[4];
int g_signals;
std::vector<std::pair<int, int>> g_kills;
const nxe_regs* g_last_trapret;
unsigned long g_cr0 = 0x80050033, g_cr4;
int g_truncates;
std::vector<unsigned char> g_image;
// Keyed by the page address of the source. An entry is erased when its count falls to zero, so a
// page without references is simply absent.
std::map<unsigned long, int> g_page_refs;
int g_bad_page_refs;
// The keys own heap integers; being present in the map is what makes a cookie live, and the bool
// is not consulted.
std::map<int*, bool> g_cookies;
long g_live_pages;
alignas(4096) u32 g_pagedir[1024];
int g_tlb_flushes, g_invlpgs;
unsigned long g_last_invlpg;
int g_upageflt_result, g_upagefaults;
nxe_pgfault_state g_pgfault_state;
unsigned long g_cr2, g_dr6, g_dr7;
std::map<unsigned, unsigned> g_ports;
unsigned short g_fpu_status;
int g_fpu_clears;
std::vector<port_write> g_port_writes;
std::vector<remap> g_remaps;

unsigned long image_page(unsigned long source) { return source & ~0xffful; }
// The page lies as far above kImagePhys as it does above kImageView. The offset within the page is
// dropped, so callers get a frame address that can be joined with entry bits.
unsigned long phys_of(unsigned long source) { return kImagePhys + (image_page(source) - kImageView); }

// The part of a user range that lies in the image, as a pointer; null when
// the range is not the image's (or runs past its end: *outside set).
unsigned char* in_image(uintptr_t at, unsigned long n, bool* outside) {
  *outside = false;
  // Without an image, or outside the 0x0f000000 bytes from kImageView, the address is not the
  // image's and *outside stays false, which lets the copy functions try host memory instead.
  if (g_image.empty() || at < kImageView || at >= kImageView + 0x0f000000ul) return nullptr;
  // With an image of 0x100000 bytes, 4 bytes at offset 0xffffe end at 0x100002, so the range is
  // refused whole and nothing is copied in part.
  if (at - kImageView + n > g_image.size()) {
    *outside = true;
    return nullptr;
  }
  return g_image.data() + (at - kImageView);
}

// A paged user address as the processor reaches it: the image byte, or null.
unsigned char* paged(uintptr_t at, bool write) {
  // The top ten bits pick the directory entry and the next ten the table entry: 0x00403025 uses
  // directory entry 1, table entry 3 and byte 0x25 of the page. Bit 0 of an entry means present
  // and bit 1 writable.
  u32 pde = g_pagedir[at >> 22];
  if (!(pde & 1)) return nullptr;
  // The frame in the directory entry is used as a host pointer, so the page tables under test must
  // sit at addresses that fit in 32 bits.
  const u32* table = reinterpret_cast<const u32*>(uintptr_t(pde & ~0xfffu));
  u32 pte = table[(at >> 12) & 0x3ff];
  if (!(pte & 1) || (write && !(pte & 2))) return nullptr;
  unsigned long phys = (pte & ~0xfffu) + (at & 0xfff);
  // The lower bound is tested first, since the unsigned subtraction would wrap for a frame below
  // the image.
  if (phys < kImagePhys || phys - kImagePhys >= g_image.size()) return nullptr;
  return g_image.data() + (phys - kImagePhys);
}

bool in_paged(uintptr_t at) { return at >= kPagedBase && at < kPagedTop; }

// The user window: without one every other address reaches host memory.
uintptr_t g_window_base, g_window_size;
bool in_window(uintptr_t at, unsigned long n) {
  if (g_window_size == 0) return true;
  // Testing n against the size first keeps the last subtraction from wrapping. For base 0x1000 and
  // size 0x100, 0x10 bytes at 0x10f0 fit exactly (0xf0 <= 0xf0), while 0x11 bytes do not (0xf0 >
  // 0xef).
  return at >= g_window_base && n <= g_window_size && at - g_window_base <= g_window_size - n;
}

// Copies through the page tables; answers the bytes not copied.
unsigned long paged_copy(uintptr_t user, void* kernel, unsigned long n, bool write) {
  // The tables are walked again for each byte, so a copy may cross into a page that is not mapped.
  // If 5 of 8 bytes are reachable, those 5 are copied and the answer is 3.
  for (unsigned long done = 0; done < n; ++done) {
    unsigned char* at = paged(user + done, write);
    if (!at) return n - done;
    unsigned char* k = static_cast<unsigned char*>(kernel) + done;
    if (write) *at = *k;
    else *k = *at;
  }
  return 0;
}

unsigned port_read(unsigned port, unsigned size) {
  auto it = g_ports.find(port);
  // A port without a set value reads as all ones. Size 4 has its own case because shifting a
  // 32-bit one by 32 is undefined; size 1 gives 0xff and size 2 gives 0xffff.
  unsigned ones = size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
  return it == g_ports.end() ? ones : it->second & ones;
}
// Writes are only recorded and do not change what a later read of the port returns; set_port()
// does that.
void port_out(unsigned port, unsigned size, unsigned value) { g_port_writes.push_back({port, size, value}); }

// A sleep: the other context runs; answers whether a signal ended it.
bool sleep_now() {
  // With no function to run nothing could ever wake the sleeper, so the sleep counts as ended by a
  // signal.
  if (!g_on_sleep) return true;
  // Calls a copy, because the function may itself call on_sleep() and replace the stored one while
  // it runs.
  auto fn = g_on_sleep;
  fn();
  // Read after the function has run, so the function can end the sleep by making a signal pending.
  return g_signal;
}

// The word is 0 while the other context runs and 1 once the sleep is over, whatever ended it. An
// uninterruptible wait answers 0 even with a signal pending.
int fake_wait(void*, volatile unsigned long* word, int interruptible) {
  *word = 0;
  bool signalled = sleep_now();
  *word = 1;
  return interruptible && signalled;
}
void fake_wakeup(void*) { ++g_wakeups; }
void fake_pollwake(wait_queue_head*) { ++g_wakeups; }

}  // namespace

// Call it before each test, as the state is global. It also switches to pid 100 with a nonzero
// euid, so suser() answers 0 until a test asks for root.
void reset() {
  g_pass = g_fail = 0;
  g_ppi_drivers.clear();
  g_poll_waits = 0;
  g_log.clear();
  g_timers.clear();
  jiffies = 0;
  set_process(100, 1000);
  g_signal = false;
  g_on_sleep = nullptr;
  g_wakeups = 0;
  g_full_nxe = g_wait_fns = true;
  for (int i = 0; i < NXE_HOOK_COUNT; ++i) g_hooks[i] = nullptr, g_taken[i] = false;
  g_sessions.clear();
  g_vm_marks.clear();
  g_devices.clear();
  g_flags = X86_EFLAGS_IF;
  g_wall_clock = 0;
  g_minutes_west = 0;
  g_posted = 0;
  g_gdt.clear();
  g_syscall_cs = 0;
  g_ldt.clear();
  g_private_ldt = nullptr;
  g_private_ldt_count = 0;
  g_private_ldt_error = 0;
  g_ldt_base = 0;
  g_linear_object = nullptr;
  g_linear = 0;
  std::memset(g_kstack, 0, sizeof g_kstack);
  g_mappings.clear();
  g_mmap_error = 0;
  g_trapret = 0;
  g_idt.clear();
  g_idt_sets = 0;
  g_tss = nxe_tss{};
  g_tss.io_bitmap_base = offsetof(nxe_tss, io_bitmap);  // as the host's private TSS: the bitmap follows it
  g_yields = 0;
  for (u32& w : g_proc_record) w = 0x1000;
  g_signals = 0;
  g_kills.clear();
  g_last_trapret = nullptr;
  g_cr0 = 0x80050033;
  g_cr4 = 0;
  g_truncates = 0;
  g_image.clear();
  g_window_base = g_window_size = 0;
  g_page_refs.clear();
  g_bad_page_refs = 0;
  // The map holds bare pointers, so clear() alone would leak the integers of cookies that were
  // never put back.
  for (auto& [cookie, live] : g_cookies) delete cookie;
  g_cookies.clear();
  std::memset(g_pagedir, 0, sizeof g_pagedir);
  g_tlb_flushes = g_invlpgs = 0;
  g_last_invlpg = 0;
  g_upageflt_result = g_upagefaults = 0;
  g_pgfault_state = nxe_pgfault_state{};
  g_cr2 = g_dr6 = g_dr7 = 0;
  g_ports.clear();
  g_ports[0x71] = 0x20;  // the host CMOS's floppy types: one 1.2 MB drive A, as the module's template
  g_port_writes.clear();
  g_remaps.clear();
  g_fpu_status = 0;
  g_fpu_clears = 0;
}

void set_user_window(const void* base, unsigned long size) {
  g_window_base = uintptr_t(base);
  g_window_size = size;
}

// For example, fail_kmalloc(2, 1) lets two allocations through, fails the third and lets the
// fourth succeed. This is how a test reaches one particular error path.
void fail_kmalloc(unsigned pass, unsigned fail) {
  g_pass = pass;
  g_fail = fail;
}
long live_blocks() { return g_live; }
const std::string& log() { return g_log; }
void clear_log() { g_log.clear(); }
// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The text must not be empty,
// because the search moves on by its length.
int log_count(const std::string& text) {
  int n = 0;
  for (size_t at = g_log.find(text); at != std::string::npos; at = g_log.find(text, at + text.size())) ++n;
  return n;
}

void tick(unsigned n) {
  while (n--) {
    ++jiffies;
    // The due timers are gathered before any callback runs, since callbacks may add or cancel
    // timers and so change g_timers. The signed difference keeps the comparison right when jiffies
    // wraps: an expiry at the highest value is due at jiffies 1, with a difference of 2.
    std::vector<timer_list*> due;
    for (timer_list* t : g_timers)
      if (long(jiffies - t->expires) >= 0) due.push_back(t);
    for (timer_list* t : due) {
      auto it = std::find(g_timers.begin(), g_timers.end(), t);
      if (it == g_timers.end()) continue;  // cancelled by an earlier callback
      // Taken off the list before the call, so the callback can arm the same timer again. A timer
      // re-armed for a time already past runs on the next jiffy, not in this round.
      g_timers.erase(it);
      t->function(t->data);
    }
  }
}
int pending_timers() { return int(g_timers.size()); }

// Sessions and VM marks are kept by pid, so a new pid also changes what nxe_get_vm86p() and
// nxe_check_vm86() answer.
void set_process(int pid, unsigned euid) {
  g_task.pid = pid;
  g_euid = euid;
}
void set_signal_pending(bool pending) { g_signal = pending; }
void on_sleep(std::function<void()> fn) { g_on_sleep = std::move(fn); }
int wakeups() { return g_wakeups; }
void set_nxe(bool full, bool wait_functions) {
  g_full_nxe = full;
  g_wait_fns = wait_functions;
}
// Stands for a hook held by someone else: installing answers -EBUSY, while hook() still shows null
// and removing answers -EINVAL.
void take_hook(int id) { g_taken[id] = true; }
nxe_hook_fn hook(int id) { return g_hooks[id]; }
const file_operations* device(const char* name) {
  auto it = g_devices.find(name);
  return it == g_devices.end() ? nullptr : it->second;
}

void set_wall_clock(long seconds) { g_wall_clock = seconds; }
void set_time_zone(int minutes_west) { g_minutes_west = minutes_west; }
int posted_events() { return g_posted; }

// The low three bits, privilege level and table flag, are dropped: selector 0x1013 is entry 0x202.
// An entry that was never set reads as a zeroed descriptor.
nxe_desc gdt_entry(unsigned selector) { return g_gdt[selector >> 3]; }
nxe_desc ldt_entry(unsigned selector) { return g_ldt[selector >> 3]; }
const nxe_desc* private_ldt() { return static_cast<const nxe_desc*>(g_private_ldt); }
unsigned private_ldt_count() { return g_private_ldt_count; }
void fail_private_ldt(int error) { g_private_ldt_error = error; }
unsigned syscall_cs() { return g_syscall_cs; }
void set_ldt_base(unsigned long base) { g_ldt_base = base; }
void set_kernel_linear(const void* object, unsigned long linear) {
  g_linear_object = object;
  g_linear = linear;
}
// The register frame ends exactly at the stack top that nxe_getparm() reports, so code that steps
// down from the top finds the same frame the test fills in.
nxe_regs* regbase() { return reinterpret_cast<nxe_regs*>(g_kstack + THREAD_SIZE - sizeof(nxe_regs)); }
const std::vector<mapping>& mappings() { return g_mappings; }
void fail_mmap(int error) { g_mmap_error = error; }
int trap_returns() { return g_trapret; }
int idt_sets() { return g_idt_sets; }
nxe_desc idt_gate(int vector) { return g_idt[vector]; }
int yields() { return g_yields; }
u32* proc_record() { return g_proc_record; }
int signals_sent() { return g_signals; }
const std::vector<std::pair<int, int>>& kills() { return g_kills; }
void reset_kills() { g_kills.clear(); }
const nxe_regs* last_trapret() { return g_last_trapret; }
unsigned long& cr0() { return g_cr0; }
unsigned long& cr4() { return g_cr4; }

int truncates() { return g_truncates; }
// Starts over with zeroed bytes and may move the buffer, so fetch image() again afterwards. A size
// of 0 takes the image away.
void set_image(unsigned bytes) { g_image.assign(bytes, 0); }
unsigned char* image() { return g_image.data(); }
int page_refs(unsigned long source) {
  auto it = g_page_refs.find(image_page(source));
  return it == g_page_refs.end() ? 0 : it->second;
}
int total_page_refs() {
  int n = 0;
  for (const auto& [page, refs] : g_page_refs) n += refs;
  return n;
}
int bad_page_refs() { return g_bad_page_refs; }
int live_cookies() { return int(g_cookies.size()); }
long live_pages() { return g_live_pages; }
u32* pagedir() { return g_pagedir; }
int tlb_flushes() { return g_tlb_flushes; }
int invlpgs() { return g_invlpgs; }
unsigned long last_invlpg() { return g_last_invlpg; }
void set_upageflt(int resolved) { g_upageflt_result = resolved; }
int upagefaults() { return g_upagefaults; }
unsigned long& cr2() { return g_cr2; }
unsigned long& dr6() { return g_dr6; }
unsigned long& dr7() { return g_dr7; }
unsigned short& fpu_status() { return g_fpu_status; }
int fpu_clears() { return g_fpu_clears; }
void set_port(unsigned port, unsigned value) { g_ports[port] = value; }
const std::vector<port_write>& port_writes() { return g_port_writes; }
void clear_port_writes() { g_port_writes.clear(); }
const std::vector<remap>& remaps() { return g_remaps; }

void set_ppi_driver(u32 handle, hk_ppi_fn fn) { g_ppi_drivers[handle] = fn; }
int poll_waits() { return g_poll_waits; }

}  // namespace fake

using namespace fake;

extern "C" {

void* kmalloc(size_t size, unsigned int) {
  if (g_pass == 0 && g_fail > 0) {
    --g_fail;
    return nullptr;
  }
  if (g_pass > 0) --g_pass;
  ++g_live;
  // A request for zero bytes still gets a real block, so null keeps meaning failure.
  return std::malloc(size ? size : 1);
}

void kfree(const void* block) {
  if (!block) return;
  --g_live;
  std::free(const_cast<void*>(block));
}

int printk(const char* format, ...) {
  // Text past 511 characters is cut from the log, though the return value is the full length.
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_log += buf;
  return n;
}

// The table is kept by pointer, so device() returns the very object the module registered. A
// second registration under the same name is refused and leaves the first in place.
int register_chrdev(unsigned int, const char* name, const file_operations* fops) {
  if (g_devices.count(name)) return -EBUSY;
  g_devices[name] = fops;
  return 254;
}

int unregister_chrdev(unsigned int, const char* name) { return g_devices.erase(name) ? 0 : -EINVAL; }

void init_timer(timer_list* t) { t->next = t->prev = nullptr; }
void add_timer(timer_list* t) { g_timers.push_back(t); }
// Answers 1 if the timer was still pending. Inside its own callback it answers 0, since tick() has
// already removed it.
int del_timer(timer_list* t) {
  auto it = std::find(g_timers.begin(), g_timers.end(), t);
  if (it == g_timers.end()) return 0;
  g_timers.erase(it);
  return 1;
}

// Saving and restoring carries the whole word, so a cli() between the two is undone only if
// interrupts were on when it was saved.
unsigned long hk_save_flags(void) { return g_flags; }
void hk_restore_flags(unsigned long flags) { g_flags = flags; }
void cli(void) { g_flags &= ~X86_EFLAGS_IF; }
void sti(void) { g_flags |= X86_EFLAGS_IF; }

task_struct* get_current(void) { return &g_task; }
unsigned int task_euid(task_struct*) { return g_euid; }
int suser(void) { return g_euid == 0; }
int signal_pending(task_struct*) { return g_signal; }
int send_sig(int, task_struct*, int) {
  ++g_signals;
  return 0;
}
int kill_proc(int pid, int sig, int) {
  g_kills.emplace_back(pid, sig);
  return 0;
}

void init_waitqueue_head(wait_queue_head* q) { q->first = nullptr; }
void poll_wait(file*, wait_queue_head*, poll_table* table) {
  if (table) ++g_poll_waits;
}
hk_ppi_fn hk_ppi_function(u32 handle) {
  auto it = fake::g_ppi_drivers.find(handle);
  return it == fake::g_ppi_drivers.end() ? nullptr : it->second;
}
// The outcome of the sleep is dropped here; a caller learns of a signal through signal_pending().
void sleep_on(wait_queue_head*) { sleep_now(); }
void interruptible_sleep_on(wait_queue_head*) { sleep_now(); }
void wake_up(wait_queue_head*) { ++g_wakeups; }
void wake_up_interruptible(wait_queue_head*) { ++g_wakeups; }

// User memory is this process's memory, with the image at its view when one
// is set and the paged addresses through the page tables; addresses from
// 0xfff00000 up are unmapped.
unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
  // The paged range is tried first, then the image, then host memory. The answer is the number of
  // bytes not copied: for the last two all or nothing, for paged addresses possibly a part.
  if (in_paged(uintptr_t(from))) return paged_copy(uintptr_t(from), to, n, false);
  bool outside;
  if (unsigned char* at = in_image(uintptr_t(from), n, &outside)) {
    std::memcpy(to, at, n);
    return 0;
  }
  // The outside flag stops a range that runs off the image from being taken for an ordinary host
  // address.
  if (outside || uintptr_t(from) >= 0xfff00000u || !in_window(uintptr_t(from), n)) return n;
  std::memcpy(to, from, n);
  return 0;
}
unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
  // paged_copy() serves both directions through one pointer; with write set it only reads from the
  // kernel side, so casting away const changes nothing there.
  if (in_paged(uintptr_t(to))) return paged_copy(uintptr_t(to), const_cast<void*>(from), n, true);
  bool outside;
  if (unsigned char* at = in_image(uintptr_t(to), n, &outside)) {
    std::memcpy(at, from, n);
    return 0;
  }
  if (outside || uintptr_t(to) >= 0xfff00000u || !in_window(uintptr_t(to), n)) return n;
  std::memcpy(to, from, n);
  return 0;
}

// The wall clock runs with jiffies from the time the test set, in the test's zone.
struct timezone sys_tz;
void do_gettimeofday(struct timeval* tv) {
  tv->tv_sec = g_wall_clock + long(jiffies / HZ);
  // A tick counts as 10000 microseconds, which matches an HZ of 100: 250 jiffies then read as 2
  // seconds and 500000 microseconds.
  tv->tv_usec = long(jiffies % HZ) * 10000;
  // The zone is published here, so a value from set_time_zone() becomes visible in sys_tz with the
  // next call.
  sys_tz.tz_minuteswest = g_minutes_west;
}

int remap_page_range(unsigned long from, unsigned long physical, unsigned long length, unsigned int) {
  fake::g_remaps.push_back({from, physical, length});
  return 0;
}
long nxe_virt_to_phys(unsigned long address) { return long(address); }
// Only the exact address given to set_kernel_linear() is translated. The null test matters because
// the stored object is null after a reset.
unsigned long nxe_kernel_linear(const void* address) { return address && address == g_linear_object ? g_linear : 0; }

int nxe_getparm(int n, unsigned long* out) {
  switch (n) {
    case NXE_PARM_KSTACK_TOP:
      *out = reinterpret_cast<unsigned long>(g_kstack + THREAD_SIZE);
      return 0;
    case NXE_PARM_PROC_RECORD:
      *out = reinterpret_cast<unsigned long>(g_proc_record);
      return 0;
    case NXE_PARM_LDT_BASE:
      *out = g_ldt_base;
      return 0;
    // The magic value is the answer of the reduced interface; the full one answers 0, and both
    // return success.
    case NXE_PARM_PROBE:
      *out = g_full_nxe ? 0 : NXE_PROBE_MAGIC;
      return 0;
    case NXE_PARM_TASK_MASK:
      *out = ~(unsigned long)(THREAD_SIZE - 1);
      return 0;
    case NXE_PARM_VERSION:
      *out = NXE_VERSION;
      return 0;
    case NXE_PARM_NUM_CPUS:
      *out = 1;
      return 0;
    // When the wait functions are switched off the call still succeeds but yields 0, so the caller
    // has to check the pointer and not just the return code.
    case NXE_PARM_WAIT_FN:
      *out = g_wait_fns ? reinterpret_cast<unsigned long>(&fake_wait) : 0;
      return 0;
    case NXE_PARM_WAKEUP_FN:
      *out = g_wait_fns ? reinterpret_cast<unsigned long>(&fake_wakeup) : 0;
      return 0;
    case NXE_PARM_POLLWAKE_FN:
      *out = g_wait_fns ? reinterpret_cast<unsigned long>(&fake_pollwake) : 0;
      return 0;
    default:
      return -EINVAL;
  }
}

void nxe_post_event(unsigned long) { ++g_posted; }
void nxe_process_trapret(nxe_regs* regbase) {
  ++g_trapret;
  // Keeps the pointer, not a copy, so the test sees the frame as it stands when it looks.
  g_last_trapret = regbase;
}

unsigned long read_cr0(void) { return g_cr0; }
unsigned long read_cr4(void) { return g_cr4; }
void write_cr0(unsigned long value) { g_cr0 = value; }
void write_cr4(unsigned long value) { g_cr4 = value; }

void nxe_set_vm86p(void* session) { g_sessions[g_task.pid] = session; }
void* nxe_get_vm86p(void) { return g_sessions[g_task.pid]; }
int nxe_check_vm86(void) { return g_vm_marks[g_task.pid]; }
void nxe_mark_vm86(void) { g_vm_marks[g_task.pid] = true; }
void nxe_clear_vm86(void) { g_vm_marks[g_task.pid] = false; }
nxe_tss* nxe_alloc_priv_tss(void) { return &g_tss; }
void nxe_yield(void) { ++g_yields; }

int nxe_set_idt_entry(int vector, const nxe_desc* gate, nxe_desc* old_gate) {
  // The old gate has to be read before the line below overwrites it; a vector never set gives a
  // zeroed one.
  if (old_gate) *old_gate = g_idt[vector];
  g_idt[vector] = *gate;
  ++g_idt_sets;
  return 0;
}
void nxe_set_idt_dpl(void) {}

int nxe_install_hook(int id, nxe_hook_fn fn) {
  if (id < 0 || id >= NXE_HOOK_COUNT || !fn) return -EINVAL;
  // An occupied hook is never replaced; it has to be removed first.
  if (g_hooks[id] || g_taken[id]) return -EBUSY;
  g_hooks[id] = fn;
  return 0;
}

int nxe_remove_hook(int id) {
  if (id < 0 || id >= NXE_HOOK_COUNT || !g_hooks[id]) return -EINVAL;
  g_hooks[id] = nullptr;
  return 0;
}

int nxe_set_gdt_entry(unsigned int selector, const nxe_desc* desc) {
  g_gdt[selector >> 3] = *desc;
  return 0;
}

int nxe_set_ldt_entry(unsigned int selector, const nxe_desc* desc) {
  g_ldt[selector >> 3] = *desc;
  return 0;
}

int nxe_set_private_ldt(void* pages, unsigned int count) {
  // Pages and count go together: both given installs a table, null with 0 removes it, and a mix is
  // refused.
  if ((pages == nullptr) != (count == 0)) return -EINVAL;
  // The injected error applies to installing only, so cleanup can still remove the table while it
  // is set.
  if (pages && g_private_ldt_error) return -g_private_ldt_error;
  g_private_ldt = pages;
  g_private_ldt_count = count;
  return 0;
}

int nxe_set_syscall_cs(unsigned int selector) {
  g_syscall_cs = selector;
  return 0;
}

long mmap_k(unsigned long address, unsigned long length, int prot, int flags, int fd, unsigned long offset,
            int* error) {
  // Recorded before the outcome is decided, so attempts that fail show up in mappings() too.
  // Nothing is really mapped; success just echoes the requested address.
  g_mappings.push_back(mapping{address, length, prot, flags, fd, offset, false});
  *error = g_mmap_error;
  return g_mmap_error ? -1 : long(address);
}

int munmap_k(unsigned long address, unsigned long length) {
  g_mappings.push_back(mapping{address, length, 0, 0, -1, 0, true});
  return 0;
}

int mprotect_k(unsigned long address, unsigned long length, int prot) {
  g_mappings.push_back(mapping{address, length, prot, 0, -1, 0, false, true});
  return 0;
}

int ftruncate_k(int, unsigned long) {
  ++g_truncates;
  return 0;
}

unsigned long __get_free_pages(unsigned int, unsigned long order) {
  // The block is 4096 << order bytes, 16384 for order 2, and counts once in g_live_pages whatever
  // its order. Its contents are not cleared; get_free_page() does that for single pages.
  void* p = std::aligned_alloc(4096, 4096ul << order);
  if (p) ++g_live_pages;
  return reinterpret_cast<unsigned long>(p);
}
unsigned long get_free_page(unsigned int gfp) {
  unsigned long page = __get_free_pages(gfp, 0);
  if (page) std::memset(reinterpret_cast<void*>(page), 0, 4096);
  return page;
}
void free_pages(unsigned long address, unsigned long) {
  if (!address) return;
  --g_live_pages;
  std::free(reinterpret_cast<void*>(address));
}

void* nxe_get_pagedir(void) { return g_pagedir; }

unsigned long nxe_add_page_ref(unsigned long source) {
  bool outside;
  // Zero tells the caller that the source is not in the image. Otherwise the answer is the frame
  // with the present bit, a form that paged() accepts for reads once stored in a table.
  if (!in_image(source, 1, &outside)) return 0;
  ++g_page_refs[image_page(source)];
  return phys_of(source) | 1;
}

void nxe_remove_page_ref(unsigned long source, unsigned long entry, void* cookie, unsigned long offset) {
  // A release must match what was taken: the frame in the entry, the exact offset from the start
  // of the view, and a cookie still live. A mismatch is counted as bad and leaves the reference in
  // place, so the test sees both.
  bool named = (entry & ~0xffful) == phys_of(source) && offset == source - kImageView &&
               g_cookies.count(static_cast<int*>(cookie));
  auto it = g_page_refs.find(image_page(source));
  if (!named || it == g_page_refs.end() || it->second == 0) {
    ++g_bad_page_refs;
    return;
  }
  if (--it->second == 0) g_page_refs.erase(it);
}

void* nxe_get_file_cookie(int fd) {
  if (fd < 0) return nullptr;
  // Two calls for the same descriptor give two different cookies, and each needs its own put.
  int* cookie = new int(fd);
  g_cookies[cookie] = true;
  return cookie;
}
void nxe_put_file_cookie(void* cookie) {
  auto it = g_cookies.find(static_cast<int*>(cookie));
  if (it == g_cookies.end()) return;
  delete it->first;
  g_cookies.erase(it);
}

void nxe_flush_tlb(void) { ++g_tlb_flushes; }
void nxe_invlpg(unsigned long address) {
  ++g_invlpgs;
  g_last_invlpg = address;
}
int nxe_upageflt(unsigned long, unsigned long) {
  ++g_upagefaults;
  return g_upageflt_result;
}
void nxe_pgfault_get_state(nxe_pgfault_state* state) { *state = g_pgfault_state; }
void nxe_pgfault_restore_state(const nxe_pgfault_state* state) { g_pgfault_state = *state; }

unsigned long read_cr2(void) { return g_cr2; }
void write_cr2(unsigned long value) { g_cr2 = value; }
unsigned long read_dr6(void) { return g_dr6; }
void write_dr6(unsigned long value) { g_dr6 = value; }
unsigned long read_dr7(void) { return g_dr7; }
unsigned long store_gdt_base(void) { return 0; }
unsigned int store_gdt_limit(void) { return 0; }
unsigned int store_ldt(void) { return 0; }
unsigned short hk_fnstsw(void) { return g_fpu_status; }
void hk_fnclex(void) {
  ++g_fpu_clears;
  // The condition bits and the stack top survive: 0xb084 becomes 0x3000.
  g_fpu_status &= 0x7f00;  // the exception flags, SF, ES and B
}

unsigned char inb(unsigned short port) { return (unsigned char)port_read(port, 1); }
unsigned short inw(unsigned short port) { return (unsigned short)port_read(port, 2); }
unsigned int inl(unsigned short port) { return port_read(port, 4); }
void outb(unsigned char value, unsigned short port) { port_out(port, 1, value); }
void outw(unsigned short value, unsigned short port) { port_out(port, 2, value); }
void outl(unsigned int value, unsigned short port) { port_out(port, 4, value); }

}  // extern "C"
