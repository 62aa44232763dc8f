// The mouse node's table, its attach of the bus mouse, the events the host
// side writes and the description of the device.
#include <hk/kernel.h>
#include <hk/uaccess.h>

#include "core/locks.h"
#include "core/module.h"
#include "core/session_table.h"
#include "node_requests.h"
#include "pic.h"
#include "vmouse_node.h"

// Gives a session a bus mouse and feeds it events written by the host side. An open claims a table
// entry for the caller's session, DINIT then builds the mouse and connects its ports and
// interrupt, and after that events can be queued or waited out. An entry has two possible owners:
// closing the file frees it if nothing was attached, otherwise it stays taken until the session's
// memory is released. The table lock covers claiming and freeing entries, the session's lock
// covers the event queue.
vmse_entry* _V_vmse_devarray_p;

namespace {

vxllock* _V_vmse_dev_lock;
int vmse_major = -1;
const char kName[] = "vmouse";
constexpr u8 kDevLockLevel = 160;
constexpr u32 VPIF_MOUSE = 0x10000;
constexpr u32 kLoPort = 0x23c, kHiPort = 0x241;
constexpr int PPI_CONNECT = 0, PPI_DISCONNECT = 1, PPI_SET = 10;

vmse_entry* entry_at(u32 index) {
  return _V_vmse_devarray_p && index < u32(_V_max_num_sessions) ? &_V_vmse_devarray_p[index] : nullptr;
}

// Takes the table lock itself, so it must not be called with that lock held.
void free_entry(vmse_entry* e) {
  LockHold hold(_V_vmse_dev_lock, LockHold::kPlain);
  *e = vmse_entry{};
  // Zero is not the free mark: without this line the wiped entry would look claimed and no open
  // would find it again.
  e->irq = VMSE_FREE_IRQ;
}

// The record's release with the session's memory: its entry is free again.
void release_record(vm86*, void* memory) {
  auto* m = static_cast<vmse*>(memory);
  // The pending delay is cancelled first, as it refers to a record whose memory is about to go.
  _V_vmse_cancel_delay(m);
  // The entry is null when attach failed before linking the two; the close of the file frees it
  // then.
  if (m->entry) free_entry(m->entry);
}

int attach(vmse_entry* e, vm86* p, const dinit_req& req) {
  if (e->flags & DEV_ATTACHED) return EBUSY;
  // One mouse per session.
  if (_V_get_dfunc(p, kLoPort)) return EBUSY;
  // Hands over release_record, which is how the entry becomes free when the session's memory goes.
  vmse* m = _V_getvmse(p, e->irq, release_record);
  if (!m) return ENOMEM;
  vpistruct* v = _vddi_alloc_vpistr(p);
  if (!v) return ENOMEM;
  v->v_vpivmfunc = _V_virvmse;
  v->v_vdev = m;
  v->vpi_flags = VPIF_MOUSE;
  v->owner = p;
  m->vpi = v;
  if (req.ppi_magic) {
    if (req.ppi_magic == PPI_MAGIC && !req.ppi_func) return EINVAL;
    if (int err = _V_record_ppi(v, req)) return err;
    // Held for the connect call only; it is dropped at the end of this block, before the ports are
    // added.
    SessionLock hold(p);
    if (!_V_call_ppi(v, PPI_CONNECT, reinterpret_cast<uintptr_t>(v))) return ENOENT;
  }
  devfunc range{kLoPort, kHiPort, v};
  if (!_vddi_add_vpi(p, &range)) return ENOENT;
  m->irq = _vddi_connect_irq(int(m->irq_line), p, nullptr);
  if (!m->irq) return ENOENT;
  // The entry is linked last. If a step above fails, DEV_ATTACHED stays clear and a close frees
  // the entry at once.
  LockHold hold(_V_vmse_dev_lock, LockHold::kPlain);
  m->entry = e;
  e->record = m;
  e->vpi = v;
  e->flags |= DEV_ATTACHED;
  return 0;
}

int dinit(vmse_entry* e, unsigned long argument) {
  dinit_req req;
  if (copy_from_user(&req, reinterpret_cast<const void*>(argument), sizeof req)) return EFAULT;
  vm86* p;
  if (int err = _V_member_session(req.task_id, &p)) return err;
  // The caller may belong to the session it names, but the mouse goes only to the one that opened
  // the entry.
  int err = p == e->session ? attach(e, p, req) : EPERM;
  _vddi_release_vm86p(p);
  return err;
}

int mouse_event(vmse_entry* e, unsigned long argument) {
  vmse_event ev;
  if (!(e->flags & DEV_ATTACHED) || copy_from_user(&ev, reinterpret_cast<const void*>(argument), sizeof ev))
    return EFAULT;
  SessionLock hold(e->session);
  // EAGAIN tells the writer that the mouse did not take the event.
  return _V_vmseintr(e->record, ev) ? 0 : EAGAIN;
}

int mouse_wait(vmse_entry* e) {
  if (!(e->flags & DEV_ATTACHED)) return EFAULT;
  vmse* m = e->record;
  vm86* p = e->session;
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  // Waits until the queue is empty, not merely until there is room. The flag is set anew before
  // each sleep, since events may have been added by the time the writer wakes. A session that has
  // ended also returns 0.
  while (_V_long_queue_count(&m->queue) && !p->v_ended) {
    m->flags |= VMSE_WRITER_WAITS;
    if (_V_vxlcv_wait_sig(p->v_mouse_cv, p->vxl_v_vm86lock)) return EINTR;
  }
  return 0;
}

int set_ppi(vmse_entry* e, unsigned long argument) {
  dinit_req req;
  if (copy_from_user(&req, reinterpret_cast<const void*>(argument), sizeof req)) return EFAULT;
  // Unlike the attach, a request without a driver is refused here; unset_ppi is the way to remove
  // one.
  if (req.ppi_magic != PPI_MAGIC || !req.ppi_func) return EINVAL;
  if (int err = _V_record_ppi(e->vpi, req)) return err;
  SessionLock hold(e->session);
  return _V_call_ppi(e->vpi, PPI_SET, reinterpret_cast<uintptr_t>(e->vpi)) ? 0 : ENOENT;
}

int unset_ppi(vmse_entry* e) {
  vpistruct* v = e->vpi;
  if (v->ppi_magic != PPI_MAGIC || !v->ppi_func) return EINVAL;
  // Called while the vpi still holds the driver's function and data, which are cleared just after.
  // A second unset then finds no magic and gets EINVAL.
  _V_call_ppi(v, PPI_DISCONNECT, reinterpret_cast<uintptr_t>(v));
  v->ppi_magic = 0;
  v->ppi_func = v->ppi_data = nullptr;
  return 0;
}

int devinfo(vmse_entry* e, unsigned long argument) {
  // Zeroed because the whole record is copied out, including bytes that nothing below fills in.
  devinfo_buf info{};
  const char kMouse[] = "MOUSE";
  // sizeof counts the terminator, so six bytes are copied.
  for (u32 i = 0; i < sizeof kMouse; ++i) info.name[i] = kMouse[i];
  _V_devinfo_port_irq(info.resources, kLoPort, kHiPort - kLoPort, e->irq);
  return copy_to_user(reinterpret_cast<void*>(argument), &info, sizeof info) ? EFAULT : 0;
}

int vmse_open(inode* node, file* filp) {
  u32 index;
  if (int err = _V_vmse_open(MINOR(node->i_rdev), &index)) return -err;
  // The minor only gives the interrupt line, and several opens may share it, so the file itself
  // has to remember its entry.
  filp->private_data = &_V_vmse_devarray_p[index];
  return 0;
}

// Pointer difference within the table, which turns the remembered entry back into its index.
u32 index_of(file* filp) { return u32(static_cast<vmse_entry*>(filp->private_data) - _V_vmse_devarray_p); }

int vmse_release(inode*, file* filp) {
  _V_vmse_release_entry(index_of(filp));
  return 0;
}

int vmse_ioctl(inode*, file* filp, unsigned int request, unsigned long argument) {
  s32 value = 0;
  int err = _V_vmse_ioctl(index_of(filp), request, argument, &value);
  _V_log_node_request("vmouse", int(index_of(filp)), request, err);
  return err ? -err : value;
}

}  // namespace

const file_operations vmse_fops = {
    nullptr, nullptr, nullptr, nullptr, vmse_ioctl, nullptr, vmse_open, vmse_release,
};

int _V_vmseinit() {
  if (!_V_vxllock_alloc(&_V_vmse_dev_lock, "vmse_dev", kDevLockLevel, VXLLOCK_MODULE_LIST)) {
    printk("vmseinit: lock allocate failed\n");
    return ENOMEM;
  }
  _V_vmse_devarray_p = static_cast<vmse_entry*>(
      _V_kmem_alloc(KMEM_MODULE_LIST | KMEM_ZERO, u32(_V_max_num_sessions) * sizeof(vmse_entry), KMEM_KIND_KERNEL));
  if (!_V_vmse_devarray_p) return ENOMEM;
  for (u32 i = 0; i < u32(_V_max_num_sessions); ++i) _V_vmse_devarray_p[i].irq = VMSE_FREE_IRQ;
  // Ten milliseconds to a tick, rounded down: 55 gives 5 ticks, and anything below 10 gives none.
  _V_vmse_button_delay_ticks = _V_vmse_button_delay_millisec / 10;
  vmse_major = register_chrdev(0, kName, &vmse_fops);
  return vmse_major < 0 ? -vmse_major : 0;
}

void _V_vmse_unload() {
  if (vmse_major >= 0) unregister_chrdev(unsigned(vmse_major), kName);
  vmse_major = -1;
  _V_vmse_devarray_p = nullptr;  // module-lifetime memory, freed with the module's list
  _V_vmse_dev_lock = nullptr;
}

int _V_vmse_open(u32 irq, u32* index) {
  if (!_V_vmse_devarray_p || !_V_vmse_dev_lock) return ENOMEM;
  if (irq < 2 || irq > 5) return ENXIO;
  vm86* p = _V_caller_session();
  if (!p) return ENODEV;
  // Search and claim share one hold, so two opens can't take the same entry.
  LockHold hold(_V_vmse_dev_lock, LockHold::kPlain);
  for (u32 i = 0; i < u32(_V_max_num_sessions); ++i) {
    vmse_entry& e = _V_vmse_devarray_p[i];
    if (e.irq != VMSE_FREE_IRQ) continue;
    e.flags = DEV_OPEN;
    e.irq = u16(irq);
    e.session = p;
    *index = i;
    return 0;
  }
  return ENODEV;
}

void _V_vmse_release_entry(u32 index) {
  vmse_entry* e = entry_at(index);
  if (!e) return;
  // An attached mouse keeps its entry until the session's memory goes.
  if (e->flags & DEV_ATTACHED) {
    LockHold hold(_V_vmse_dev_lock, LockHold::kPlain);
    // Further requests on the entry are refused, while its interrupt line stays set and keeps it
    // from being claimed again.
    e->flags &= ~DEV_OPEN;
    return;
  }
  free_entry(e);
}

int _V_vmse_ioctl(u32 index, unsigned command, unsigned long argument, s32* result) {
  vmse_entry* e = entry_at(index);
  if (!e || !(e->flags & DEV_OPEN)) return EBADF;
  int err;
  switch (command) {
    case DINIT: err = dinit(e, argument); break;
    case VIOC_MSE_WAIT: err = mouse_wait(e); break;
    case VIOC_MSE_EVENT: err = mouse_event(e, argument); break;
    case VIOC_HOST_QUERY1:
    // Answered with success without asking the driver.
    case VIOC_HOST_QUERY2: err = 0; break;
    // The vpi is null until the attach, so both driver requests depend on this test.
    case VIOC_SET_PPI: err = (e->flags & DEV_ATTACHED) ? set_ppi(e, argument) : EBADF; break;
    case VIOC_UNSET_PPI: err = (e->flags & DEV_ATTACHED) ? unset_ppi(e) : EBADF; break;
    case DEVINFO: err = devinfo(e, argument); break;
    default: err = EINVAL;
  }
  if (!err) *result = 1;
  return err;
}
