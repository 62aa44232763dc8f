// NXE: per-process virtual-machine state, hooks, events and parameters.
#include <hk/nxe.h>
#include <hk/sched.h>
#include <cpu/cpu.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "nxe_hooks.h"
#include "core/inject.h"
#include "core/klock.h"
#include "core/task.h"
#include "core/wait.h"
#include "memory/physmem.h"

// nxe_alloc_priv_tss writes 104 as the bitmap's offset, so the structure must match it.
static_assert(offsetof(nxe_tss, io_bitmap) == 104, "i386 TSS, its bitmap after it");
static_assert(sizeof(nxe_desc) == 8, "descriptor");
static_assert(sizeof(nxe_regs) == 84 && offsetof(nxe_regs, session) == 76, "regbase");

namespace hk {

namespace {

// One function per hook id; null marks a free slot.
nxe_hook_fn g_hooks[NXE_HOOK_COUNT] = {};

// Slot of the session pointer in the kernel stack: the word after regbase.
void** session_slot(Task& task) {
  // The session field is at byte 76 of the 84-byte nxe_regs, so in a frame ending at the stack top
  // it lies 84 - 76 = 8 bytes below the top.
  return reinterpret_cast<void**>(task.pub.kstack + THREAD_SIZE - 8);
}

// Wait function of the full interface: sleeps on the queue at cv, releasing
// the module's lock word; the kernel lock makes the release and the sleep one step.
int svwait(void* cv, volatile unsigned long* lock_word, int interruptible) {
  Waiter waiter;
  waiter.interruptible = interruptible != 0;
  wait_queue_entry link{nullptr, &waiter};
  wait_queue_head* queue = static_cast<wait_queue_head*>(cv);
  // The waiter is queued before the lock word is cleared, so a wakeup by the next holder finds it.
  // Waiter and link live on this stack and must be unlinked before the function returns.
  queue_add(queue, &link);
  *lock_word = 0;
  bool signalled = sleep_waiter(waiter);
  queue_remove(queue, &link);
  *lock_word = 1;
  return signalled ? 1 : 0;
}

void svwakeup(void* cv) { wake_up(static_cast<wait_queue_head*>(cv)); }
void pollwake(wait_queue_head* queue) { wake_up_interruptible(queue); }

}  // namespace

void nxe_run_hook(int id, unsigned long arg) {
  if (id >= 0 && id < NXE_HOOK_COUNT && g_hooks[id]) g_hooks[id](arg);
}

void nxe_fork(Task& child, Task& parent) {
  void* session = *session_slot(parent);
  *session_slot(child) = session;
  // The session word is copied even when null, but the hook runs only for a child that inherited a
  // session.
  if (session) nxe_run_hook(NXE_HOOK_FORK, reinterpret_cast<unsigned long>(session));
}

void nxe_return_to_user(Task& task) {
  if (!task.event_posted) return;
  // The flag is cleared before the hook runs, so an event posted from inside the hook is kept for
  // the next return.
  task.event_posted = false;
  nxe_run_hook(NXE_HOOK_RET_USER, reinterpret_cast<unsigned long>(task_regbase(task)));
}

}  // namespace hk

using namespace hk;

extern "C" {

int nxe_getparm(int n, unsigned long* out) {
  Task* task = current_task();
  // The arguments are evaluated before this runs, hence the null tests at the calls. Without a
  // task the result is -ESRCH and *out stays untouched.
  auto need_task = [&](unsigned long v) {
    if (!task) return -ESRCH;
    *out = v;
    return 0;
  };
  switch (n) {
    case NXE_PARM_EVENT:
      return need_task(task ? task->event_handle : 0);
    case NXE_PARM_KSTACK_TOP:
      return need_task(task ? reinterpret_cast<unsigned long>(task->pub.kstack + THREAD_SIZE) : 0);
    case NXE_PARM_LDT_BASE:
      // A private LDT takes precedence over the task's ordinary one.
      return need_task(task ? nxe_kernel_linear(task->private_ldt ? task->private_ldt : task->ldt) : 0);
    case NXE_PARM_PROC_RECORD:
      return need_task(task ? reinterpret_cast<unsigned long>(task->proc_record) : 0);
    case NXE_PARM_PROBE:
      *out = 0;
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
    case NXE_PARM_WAIT_FN:
    case NXE_PARM_WAKEUP_FN:
    case NXE_PARM_POLLWAKE_FN: {
      // The order must follow the three parameter ids, which index the table by their distance
      // from NXE_PARM_WAIT_FN. An injected failure reports success with a null function.
      static const unsigned long fns[] = {reinterpret_cast<unsigned long>(&svwait),
                                          reinterpret_cast<unsigned long>(&svwakeup),
                                          reinterpret_cast<unsigned long>(&pollwake)};
      *out = inject_fail("nxe_wait") ? 0 : fns[n - NXE_PARM_WAIT_FN];
      return 0;
    }
    default:
      return -EINVAL;
  }
}

void nxe_set_vm86p(void* session) {
  if (Task* task = current_task()) *session_slot(*task) = session;
}

void* nxe_get_vm86p(void) {
  Task* task = current_task();
  return task ? *session_slot(*task) : nullptr;
}

int nxe_check_vm86(void) {
  Task* task = current_task();
  return task && task->vm_mark;
}

void nxe_mark_vm86(void) {
  if (Task* task = current_task()) task->vm_mark = true;
}

void nxe_clear_vm86(void) {
  if (Task* task = current_task()) task->vm_mark = false;
}

nxe_tss* nxe_alloc_priv_tss(void) {
  Task* task = current_task();
  if (!task) return nullptr;
  // The TSS is made once per task; later calls return the same one with whatever the module has
  // written to it.
  if (!task->tss) {
    static_assert(sizeof(nxe_tss) <= (kPage << kTssOrder), "TSS pages");
    void* pages = physmem_alloc(kTssOrder);
    if (!pages) return nullptr;
    // Built in place in physical memory, so the pages go back through physmem_free with kTssOrder,
    // not through delete.
    task->tss = new (pages) nxe_tss();
    // The frame of an event from virtual-8086 mode ends below the session and flags words.
    task->tss->esp0 = uint32_t(reinterpret_cast<uintptr_t>(task->pub.kstack + THREAD_SIZE - 8));
    task->tss->ss0 = 0x18;
    task->tss->io_bitmap_base = 104;
    // A set bit denies its port, so all ports covered by the bitmap start out trapping.
    for (u8& b : task->tss->io_bitmap) b = 0xff;
  }
  return task->tss;
}

int nxe_install_hook(int id, nxe_hook_fn fn) {
  // Id 5 is refused like one out of range. A taken slot gives -EBUSY, so a hook has to be removed
  // before another can replace it.
  if (id < 0 || id >= NXE_HOOK_COUNT || id == 5 || !fn) return -EINVAL;
  if (g_hooks[id]) return -EBUSY;
  g_hooks[id] = fn;
  return 0;
}

int nxe_remove_hook(int id) {
  if (id < 0 || id >= NXE_HOOK_COUNT || !g_hooks[id]) return -EINVAL;
  g_hooks[id] = nullptr;
  return 0;
}

// Marks the first live task with this handle; an unknown handle does nothing. The flag is acted on
// in nxe_return_to_user, so a CPU in the middle of guest code is asked to stop and get there.
void nxe_post_event(unsigned long handle) {
  for (auto& task : task_all()) {
    if (task->event_handle == handle && !task->exited) {
      task->event_posted = true;
      if (task->vm_cpu) cpu::request_stop(task->vm_cpu);
      return;
    }
  }
}

void nxe_yield(void) { schedule(); }

}  // extern "C"
