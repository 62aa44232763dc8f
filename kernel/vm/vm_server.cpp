// MAKEVMSVR: the superuser's process becomes the session's server.
#include <hk/kernel.h>

#include "core/module.h"
#include "core/session_table.h"
#include "handover/ldt_cache.h"
#include "v86/iobmap.h"
#include "vm_server.h"

namespace {

constexpr u8 kServerEquip = 0x3d;
constexpr u8 kEquipCoproc = 0x2;

}  // namespace

int _V_makevmsvr(vm86* p, u32 coproc) {
  _V_bind_session(p);
  // Tables the session already has are reused, so a repeated call allocates nothing new.
  if (!p->vxl_iobmap && !_V_allocVxlIobmap(p)) return ENOMEM;
  if (!p->v_ldtinfo && !_V_mldt_alloc_ldtinfo(p)) return ENOMEM;
  p->v_svrpid = u32(current->pid);
  p->v_eqp_byte = kServerEquip;
  // -1 marks a descriptor as not open, since 0 would be a valid one.
  p->v_memimg.sysfd = -1;
  p->v_memimg.memfd = -1;
  p->v_memimg.dos_size = 0;
  // The byte was reset above, so an earlier server's coprocessor bit does not linger.
  if (coproc && _V_use_fp_hw) p->v_eqp_byte |= kEquipCoproc;
  return 0;
}
