// PREPVMPROC and MAKEVMPROC: the session's virtual machine process.
#include <hk/kernel.h>

#include "core/module.h"
#include "core/session_table.h"
#include "devices/iomon.h"
#include "devices/pic.h"
#include "handover/em_setup.h"
#include "memory/guest_map.h"
#include "vm_gates.h"
#include "vm_proc.h"

namespace {

constexpr u32 kRecordLowering = 24;  // what the second word of the process record gives up
constexpr u32 kFloppySwapByte = 0x4d0;
constexpr int kCoprocIrq = 13;

// A failed query reads as 0, which callers treat as absent: no record is refused with EPERM, and
// no event means the switch hook posts none.
unsigned long parm(int n) {
  unsigned long v = 0;
  return nxe_getparm(n, &v) == 0 ? v : 0;
}

}  // namespace

int _V_prepvmproc(vm86*) {
  nxe_regs* regs = _V_vxlGetRegBase();
  if (!regs) return EPERM;
  if (regs->flags & REGF_PREPARED) return 0;  // a process is prepared once
  auto* record = reinterpret_cast<u32*>(parm(NXE_PARM_PROC_RECORD));
  if (!record) return EPERM;
  // The change is not repeatable, so the flag below is set only once it has been made.
  record[1] -= kRecordLowering;
  regs->flags |= REGF_PREPARED;
  return 0;
}

int _V_makevmproc(vm86* p) {
  p->v_event = u32(parm(NXE_PARM_EVENT));
  _V_bind_session(p);
  if (nxe_regs* regs = _V_vxlGetRegBase()) regs->flags |= REGF_VM86;
  _V_initEntriesIDT();
  nxe_mark_vm86();
  nxe_tss* tss = nxe_alloc_priv_tss();
  if (!tss) return EPERM;
  p->v_tss = tss;
  p->v_tss_esp0 = tss->esp0;
  // Devices left by an earlier call are kept; the default set is added only to a session without
  // any.
  if (!p->devsw_p && !_V_add_default(p)) return ENOMEM;
  // The equipment byte comes from _V_makevmsvr, so the server must have asked for the coprocessor
  // before this call for the interrupt to be connected.
  if ((p->v_eqp_byte & EQP_COPROC) && !p->v_fpuirq) {
    p->v_fpuirq = _vddi_connect_irq(kCoprocIrq, p, nullptr);
    if (!p->v_fpuirq) return ENOMEM;
  }
  // Only the lowest bit of the setting counts.
  if (_V_floppy_drive_swap & 1) {
    u8 swap = 1;
    copy_to_user(reinterpret_cast<void*>(uintptr_t(VXL_IMAGE_VIEW + kFloppySwapByte)), &swap, 1);
  }
  return 0;
}
