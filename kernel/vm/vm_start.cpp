// START_VM and DOSSVR_READY: the virtual machine process waits in the kernel
// until the session's server is ready, then enters the guest in
// virtual-8086 mode.
#include <hk/kernel.h>

#include "core/locks.h"
#include "core/module.h"
#include "core/sync.h"
#include "devices/cmos.h"
#include "devices/kbd_ctrl.h"
#include "devices/vdsp_node.h"
#include "devices/vdsp_tracking.h"
#include "handover/em_setup.h"
#include "hooks.h"
#include "memory/guest_map.h"
#include "memory/guest_paging.h"
#include "vm_start.h"

namespace {

constexpr u32 kFloppyWord = 0x48f;  // drives present: 0x01 A, 0x10 B
constexpr u32 kEquipByte = 0x410;   // BIOS equipment byte
constexpr u8 kEquipCoproc = 0x2;
constexpr u32 kStartFlags = 0x2;        // v_flags at the start
constexpr u32 kV86Eflags = 0x20200;     // VM and IF
constexpr u32 kResetIp = 0xfff0;        // IP of the reset vector F000:FFF0

void* image_at(u32 guest) { return reinterpret_cast<void*>(uintptr_t(VXL_IMAGE_VIEW + guest)); }

// Waits with the session lock held until the server is ready; EINTR on a signal.
int wait_for_server(vm86* p) {
  unsigned long flags = _V_lock_masked(p->vxl_v_vm86lock);
  int err = 0;
  if (p->v_state > VS_RUNNING) {
    err = ESRCH;  // the machine of this session has ended
  } else if (p->v_state != VS_RUNNING) {
    p->v_state = VS_START_WAIT;
    while (p->v_state != VS_RUNNING) {
      if (_V_vxlcv_wait_sig(p->v_start_cv, p->vxl_v_vm86lock)) {
        err = EINTR;
        break;
      }
    }
  }
  if (!err) {
    p->v_flags = kStartFlags;
    p->v_state = VS_RUNNING;
  }
  _V_unlock(p->vxl_v_vm86lock, flags);
  return err;
}

}  // namespace

void _V_patch_flop(vm86*) {
  u8 types = _V_get_cmosflop_info();
  u16 drives = u16(((types & 0xf0) ? 0x01 : 0) | ((types & 0x0f) ? 0x10 : 0));
  copy_to_user(image_at(kFloppyWord), &drives, sizeof drives);
}

void _V_patch_coproc(vm86* p) {
  u8 equip = 0xff;
  copy_from_user(&equip, image_at(kEquipByte), 1);
  equip = u8((equip & ~kEquipCoproc) | (p->v_eqp_byte & kEquipCoproc));
  copy_to_user(image_at(kEquipByte), &equip, 1);
}

void _V_build_v86_frame(nxe_regs* r, u32 sssp, u32 csip) {
  r->ebx = r->ecx = r->edx = r->esi = r->edi = r->ebp = r->eax = 0;
  r->ds = r->es = r->error = 0;
  r->eip = csip & 0xffff;
  r->cs = csip >> 16;
  r->eflags = kV86Eflags;
  r->esp = sssp & 0xffff;
  r->ss = sssp >> 16;
  r->v86_es = r->v86_ds = r->v86_fs = r->v86_gs = 0;
}

int _V_start_vm(vm86* p, u32 sssp, u32 csip, u32 sync_bits) {
  // Only the session's own virtual machine process, once it has its TSS.
  if (!nxe_check_vm86() || !p->v_tss) return EPERM;
  if (csip == 0) return EACCES;
  _V_patch_flop(p);
  _V_patch_coproc(p);
  if (sync_bits) _V_setsync(p, sync_bits);
  if (int err = wait_for_server(p)) return err;
  // Anywhere but the reset vector is a warm start, as the controller's system flag tells.
  if ((csip & 0xffff) != kResetIp && p->vkbd_vptr) _V_set_kb_sys_flag(p->vkbd_vptr);
  _V_vpg_init_vmem_contexts(p);
  if (p->vm86_flags & VM86F_DSP_TRACKED) _V_dirty_init(p);
  _V_vxl_swtch_away(p);
  _V_vxl_swtch_to(p);
  nxe_regs* regs = _V_vxlGetRegBase();
  _V_build_v86_frame(regs, sssp, csip);
  _V_vxl_to_protected_mode(p);
  _V_vxl_to_vm86_mode(p);
  if (_V_vexaldebug) printk("<7>Vexal: slot %u enters the guest at %04x:%04x\n", p->task_id, csip >> 16, csip & 0xffff);
  return 0;
}

int _V_dossvr_ready(vm86* p) {
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  if (p->v_state > VS_RUNNING) return ESRCH;
  p->v_state = VS_RUNNING;
  _V_vxlcv_wakeup(p->v_start_cv);
  return 0;
}
