// Reflection of interrupts and exceptions through the real-mode vector table
// of a plain DOS guest.
#include "deliver.h"
#include "handover/shutdown.h"
#include "v86guest.h"
#include "v86mon.h"

u32 _V_cnt_badvecs;

void _V_vmdeliverint(vm86* p, nxe_regs* r, int vector) {
  if (vector < 0) {
    _V_shutdown(r);
    return;
  }
  const u16 words[3] = {u16(r->eip), u16(r->cs), u16((r->eflags & 0x0dff) | (p->v_flags & VF_IF))};
  add_sp(r, -6);
  // The frame goes only where the guest's own memory is.
  for (u32 i = 0; i < 3; ++i) {
    u32 at = v86_addr(r->ss, r->esp + 2 * i);
    if (at + 2 <= VXL_GUEST_LIMIT) v86_put(at, &words[i], 2);
  }
  p->v_flags &= ~VF_IF;
  r->eflags &= ~(EFLAGS_TF | EFLAGS_NT);
  u16 target[2];
  if (!v86_get(_V_dos_base + u32(vector) * 4, target, sizeof target)) target[0] = target[1] = 0xffff;
  r->eip = target[0];
  r->cs = target[1];
}
