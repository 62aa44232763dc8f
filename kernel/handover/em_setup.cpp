// The emulator's entry state, the parameters exchanged with it, and the
// switch of the process's task between virtual-8086 and protected mode.
#include <hk/kernel.h>
#include <hk/nxe.h>
#include <hk/uaccess.h>

#include "core/cpu_class.h"
#include "core/locks.h"
#include "core/module.h"
#include "descriptors.h"
#include "devices/cmos.h"
#include "em_records.h"
#include "em_setup.h"

namespace {

constexpr u8 kEqpCoproc = 0x2;

void* user(u32 address) { return reinterpret_cast<void*>(uintptr_t(address)); }

}  // namespace

u32 _V_vflags_kernel_addr(const vm86* p) { return u32(nxe_kernel_linear(&p->v_flags)); }

int _V_check_em_setup(const vm86* p, const em_setup& s) {
  u32 cs = s.cs & 0xffff, ss = s.ss & 0xffff;
  if (!(cs & ~SEL_RPL) || !(ss & ~SEL_RPL)) return EINVAL;
  if (!(cs & SEL_RPL) || (cs & SEL_RPL) != (ss & SEL_RPL)) return EINVAL;
  if (s.v86_entry >= VXL_USER_TOP || s.pm_entry >= VXL_USER_TOP) return EINVAL;
  if (s.stack < EM_FRAME_BYTES || s.stack > VXL_USER_TOP) return EINVAL;
  // At ring 1 the process runs on the code selector it placed for the emulator.
  if ((cs & SEL_RPL) == 1 && (!p->v_ldt_emcs || !_V_same_entry(cs, p->v_ldt_emcs) || !(ss & SEL_TI))) return EINVAL;
  return 0;
}

int _V_setup_em(vm86* p, u32 address) {
  em_setup s;
  if (copy_from_user(&s, user(address), sizeof s)) return EFAULT;
  if (int err = _V_check_em_setup(p, s)) return err;
  u16 cs = u16(s.cs), ss = u16(s.ss);
  bool ring1 = (ss & SEL_RPL) == 1;
  if (ring1 && !p->v_tss) return EPERM;
  // Only the emulator's code makes host system calls; the guest's int 0x80 is its own.
  if (int err = -nxe_set_syscall_cs(cs)) return err;
  p->v_emcs_v86 = cs;
  p->v_ementry_v86 = s.v86_entry;
  p->v_emss = ss;
  p->v_emstack = s.stack;
  p->v_emcs_pm = cs;
  p->v_ementry_pm = s.pm_entry;
  if (ring1) {
    _V_vxlSetAR(ss, cs);
    _V_vxlSetStack(p, ss, s.stack - V86_SEG_BYTES);
  }
  if (_V_vexaldebug) printk("<7>Vexal: SETUP_EM cs %x ss %x: ring %u\n", cs, ss, unsigned(ss & SEL_RPL));
  return 0;
}

int _V_load_em_params(vm86* p, u32 args, u32 info, s32* result) {
  em_load_args a;
  if (copy_from_user(&a, user(args), sizeof a)) return EFAULT;
  p->v_patch = a.patch;
  p->pm_emvflag = a.emvflag;
  p->pm_emidtr = a.emidtr;
  p->pm_emtr = a.emtr;
  p->pm_emgdtr = a.emgdtr;
  em_kernel_info k{};
  k.ldt_aflag = u32(_V_ldt_aflag);
  k.vflags_addr = _V_vflags_kernel_addr(p);
  k.hosting_cpu = u8(_V_hosting_cpu);
  k.have_fpu = (p->v_eqp_byte & kEqpCoproc) ? 1 : 0;
  if (copy_to_user(user(info), &k, sizeof k)) return EFAULT;
  *result = EM_INTERFACE_ID;
  return 0;
}

int _V_get_flopinfo(s32* result) {
  *result = _V_get_cmosflop_info();
  return 0;
}

int _V_set_win_highvmbase(vm86* p, u32 base) {
  p->win_highvmbase = base;
  return 0;
}

int _V_set_win_enh_mode(vm86* p, u32 on) {
  LockHold hold(p->vxl_v_vm86lock, LockHold::kPlain);
  if (on) p->vm86_flags |= VM86F_ENH_MODE;
  else p->vm86_flags &= ~VM86F_ENH_MODE;
  return 0;
}

nxe_regs* _V_vxlGetRegBase() {
  unsigned long top = 0;
  if (nxe_getparm(NXE_PARM_KSTACK_TOP, &top) != 0 || !top) return nullptr;
  return reinterpret_cast<nxe_regs*>(top - sizeof(nxe_regs));
}

void _V_vxl_to_vm86_mode(vm86* p) {
  if (!(p->vm86_mode & VM86MD_PROTECTED)) return;
  p->v_tss->esp0 += V86_SEG_BYTES;
  p->vm86_mode &= ~VM86MD_PROTECTED;
}

void _V_vxl_to_protected_mode(vm86* p) {
  if (p->vm86_mode & VM86MD_PROTECTED) return;
  p->v_tss->esp0 -= V86_SEG_BYTES;
  p->vm86_mode |= VM86MD_PROTECTED;
}

int _V_vxlSetStack(vm86* p, u16 selector, u32 top) {
  p->v_tss->ss1 = selector;
  p->v_tss->esp1 = top;
  return 0;
}

void _V_vxlSetAR(u16 ss, u16 cs) {
  nxe_regs* r = _V_vxlGetRegBase();
  if (!r) return;
  r->ss = ss;
  r->cs = cs;
}
