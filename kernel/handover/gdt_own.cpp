// The GDT entries a virtual machine process placed, kept per session.
#include <hk/kernel.h>

#include "core/kmem.h"
#include "gdt_own.h"

namespace {

bool tracked(u32 selector) { return (selector & 0xffff) >> 3 < GDT_OWN_ENTRIES && !(selector & 4); }

}  // namespace

int _V_gdt_own_ready(vm86* p) {
  if (p->v_gdtown) return 0;
  auto* own = static_cast<vm_gdtown*>(_vddi_getmem(p, sizeof(vm_gdtown), nullptr));
  if (!own) return ENOMEM;
  *own = vm_gdtown{};
  p->v_gdtown = own;
  return 0;
}

void _V_gdt_own_entry(vm86* p, u32 selector, const nxe_desc& d) {
  if (!p->v_gdtown || !tracked(selector)) return;
  u32 index = (selector & 0xffff) >> 3;
  p->v_gdtown->entry[index] = d;
  p->v_gdtown->placed[index / 32] |= 1u << (index % 32);
}

bool _V_gdt_placed(const vm86* p, u32 selector, nxe_desc* d) {
  if (!p->v_gdtown || !tracked(selector)) return false;
  u32 index = (selector & 0xffff) >> 3;
  if (!(p->v_gdtown->placed[index / 32] & (1u << (index % 32)))) return false;
  *d = p->v_gdtown->entry[index];
  return true;
}
