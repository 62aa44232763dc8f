// The display node's table, its attach of the display adapter, the screen
// record's reader and the requests of the display programs.
#include <hk/kernel.h>
#include <hk/uaccess.h>

#include <cstddef>
#include <cstring>

#include "cmos.h"
#include "core/locks.h"
#include "core/module.h"
#include "core/nxe_probe.h"
#include "core/session_table.h"
#include "core/sync.h"
#include "display_adapters.h"
#include "memory/guest_map.h"
#include "node_requests.h"
#include "pic.h"
#include "vdsp_node.h"
#include "vdsp_tracking.h"
#include "vga.h"

// Attaches one emulated display adapter to a session and lets a display program follow its screen
// through a character device with one minor per session slot. After an open, DINIT builds the
// adapter's record, registers its ports and ties entry and session together; the other requests
// are refused until then. A read hands out a copy of the record and clears its dirty marks, while
// VIOC_WAIT_DIRTY and poll wait for a change. The device lock guards the entries and is taken
// inside the session lock. Errors travel as positive numbers and are negated in the file
// operations.
vdsp_entry* _V_vdsp_devarray_p;
extern "C" {
int _V_vdsp_debug = 0;
}

namespace {

vxllock* _V_vdsp_dev_lock;
int vdsp_major = -1;
const char kName[] = "vdsp";
constexpr u8 kDevLockLevel = 160;  // inside the session lock
constexpr u32 kTextWords = 2000;
constexpr u16 kBlank = 0x0720;  // space, attribute 7
constexpr u8 kCmosEquip = 0x14, kVideoBits = 0x30;
constexpr u32 VI_SCREEN_SWITCH = 0x20;
constexpr int PPI_CONNECT = 0, PPI_SET_DISPLAY = 10, PPI_VT_RELEASE = 0x10, PPI_VT_ACQUIRE = 0x11;

// The adapter's record with its descriptor and minor, or null.
template <typename Record, Record* (*Make)(vm86*)>
void* make_record(vm86* p, vpistruct* v, u32 minor) {
  // Make's type is erased to void* so that one table can hold adapters with different record
  // types; the minor stored here is how _V_dsp_vm86p_to_min finds the entry again.
  Record* r = Make(p);
  if (r) {
    r->vpi = v;
    r->minor = minor;
  }
  return r;
}

// What attach needs to know about one kind of adapter. slot names the session's pointer for that
// kind, and text is the guest address of its text buffer.
struct adapter {
  u32 kind;
  u32 vpi_flags;
  void* (*make)(vm86*, vpistruct*, u32 minor);
  vpi_fn handler;
  const devfunc* ranges;
  u32 nranges;
  u8 video_bits;
  vpistruct* vm86::*slot;
  u32 text;
  vxl_cursor_fn cursor;
  vxl_dirty_fn dirty;
};

// MDA and Hercules share record, handler, port ranges and slot and differ in vpi_flags. The video
// bits are those of the PC equipment byte: 0x00 for VGA, 0x20 for 80-column colour, 0x30 for mono.
const adapter kAdapters[] = {
    {VDSP_KIND_VGA, VPIF_VGA, make_record<vvga, _V_getvvga>, _V_virvga, _V_vvga_dfunc, 3, 0x00, &vm86::vga_vptr,
     0xb8000, _V_virvgacur, _V_vvga_dirty},
    {VDSP_KIND_CGA, VPIF_CGA, make_record<vmono, _V_getvcga>, _V_vircga, _V_vcga_dfunc, 1, 0x20, &vm86::cga_vptr,
     0xb8000, _V_vircgacur, _V_vcga_dirty},
    {VDSP_KIND_MDA, VPIF_MDA, make_record<vmono, _V_getvmono>, _V_virmono, _V_vmono_dfunc, 2, 0x30, &vm86::mono_vptr,
     0xb0000, _V_virmonocur, _V_vmono_dirty},
    {VDSP_KIND_HERC, VPIF_HERC, make_record<vmono, _V_getvmono>, _V_virmono, _V_vmono_dfunc, 2, 0x30,
     &vm86::mono_vptr, 0xb0000, _V_virmonocur, _V_vmono_dirty},
};

// Kinds are single bits and the first match in table order wins: 0x5000000 has both the CGA and
// the MDA bit and gives CGA. The tracking bits in the same word match no kind.
const adapter* adapter_of(u32 word) {
  for (const adapter& a : kAdapters)
    if (word & a.kind) return &a;
  return nullptr;
}

// Null before _V_vdspinit, after the unload and for a minor past the last session slot, so callers
// must test the result.
vdsp_entry* entry_of(u32 minor) {
  return _V_vdsp_devarray_p && minor < u32(_V_max_num_sessions) ? &_V_vdsp_devarray_p[minor] : nullptr;
}


// Page and cursor bits a reader clears.
u32 dirty_mask(const vpistruct* v) { return v->vpi_flags & VPIF_CGA ? 0x1000f : 0x1ffff; }

// Fills 80 by 25 cells, a row of 160 bytes at a time. copy_to_user writes to the calling process,
// so the guest memory has to be mapped there at VXL_IMAGE_VIEW.
int clear_text(u32 text) {
  u16 row[80];
  for (u16& w : row) w = kBlank;
  for (u32 at = 0; at < kTextWords; at += 80)
    if (copy_to_user(reinterpret_cast<void*>(uintptr_t(VXL_IMAGE_VIEW + text + at * 2)), row, sizeof row)) return ESRCH;
  return 0;
}

// Changes bits 4 and 5 alone: 0x3d with bits 0x20 becomes 0x0d, then 0x2d. The CMOS byte and the
// session's v_eqp_byte must agree, so the second is changed after the CMOS write has succeeded.
int set_video_bits(vm86* p, u8 bits) {
  u8 equip = 0;
  if (!_V_rdwr_vcmos(p, 0, kCmosEquip, &equip, 1)) return EBADF;
  equip = u8((equip & ~kVideoBits) | bits);
  if (!_V_rdwr_vcmos(p, 1, kCmosEquip, &equip, 1)) return EBADF;
  p->v_eqp_byte = u8((p->v_eqp_byte & ~kVideoBits) | bits);
  return 0;
}

int register_ranges(vm86* p, const adapter& a, vpistruct* v) {
  for (u32 i = 0; i < a.nranges; ++i) {
    // The adapter's table is shared by all sessions and has no handle in it, so a copy of the
    // range carries this session's.
    devfunc range{a.ranges[i].df_loport, a.ranges[i].df_hiport, v};
    if (!_vddi_add_vpi(p, &range)) return ENOENT;
  }
  return 0;
}

bool has_display(const vm86* p) { return p->mono_vptr || p->cga_vptr || p->vga_vptr; }

// Order matters: the handle is completed and the host side connected before the port ranges are
// registered, and the session's slot and the node's entry are filled last, when nothing after them
// can fail.
int attach(u32 minor, vdsp_entry* e, vm86* p, const dinit_req& req, const vdsp_block* block) {
  const adapter* a = adapter_of(req.d_flags);
  if (!a) return EINVAL;
  {
    LockHold hold(_V_vdsp_dev_lock, LockHold::kPlain);
    if (e->flags & DEV_ATTACHED) return EBUSY;
  }
  // One display per session.
  if (has_display(p)) return EBUSY;
  vpistruct* v = _vddi_alloc_vpistr(p);
  if (!v) return ENOMEM;
  void* record = a->make(p, v, minor);
  if (!record) return ENOMEM;
  v->v_vpivmfunc = a->handler;
  v->v_vdev = record;
  v->vpi_flags = a->vpi_flags;
  v->owner = p;
  if (int err = clear_text(a->text)) return err;
  if (int err = _V_record_ppi(v, req)) return err;
  // A host side is optional, but one that is given must come with a display block and must accept
  // the connect; a zero answer refuses the attach.
  if (v->ppi_func) {
    if (!block) return EFAULT;
    if (!_V_call_ppi(v, PPI_CONNECT, reinterpret_cast<uintptr_t>(v))) return ENOENT;
  }
  if (int err = set_video_bits(p, a->video_bits)) return err;
  if (int err = register_ranges(p, *a, v)) return err;
  // The slot goes in before the cursor and dirty routines, because those find their record through
  // it.
  p->*(a->slot) = v;
  SessionLock session(p);
  // The routines go in whatever the mode, so that VIOC_TRACK_ON can start tracking later.
  p->v_cursor_fn = a->cursor;
  p->v_dirty_fn = a->dirty;
  if (req.d_flags & (VDSP_TRACK | VDSP_TRACK_X)) {
    // Either tracking bit turns tracking on; VDSP_TRACK_X sets VM86F_VM_NOWAIT and VM86F_X_READER
    // as well.
    p->vm86_flags |= VM86F_DSP_TRACKED;
    if (req.d_flags & VDSP_TRACK_X) p->vm86_flags |= VM86F_VM_NOWAIT;
  }
  LockHold table(_V_vdsp_dev_lock, LockHold::kPlain);
  // The entry's own reference to the session, given back in _V_closeVirtDisp.
  _V_hold_vm86p(p);
  e->vpi = v;
  e->session = p;
  // A ready mark left from an earlier session must not make the new one look changed.
  e->flags = (e->flags | DEV_ATTACHED) & ~VDSP_DATA_READY;
  init_waitqueue_head(&e->pollers);
  if (req.d_flags & VDSP_TRACK_X) p->vm86_flags |= VM86F_X_READER;
  return 0;
}

// The block is read only if d_data is not null; otherwise it stays unset, and callers must look at
// *with_block before they use it.
int copy_request(unsigned long argument, dinit_req* req, vdsp_block* block, bool* with_block) {
  if (copy_from_user(req, reinterpret_cast<const void*>(argument), sizeof *req)) return EFAULT;
  *with_block = req->d_data != 0;
  if (*with_block && copy_from_user(block, reinterpret_cast<const void*>(uintptr_t(req->d_data)), sizeof *block))
    return EFAULT;
  return 0;
}

int dinit(u32 minor, vdsp_entry* e, unsigned long argument) {
  dinit_req req;
  vdsp_block block;
  bool with_block;
  if (int err = copy_request(argument, &req, &block, &with_block)) return err;
  vm86* p;
  if (int err = _V_member_session(req.task_id, &p)) return err;
  int err = attach(minor, e, p, req, with_block ? &block : nullptr);
  // A display attached after START_VM is tracked too: the callouts start the
  // page tracking in the machine's process.
  if (!err && (req.d_flags & (VDSP_TRACK | VDSP_TRACK_X))) _V_dsp_track_on(p);
  // Pairs with _V_member_session above and is needed on failure too; a successful attach has taken
  // a separate reference for the entry.
  _vddi_release_vm86p(p);
  return err;
}

int set_display_ppi(vdsp_entry* e, unsigned long argument) {
  dinit_req req;
  vdsp_block block;
  bool with_block;
  if (int err = copy_request(argument, &req, &block, &with_block)) return err;
  if (_V_vdsp_debug) {
    printk("_V_vdsp_set_display_ppi\n");
    printk("vm86pid=%lx d_flags=%lx dataptr=%lx\n", static_cast<unsigned long>(req.task_id),
           static_cast<unsigned long>(req.d_flags), static_cast<unsigned long>(req.d_data));
    printk("ppistruct:ppi_magic=%lx (%x) ppi_func=%x ppi_data=%x\n", static_cast<unsigned long>(req.ppi_magic),
           unsigned(req.ppi_magic == PPI_MAGIC), unsigned(req.ppi_func), unsigned(req.ppi_data));
    if (with_block) printk("kdtype=%x disptype=%x montype=%x\n", block.kbd_type, block.disp_type, block.mon_type);
  }
  // Unlike in DINIT, the host side and the display block are both required here.
  if (!with_block || req.ppi_magic != PPI_MAGIC || !req.ppi_func) return EINVAL;
  // Recorded first, since the call that follows goes through the handle and has to reach the new
  // host side.
  if (int err = _V_record_ppi(e->vpi, req)) return err;
  return _V_call_ppi(e->vpi, PPI_SET_DISPLAY, reinterpret_cast<uintptr_t>(e->vpi), reinterpret_cast<uintptr_t>(&block))
             ? 0
             : ENOENT;
}

// A machine that waits until its display has been read goes on.
void release_vm(vm86* p) {
  // Callers hold the session's lock, so the flag and the wakeup stay together; without a waiting
  // machine nothing happens.
  if (!(p->vm86_flags & VM86F_VM_WAITS_DSP)) return;
  p->vm86_flags &= ~VM86F_VM_WAITS_DSP;
  _V_vxlcv_wakeup(p->v_kfunc1_cv);
}

// Returns 0 as soon as a page or cursor bit is set, and also when the session has ended or the
// adapter has no marks. A signal gives EINTR.
int wait_dirty(vdsp_entry* e) {
  vm86* p = e->session;
  u32* flags = _V_dsp_marks(e->vpi).flags;
  u32 mask = dirty_mask(e->vpi);
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  // Must come before the wait: a machine that waits for its reader would write nothing, and both
  // would sleep.
  release_vm(p);
  while (flags && !(*flags & mask) && !p->v_ended) {
    // Set again on every round because _V_vdsp_wake_reader clears it before it signals.
    p->vm86_flags |= VM86F_READER_WAITS;
    if (_V_vxlcv_wait_sig(p->v_dsp_cv, p->vxl_v_vm86lock)) return EINTR;
  }
  return 0;
}

// Works on the session of the calling process, not on the entry's. ENXIO means that no screen
// switch was pending, so a second answer to the same switch is refused.
int screen_sw_done() {
  vm86* p = _V_caller_session();
  if (!p) return ESRCH;
  SessionLock hold(p);
  if (!(p->v_irbits & VI_SCREEN_SWITCH)) return ENXIO;
  p->v_irbits &= ~VI_SCREEN_SWITCH;
  _V_vxlcv_wakeup(p->v_start_cv);
  return 0;
}

// The console goes to the entry's own session or away from it; the acquired
// state is the entry's, not the host side's data.
int vt_switch(vdsp_entry* e, int code) {
  if (!e->vpi) return EXDEV;
  if (e->vpi->ppi_magic != PPI_MAGIC || !e->vpi->ppi_func) return ENXIO;
  int r = _V_call_ppi(e->vpi, code);
  if (code == PPI_VT_ACQUIRE) _V_vm86_resume(e->session);
  // Answers 0 and 1 count as success; from 2 up the host side's code is passed on as the error and
  // the acquired flag stays as it was.
  if (r >= 2) return r;
  LockHold hold(_V_vdsp_dev_lock, LockHold::kPlain);
  if (code == PPI_VT_ACQUIRE) e->flags |= VDSP_VT_ACQUIRED;
  else e->flags &= ~VDSP_VT_ACQUIRED;
  return 0;
}

// Sets before it clears, so a bit given in both masks ends up clear.
void set_session_flags(vm86* p, u32 set, u32 clear) {
  SessionLock hold(p);
  p->vm86_flags = (p->vm86_flags | set) & ~clear;
}

// The open file's entry points.
int vdsp_open(inode* node, file*) { return -_V_openVirtDisp(MINOR(node->i_rdev)); }
int vdsp_release(inode* node, file*) { return -_V_closeVirtDisp(MINOR(node->i_rdev)); }

// The file position is ignored: a read starts at the beginning of the record and answers the bytes
// copied, or a negative error.
long vdsp_read(file* filp, char* buffer, size_t count, loff_t*) {
  u32 length = u32(count);
  int err = _V_readVirtDisp(MINOR(filp->f_inode->i_rdev), buffer, &length);
  return err ? -err : long(length);
}

unsigned int vdsp_poll(file* filp, poll_table* table) {
  vdsp_entry* e = entry_of(MINOR(filp->f_inode->i_rdev));
  if (!e) return POLLERR;
  // Joins the wait queue before it tests the flag, so a change between the two steps still wakes
  // the poller.
  poll_wait(filp, &e->pollers, table);
  return e->flags & VDSP_DATA_READY ? POLLIN | POLLRDNORM : 0;
}

int vdsp_ioctl(inode* node, file*, unsigned int request, unsigned long argument) {
  s32 value = 0;
  int err = _V_ioctlVirtDisp(request, argument, MINOR(node->i_rdev), &value);
  _V_log_node_request("vdsp", int(MINOR(node->i_rdev)), request, err);
  // Success answers the value that _V_ioctlVirtDisp stored, which is 1 and not 0.
  return err ? -err : value;
}

}  // namespace

// The initialiser goes by position: the nulls hold the places of operations that the node does not
// offer.
const file_operations vdsp_fops = {
    nullptr, vdsp_read, nullptr, vdsp_poll, vdsp_ioctl, nullptr, vdsp_open, vdsp_release,
};

int _V_vdspinit() {
  if (!_V_vxllock_alloc(&_V_vdsp_dev_lock, "vdsp_dev", kDevLockLevel, VXLLOCK_MODULE_LIST)) {
    printk("vdspinit: lock allocate failed\n");
    return ENOMEM;
  }
  _V_vdsp_devarray_p = static_cast<vdsp_entry*>(
      _V_kmem_alloc(KMEM_MODULE_LIST | KMEM_ZERO, u32(_V_max_num_sessions) * sizeof(vdsp_entry), KMEM_KIND_KERNEL));
  if (!_V_vdsp_devarray_p) return ENOMEM;
  // Registered last, because a program can open the node from here on and needs the lock and the
  // table. Major 0 asks the kernel to choose a free number.
  vdsp_major = register_chrdev(0, kName, &vdsp_fops);
  return vdsp_major < 0 ? -vdsp_major : 0;
}

void _V_vdsp_unload() {
  // The device goes first, then the pointers; with a null table entry_of finds no entry, and late
  // callers get ENOENT or return.
  if (vdsp_major >= 0) unregister_chrdev(unsigned(vdsp_major), kName);
  vdsp_major = -1;
  _V_vdsp_devarray_p = nullptr;  // module-lifetime memory, freed with the module's list
  _V_vdsp_dev_lock = nullptr;
}

int _V_openVirtDisp(u32 minor) {
  vdsp_entry* e = entry_of(minor);
  if (!e || !_V_vdsp_dev_lock) return ENOENT;
  LockHold hold(_V_vdsp_dev_lock, LockHold::kPlain);
  // One opener at a time. An adapter whose machine outlived the last close also blocks the open
  // until _V_vdsp_shutdown or an ended session has cleared DEV_ATTACHED.
  if (e->flags & (DEV_OPEN | DEV_ATTACHED)) return EACCES;
  e->flags |= DEV_OPEN;
  return 0;
}

int _V_closeVirtDisp(u32 minor) {
  vdsp_entry* e = entry_of(minor);
  if (!e || !_V_vdsp_dev_lock) return ENOENT;
  vm86* p;
  {
    LockHold hold(_V_vdsp_dev_lock, LockHold::kPlain);
    p = e->session;
    // While the machine still runs, the adapter and DEV_ATTACHED stay in the entry; only the link
    // to the session goes, so requests and wakeups find no reader.
    e->session = nullptr;
    e->flags &= ~DEV_OPEN;
    // A session that has ended has no machine left to shut the adapter down.
    if (p && p->v_ended) {
      e->flags &= ~(DEV_ATTACHED | VDSP_DATA_READY | VDSP_VT_ACQUIRED);
      e->vpi = nullptr;
    }
  }
  if (p) _V_release_vm86p(p);
  return 0;
}

int _V_readVirtDisp(u32 minor, char* buffer, u32* length) {
  vdsp_entry* e = entry_of(minor);
  if (!e) return ENOENT;
  if (!(e->flags & DEV_OPEN)) return EBADF;
  // Empty marks stand for an entry without an adapter, so the one test of m.flags below covers
  // both cases.
  dsp_marks m = (e->flags & DEV_ATTACHED) ? _V_dsp_marks(e->vpi) : dsp_marks{};
  if (!m.flags || !e->session) return ENXIO;
  // The record is written without a lock by the machine: the reader gets a copy.
  u8 copy[sizeof(vvga)];
  u32 flags;
  {
    LockHold hold(_V_vdsp_dev_lock, LockHold::kPlain);
    e->flags &= ~VDSP_DATA_READY;
    // The marks are cleared after the copy, so this reader still sees them in its copy and the
    // next one sees only newer changes.
    std::memcpy(copy, e->vpi->v_vdev, m.size);
    flags = *m.flags;
    *m.flags &= ~dirty_mask(e->vpi);
    *m.passes = 0;
  }
  // VM86WAIT goes into the reader's copy alone: it says that the machine is stopped until
  // VIOC_RELEASE_WAIT or the next VIOC_WAIT_DIRTY.
  if (e->session->vm86_flags & VM86F_VM_WAITS_DSP) flags |= VM86WAIT;
  // The offsets of vmono are used for all adapters, so a vvga must keep these two fields at the
  // same places.
  std::memcpy(copy + offsetof(vmono, vmono_flags), &flags, sizeof flags);
  std::memcpy(copy + offsetof(vmono, codepage), &e->session->v_codepage, sizeof(u16));
  // A short buffer gets the start of the record: with room for 100 bytes, 100 are copied and
  // reported.
  u32 n = *length < m.size ? *length : m.size;
  if (copy_to_user(buffer, copy, n)) return EFAULT;
  *length = n;
  return 0;
}

int _V_ioctlVirtDisp(unsigned command, unsigned long argument, u32 minor, s32* result) {
  vdsp_entry* e = entry_of(minor);
  if (!e) return ENOENT;
  int err;
  // The one request that works without an attached adapter; the others need both the adapter and
  // the session and get EBADF without them.
  if (command == DINIT) {
    err = (e->flags & DEV_OPEN) ? dinit(minor, e, argument) : EBADF;
  } else if (!(e->flags & DEV_ATTACHED) || !e->session) {
    err = EBADF;
  } else {
    vm86* p = e->session;
    switch (command) {
      case VIOC_WAIT_DIRTY: err = wait_dirty(e); break;
      case VIOC_RELEASE_WAIT: {
        SessionLock hold(p);
        release_vm(p);
        err = 0;
        break;
      }
      case SCRN_SW_DONE: err = screen_sw_done(); break;
      case VIOC_TRACK_OFF: _V_dsp_track_off(p); err = 0; break;
      case VIOC_TRACK_ON: _V_dsp_track_on(p); err = 0; break;
      case VIOC_VT_ACQUIRE: err = vt_switch(e, PPI_VT_ACQUIRE); break;
      case VIOC_VT_RELEASE: err = vt_switch(e, PPI_VT_RELEASE); break;
      case VIOC_SET_PPI: err = set_display_ppi(e, argument); break;
      case VIOC_KEEP_RUNNING: set_session_flags(p, VM86F_KEEP_RUNNING, 0); err = 0; break;
      case VIOC_ALLOW_SUSPEND: set_session_flags(p, 0, VM86F_KEEP_RUNNING); err = 0; break;
      default: err = EINVAL;
    }
  }
  if (!err) *result = 1;
  return err;
}

void _V_vdsp_shutdown(vm86* p, u32 minor) {
  _V_dsp_track_off(p);
  {
    SessionLock hold(p);
    // With the routines gone, tracking and cursor calls no longer reach a record that is about to
    // disappear.
    p->v_cursor_fn = nullptr;
    p->v_dirty_fn = nullptr;
  }
  vdsp_entry* e = entry_of(minor);
  if (!e || !_V_vdsp_dev_lock) return;
  LockHold hold(_V_vdsp_dev_lock, LockHold::kPlain);
  // The entry may belong to another session's adapter by now, so it is cleared only if its adapter
  // is owned by this one.
  if (e->vpi && e->vpi->owner == p) {
    e->flags &= ~(DEV_ATTACHED | VDSP_DATA_READY | VDSP_VT_ACQUIRED);
    e->vpi = nullptr;
  }
}

int _V_dsp_vm86p_to_min(vm86* p) {
  if (p->v_state >= VS_EXITED) return -1;
  vpistruct* const adapters[] = {p->vga_vptr, p->cga_vptr, p->mono_vptr};
  // attach allows one display per session, so the order of the three slots decides nothing.
  for (vpistruct* v : adapters)
    if (v && v->v_vdev) return int(_V_dsp_marks(v).minor);
  return -1;
}

int _V_vdsp_ns_poll_wakeup(vm86* p) {
  int minor = _V_dsp_vm86p_to_min(p);
  vdsp_entry* e = minor < 0 ? nullptr : entry_of(u32(minor));
  if (!e) return 0;
  LockHold hold(_V_vdsp_dev_lock, LockHold::kPlain);
  // After a close the entry has no session, so a machine that runs on without a reader gets 0
  // here.
  if (e->session != p || (e->flags & (DEV_OPEN | DEV_ATTACHED)) != (DEV_OPEN | DEV_ATTACHED)) return 0;
  // Set before the wakeup, because the woken poller tests this flag again.
  e->flags |= VDSP_DATA_READY;
  if (_V_nxe_pollwake_func)
    _V_nxe_pollwake_func(&e->pollers);
  else
    wake_up_interruptible(&e->pollers);
  return 1;
}

void _V_vdsp_wake_reader(vm86* p) {
  SessionLock hold(p);
  // A reader asleep in wait_dirty is served first and the pollers are then not told. The session
  // lock stays held across the poll wakeup, which takes the device lock inside it.
  if (p->vm86_flags & VM86F_READER_WAITS) {
    p->vm86_flags &= ~VM86F_READER_WAITS;
    _V_vxlcv_wakeup(p->v_dsp_cv);
    return;
  }
  _V_vdsp_ns_poll_wakeup(p);
}
