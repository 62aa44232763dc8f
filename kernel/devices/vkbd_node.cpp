// The keyboard node's table, its attach of the keyboard controller, the
// requests of the keyboard readers and the scan codes they write.
#include <hk/kernel.h>
#include <hk/ppi.h>
#include <hk/uaccess.h>

#include "core/locks.h"
#include "core/module.h"
#include "core/session_table.h"
#include "node_requests.h"
#include "pic.h"
#include "v86/kfuncs.h"
#include "v86/vm_sleep.h"
#include "vdsp_node.h"
#include "vkbd_node.h"

// Feeds scan codes into a session's emulated keyboard, either from a process that writes them or
// from a host driver that calls in. A minor has to be opened and then bound to a session with
// DINIT before writes are taken. Bytes pass the hot-key filter when it is on and end in
// _V_vkbdintr under the session's keyboard lock; a writer may sleep for room, the host driver's
// path does not. Entries of the table change under the table lock, hot keys and queue under the
// keyboard lock. Errors are positive errno values until the file operations negate them.
vkbd_entry* _V_vkbd_devarray_p;

namespace {

vxllock* _V_vkbd_dev_lock;
int vkbd_major = -1;
const char kName[] = "vkbd";
constexpr u8 kDevLockLevel = 160;
constexpr u32 VPIF_KBD = 0x10;
constexpr int PPI_CONNECT = 0, PPI_PROBE = 9, PPI_SET_KBD = 10, PPI_QUERY1 = 0x0b, PPI_QUERY2 = 0x0c;
constexpr int PPI_LEDS = 0x20, PPI_SPEAKER = 0x21, PPI_SPEAKER2 = 0x22;
constexpr u8 kSpeakerBits = 0x3;
constexpr u32 kSwitchKeyAsked = 0x20000;  // word 1 of VIOC_SET_KBD_PPI: enable the session-switch key
constexpr u8 kEscKey = 0x01;

// Null before the table exists, after unload and for a minor past the last session slot, so
// callers test the result instead of the range.
vkbd_entry* entry_of(u32 minor) {
  return _V_vkbd_devarray_p && minor < u32(_V_max_num_sessions) ? &_V_vkbd_devarray_p[minor] : nullptr;
}

// The host side of a session without a keyboard driver.
int virtual_kb_ppi(unsigned long data, int code, unsigned long, unsigned long, unsigned long) {
  auto* p = reinterpret_cast<vm86*>(data);
  if (code == PPI_LEDS) _V_f86_sendsvr(p, 2);
  if (code == PPI_SPEAKER || code == PPI_SPEAKER2) {
    if (p->vm86_flags & VM86F_X_READER) _V_vdsp_wake_reader(p);
    _V_f86_resched();
  }
  // The answer is 1 for unknown codes too, because the callers here read 0 from a host side as a
  // refusal.
  return 1;
}

// A host-side driver named by the request must take a keyboard.
int check_driver(const dinit_req& req, bool with_block) {
  // No magic means no host driver was named; attach then installs virtual_kb_ppi instead.
  if (req.ppi_magic == 0) return 0;
  if (req.ppi_magic != PPI_MAGIC || !with_block || !req.ppi_func) return EINVAL;
  hk_ppi_fn fn = hk_ppi_function(req.ppi_func);
  if (!fn) return EINVAL;
  // The probe must answer exactly 1. It runs before any session is looked up or changed, so a
  // refusal leaves nothing to undo.
  return fn(req.ppi_data, PPI_PROBE, 0, 0, 0) == 1 ? 0 : EACCES;
}

int copy_request(unsigned long argument, dinit_req* req, vkbd_block* block, bool* with_block) {
  if (copy_from_user(req, reinterpret_cast<const void*>(argument), sizeof *req)) return EFAULT;
  *with_block = req->d_data != 0;
  // Without a block address the caller's block stays uninitialised, so with_block has to be tested
  // before it is used.
  if (*with_block && copy_from_user(block, reinterpret_cast<const void*>(uintptr_t(req->d_data)), sizeof *block))
    return EFAULT;
  return 0;
}

// The escape keys with their shift states and the session-switch key (the
// block's word at offset 8: bits 0-7 its scan code, bits 16-31 its folded
// shift state) from the block, hot keys on; without one Esc with left ctrl
// and hot keys off. The keyboard lock is held.
void set_hotkeys(vkbd* k, const vkbd_block* block) {
  kbd_hotkeys& h = k->hot;
  // The switch key's enable and its asker's pid outlive the reset below: they come from a separate
  // request, not from the block.
  u8 switch_on = h.switch_on;
  s32 switch_pid = h.switch_pid;
  h = kbd_hotkeys{};
  h.switch_on = switch_on;
  h.switch_pid = switch_pid;
  if (!block) {
    h.esc[0] = kEscKey;
    h.esc_shift[0] = KSH_LCTRL;
    k->flags &= ~VKF_HOTKEYS;
    return;
  }
  h.word = block->hotkey_word;
  h.esc[0] = block->esc1;
  h.esc[1] = block->esc2;
  h.esc_shift[0] = block->esc1_shift;
  h.esc_shift[1] = block->esc2_shift;
  // A word of 0x00040052 gives scan code 0x52 here and shift state 0x0004 on the next line; bits
  // 8-15 survive only in h.word.
  h.switch_key = u8(block->hotkey_word);
  h.switch_shift = block->hotkey_word >> 16;
  k->kbd_type = block->kbd_type;
  k->flags |= VKF_HOTKEYS;
}

int attach(u32 minor, vkbd_entry* e, vm86* p, const dinit_req& req, const vkbd_block* block) {
  {
    LockHold hold(_V_vkbd_dev_lock, LockHold::kPlain);
    if (e->record) return EBUSY;
  }
  // One keyboard per session.
  if (p->vkbd_vptr) return EBUSY;
  // From here on the steps build the controller, its vpi, the ports and the interrupt, and the
  // table entry is filled in only when all of them have worked.
  vkbd* k = _V_getvkbd(p);
  if (!k) return ENOMEM;
  {
    LockHold hold(p->vxl_v_vkbdlock, LockHold::kPlain);
    k->minor = minor;
    set_hotkeys(k, block);
  }
  vpistruct* v = _vddi_alloc_vpistr(p);
  if (!v) return ENOMEM;
  v->v_vpivmfunc = _V_virkbd;
  v->v_vpiexfunc = reinterpret_cast<void*>(&_V_vkbd_physintr);
  v->v_vdev = k;
  v->vpi_flags = VPIF_KBD;
  v->owner = p;
  k->vpi = v;
  if (req.ppi_magic) {
    // The driver is recorded in the vpi before the connect call, which reaches it through that
    // same vpi.
    if (int err = _V_record_ppi(v, req)) return err;
    if (!_V_call_ppi(v, PPI_CONNECT, reinterpret_cast<uintptr_t>(v), reinterpret_cast<uintptr_t>(block))) return ENOENT;
  } else {
    v->ppi_magic = PPI_MAGIC;
    v->ppi_func = reinterpret_cast<void*>(&virtual_kb_ppi);
    v->ppi_data = p;
  }
  devfunc range{0x60, 0x64, v};
  if (!_vddi_add_vpi(p, &range)) return ENFILE;
  pic_callback eoi{_V_eoi_kbd, k, nullptr, PIC_CB_EOI};
  k->irq = _vddi_connect_irq(1, p, &eoi);
  if (!k->irq) return EXDEV;
  // Set only once ports and interrupt are connected; the test for a second keyboard above relies
  // on it.
  p->vkbd_vptr = v;
  LockHold hold(_V_vkbd_dev_lock, LockHold::kPlain);
  // The entry needs its own reference, as dinit drops the one it looked the session up with as
  // soon as attach returns. Closing the minor gives this one back.
  _V_hold_vm86p(p);
  e->record = k;
  e->session = p;
  e->flags |= DEV_ATTACHED;
  return 0;
}

int dinit(u32 minor, vkbd_entry* e, unsigned long argument) {
  dinit_req req;
  vkbd_block block;
  bool with_block;
  if (int err = copy_request(argument, &req, &block, &with_block)) return err;
  if (int err = check_driver(req, with_block)) return err;
  vm86* p;
  if (int err = _V_member_session(req.task_id, &p)) return err;
  // A null block selects the default hot keys in set_hotkeys.
  int err = attach(minor, e, p, req, with_block ? &block : nullptr);
  // Dropped on success and failure alike, since attach takes a separate reference for the entry.
  _vddi_release_vm86p(p);
  return err;
}

int set_kbd_ppi(vkbd_entry* e, unsigned long argument) {
  dinit_req req;
  vkbd_block block;
  bool with_block;
  if (int err = copy_request(argument, &req, &block, &with_block)) return err;
  // Tested before check_driver, which lets a zero magic pass. With the magic right, check_driver
  // also insists on a block, so block is filled in wherever it is used below.
  if (req.ppi_magic != PPI_MAGIC) return EINVAL;
  if (int err = check_driver(req, with_block)) return err;
  vkbd* k = e->record;
  // The switch key signals its asker: only a process of the session may ask.
  bool switch_key = req.d_flags & kSwitchKeyAsked;
  if (switch_key && _V_caller_session() != k->session) return EPERM;
  {
    LockHold hold(k->session->vxl_v_vkbdlock, LockHold::kPlain);
    if (switch_key) {
      // Set before set_hotkeys, which carries both fields over its reset.
      k->hot.switch_on = 1;
      k->hot.switch_pid = current->pid;
    }
    set_hotkeys(k, &block);
  }
  if (int err = _V_record_ppi(k->vpi, req)) return err;
  // The block lives in this stack frame, so the driver may use the pointer only during the call.
  return _V_call_ppi(k->vpi, PPI_SET_KBD, reinterpret_cast<uintptr_t>(k->vpi), reinterpret_cast<uintptr_t>(&block))
             ? 0
             : ENOENT;
}

int put_u32(unsigned long argument, u32 value) {
  return copy_to_user(reinterpret_cast<void*>(argument), &value, sizeof value) ? EIO : 0;
}

// The session of the server process with that id, else of that slot; with a reference.
vm86* session_of_reader(u32 word) {
  // Server ids are tried before slot numbers: a word of 3 means slot 3 only if no session in use
  // has a server process with id 3.
  for (u32 slot = 0; _V_task_table && slot < u32(_V_max_num_sessions); ++slot) {
    if (_V_task_table[slot].in_use != TASK_IN_USE) continue;
    vm86* p = _V_pid_to_vm86p(slot);
    if (p && p->v_svrpid == word) return p;
    // Each lookup that doesn't match gives its reference back; only the session returned keeps
    // one, for the caller to release.
    if (p) _V_release_vm86p(p);
  }
  return word < u32(_V_max_num_sessions) ? _V_pid_to_vm86p(word) : nullptr;
}

// Needs an open minor but no attached keyboard, because the session comes from the request and not
// from the entry.
int get_codepage(unsigned long argument) {
  vkbd_codepage_req req;
  auto* user = reinterpret_cast<vkbd_codepage_req*>(argument);
  if (copy_from_user(&req, user, sizeof req)) return EFAULT;
  vm86* p = session_of_reader(req.task_id);
  if (!p) return ESRCH;
  req.codepage = p->v_codepage;
  _V_release_vm86p(p);
  return copy_to_user(user, &req, sizeof req) ? EFAULT : 0;
}

int attached_request(vkbd_entry* e, unsigned command, unsigned long argument) {
  vkbd* k = e->record;
  switch (command) {
    case VIOC_KBD_ATTACH: {
      LockHold hold(k->session->vxl_v_vkbdlock, LockHold::kPlain);
      // From now on a writer that finds the queue full gets EIO at once instead of sleeping in
      // queue_byte.
      k->flags |= VKF_NO_WAIT;
      return 0;
    }
    case VIOC_GETLEDS: return put_u32(argument, k->leds);
    case VIOC_GETSPEAKER:
      // Both low bits of port 0x61 must be set: 0x33 reports the count, 0x32 reports 0.
      return put_u32(argument, (k->port61 & kSpeakerBits) == kSpeakerBits ? k->speaker_count : 0);
    case VIOC_HOST_QUERY1:
    case VIOC_HOST_QUERY2:
      return _V_call_ppi(k->vpi, command == VIOC_HOST_QUERY1 ? PPI_QUERY1 : PPI_QUERY2,
                         reinterpret_cast<uintptr_t>(k->vpi))
                 ? 0
                 : ENOENT;
    case VIOC_SET_PPI: return set_kbd_ppi(e, argument);
  }
  return EINVAL;
}

// Has to name the same commands as the switch in attached_request; one missing here is answered
// with EINVAL before it gets there.
bool needs_attach(unsigned command) {
  switch (command) {
    case VIOC_KBD_ATTACH:
    case VIOC_GETLEDS:
    case VIOC_GETSPEAKER:
    case VIOC_HOST_QUERY1:
    case VIOC_HOST_QUERY2:
    case VIOC_SET_PPI: return true;
  }
  return false;
}

// One byte to the keyboard's queue, waiting once for room unless writers must not wait.
int queue_byte(vkbd_entry* e, u8 byte, u8 previous) {
  vkbd* k = e->record;
  vm86* p = k->session;
  LockHold hold(p->vxl_v_vkbdlock, LockHold::kPlain);
  // The common case: there is room and the byte is queued without sleeping.
  if (_V_vkbdintr(k, byte)) return 0;
  if (k->flags & VKF_NO_WAIT) return EIO;
  k->flags |= VKF_WRITER_WAITS;
  // The flag is set here and cleared by whoever makes room, so a wake-up that leaves it set goes
  // back to sleep. The end of the session also stops the wait, and a signal gives EINTR.
  while ((k->flags & VKF_WRITER_WAITS) && !p->v_ended)
    if (_V_vxlcv_wait_sig(p->v_kbd_cv, p->vxl_v_vkbdlock)) return EINTR;
  // The keyboard may have been detached while the writer slept, so the record is compared again
  // before k is used for queueing.
  if (e->record != k || (k->flags & VKF_GOING)) return EIO;
  // The pair went together: its prefix goes again.
  if (previous == 0xe0) _V_vkbdintr(k, 0xe0);
  // There is no second wait: if the queue is full again the write ends with EIO.
  return _V_vkbdintr(k, byte) ? 0 : EIO;
}

// A byte from the writer: through the hot keys when they are on, then what
// they pass on to the queue; their signal once the lock is dropped.
int give_byte(vkbd_entry* e, u8 byte, u8* previous) {
  vkbd* k = e->record;
  kbd_passed out{};
  {
    LockHold hold(k->session->vxl_v_vkbdlock, LockHold::kPlain);
    // The filter may pass on no byte at all; the loop below then does nothing and the byte still
    // counts as taken.
    if (k->flags & VKF_HOTKEYS) _V_vkbd_sep(k, byte, &out);
    else out.bytes[out.count++] = byte;
  }
  if (out.signal) _V_vkbd_server_signal(k->session, out.signal, out.pid);
  // Runs after the lock is dropped because queue_byte takes the same lock itself.
  for (u32 i = 0; i < out.count; ++i) {
    if (int err = queue_byte(e, out.bytes[i], *previous)) return err;
    *previous = out.bytes[i];
  }
  return 0;
}

int vkbd_open(inode* node, file*) { return -_V_openVirtKeybd(MINOR(node->i_rdev)); }
int vkbd_release(inode* node, file*) { return -_V_closeVirtKeybd(MINOR(node->i_rdev)); }

long vkbd_write(file* filp, const char* buffer, size_t count, loff_t*) {
  u32 taken = 0;
  int err = _V_writeVirtKeybd(MINOR(filp->f_inode->i_rdev), reinterpret_cast<const u8*>(buffer), u32(count), &taken);
  // An error takes precedence over the count, even when some bytes were queued before it.
  return err ? -err : long(taken);
}

int vkbd_ioctl(inode* node, file*, unsigned int request, unsigned long argument) {
  s32 value = 0;
  int err = _V_ioctlVirtKeybd(request, argument, MINOR(node->i_rdev), &value);
  _V_log_node_request("vkbd", int(MINOR(node->i_rdev)), request, err);
  return err ? -err : value;
}

}  // namespace

const file_operations vkbd_fops = {
    nullptr, nullptr, vkbd_write, nullptr, vkbd_ioctl, nullptr, vkbd_open, vkbd_release,
};

int _V_vkbdinit() {
  if (!_V_vxllock_alloc(&_V_vkbd_dev_lock, "vkbd_dev", kDevLockLevel, VXLLOCK_MODULE_LIST)) {
    printk("_V_vkbdinit: lock allocate failed\n");
    return ENOMEM;
  }
  // Zeroed memory is the free state: no flags, no record, no session.
  _V_vkbd_devarray_p = static_cast<vkbd_entry*>(
      _V_kmem_alloc(KMEM_MODULE_LIST | KMEM_ZERO, u32(_V_max_num_sessions) * sizeof(vkbd_entry), KMEM_KIND_KERNEL));
  if (!_V_vkbd_devarray_p) return ENOMEM;
  // Major 0 asks the kernel to pick a number, which comes back as the result; a negative result is
  // an error code.
  vkbd_major = register_chrdev(0, kName, &vkbd_fops);
  return vkbd_major < 0 ? -vkbd_major : 0;
}

void _V_vkbd_unload() {
  // Unregistered before the pointers are cleared, so new opens stop first. After a failed
  // registration the major is negative and there is nothing to undo.
  if (vkbd_major >= 0) unregister_chrdev(unsigned(vkbd_major), kName);
  vkbd_major = -1;
  _V_vkbd_devarray_p = nullptr;  // module-lifetime memory, freed with the module's list
  _V_vkbd_dev_lock = nullptr;
}

int _V_openVirtKeybd(u32 minor) {
  vkbd_entry* e = entry_of(minor);
  if (!e || !_V_vkbd_dev_lock) return ENOENT;
  LockHold hold(_V_vkbd_dev_lock, LockHold::kPlain);
  // One opener at a time, and none while a controller is still recorded in the entry.
  if ((e->flags & DEV_OPEN) || e->record) return EACCES;
  e->flags = DEV_OPEN;
  return 0;
}

int _V_closeVirtKeybd(u32 minor) {
  vkbd_entry* e = entry_of(minor);
  if (!e || !_V_vkbd_dev_lock) return ENOENT;
  vm86* p;
  {
    LockHold hold(_V_vkbd_dev_lock, LockHold::kPlain);
    // Taken out before the entry is wiped; the reference is then dropped outside the table lock.
    // It is null if the minor was never attached.
    p = e->session;
    *e = vkbd_entry{};
  }
  if (p) _V_release_vm86p(p);
  return 0;
}

int _V_ioctlVirtKeybd(unsigned command, unsigned long argument, u32 minor, s32* result) {
  vkbd_entry* e = entry_of(minor);
  if (!e) return ENOENT;
  int err;
  // The order decides the error: an unknown command on an open but unattached minor gives EINVAL,
  // a known one that needs the keyboard gives EBADF or, for VIOC_KBD_ATTACH, EACCES.
  if (!(e->flags & DEV_OPEN))
    err = EBADF;
  else if (command == DINIT)
    err = dinit(minor, e, argument);
  else if (command == VIOC_GETCODEPAGE)
    err = get_codepage(argument);
  else if (!needs_attach(command))
    err = EINVAL;
  else if (!(e->flags & DEV_ATTACHED) || !e->record)
    err = command == VIOC_KBD_ATTACH ? EACCES : EBADF;
  else
    err = attached_request(e, command, argument);
  if (!err) *result = 1;
  return err;
}

int _V_writeVirtKeybd(u32 minor, const u8* buffer, u32 length, u32* taken) {
  vkbd_entry* e = entry_of(minor);
  *taken = 0;
  if (!e || !(e->flags & DEV_ATTACHED) || !e->record) return EBADF;
  // Remembers the last queued byte within this one write, so that queue_byte can repeat an 0xe0
  // prefix.
  u8 previous = 0;
  for (u32 i = 0; i < length; ++i) {
    u8 byte;
    if (copy_from_user(&byte, buffer + i, 1)) return EIO;
    if (int err = give_byte(e, byte, &previous)) return err;
    // Counted only after the byte went through: if the third of five bytes fails, taken is 2.
    ++*taken;
  }
  return 0;
}

void _V_vkbd_vpiexit(vm86* p) {
  if (!_V_vkbd_devarray_p || !_V_vkbd_dev_lock) return;
  LockHold hold(_V_vkbd_dev_lock, LockHold::kPlain);
  for (u32 i = 0; i < u32(_V_max_num_sessions); ++i) {
    vkbd_entry& e = _V_vkbd_devarray_p[i];
    if (e.record && e.record->session == p) {
      // The session pointer stays, so that the later close still drops the attach's reference.
      e.record = nullptr;
      e.flags &= ~DEV_ATTACHED;
    }
  }
}

int _V_vkbd_physintr(vkbd* k, int code, u8 byte) {
  if (code != VKBD_HOST_DATA || !k) return 0;
  kbd_passed out{};
  int taken = 1;
  {
    LockHold hold(k->session->vxl_v_vkbdlock, LockHold::kPlain);
    if (k->flags & VKF_HOTKEYS) _V_vkbd_sep(k, byte, &out);
    else out.bytes[out.count++] = byte;
    // Everything is queued under one hold of the lock. A refused byte doesn't stop the ones after
    // it, but it turns the answer to 0; a byte the hot keys swallow leaves it 1.
    for (u32 i = 0; i < out.count; ++i) taken &= _V_vkbdintr(k, out.bytes[i]);
  }
  if (out.signal) _V_vkbd_server_signal(k->session, out.signal, out.pid);
  return taken;
}
