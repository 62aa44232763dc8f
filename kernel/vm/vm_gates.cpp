// The module's trap gates in the host IDT: installed once, with the host's
// handlers recorded for the stubs, and put back when the module goes.
#include <hk/kernel.h>

#include "core/cpu_regs.h"
#include "core/locks.h"
#include "traps/trap_stubs.h"
#include "vm_gates.h"

int _V_have_saved_idtfns;

namespace {

constexpr u32 kIntGate = 0x8e00;  // present, DPL 0, 32-bit interrupt gate
constexpr u32 kGateType = 0xf00;
constexpr u32 kIntGateType = 0xe00;
constexpr u32 kPresent = 0x8000;

// The host's gates as they were, for the unload.
nxe_desc _V_saved_gates[VXL_NUNIXIDT];

nxe_desc interrupt_gate(nxe_gate_fn stub, u16 selector) {
  u32 offset = u32(reinterpret_cast<uintptr_t>(stub));
  return nxe_desc{(u32(selector) << 16) | (offset & 0xffff), (offset & 0xffff0000) | kIntGate};
}

u32 gate_offset(const nxe_desc& gate) { return (gate.high & 0xffff0000) | (gate.low & 0xffff); }

}  // namespace

void _V_initEntriesIDT() {
  LockHold hold(_V_saved_idtfns_lock, LockHold::kPlain);
  if (_V_have_saved_idtfns) return;
  for (trap_info& t : _V_unix_idtfns) t = trap_info{u32(reinterpret_cast<uintptr_t>(&_V_idt_err)), 0};
  u16 cs = _V_curr_cs();
  for (const vxl_idtfunc& f : _V_vxlIdtFuncs) {
    nxe_desc gate = interrupt_gate(f.stub, cs);
    nxe_desc old{};
    if (nxe_set_idt_entry(int(f.vector), &gate, &old)) continue;
    _V_saved_gates[f.vector] = old;
    _V_unix_idtfns[f.vector] = trap_info{gate_offset(old), u8((old.high & kGateType) == kIntGateType)};
  }
  nxe_set_idt_dpl();
  _V_have_saved_idtfns = 1;
}

void _V_restoreEntriesIDT() {
  LockHold hold(_V_saved_idtfns_lock, LockHold::kPlain);
  if (!_V_have_saved_idtfns) return;
  for (const vxl_idtfunc& f : _V_vxlIdtFuncs)
    if (_V_saved_gates[f.vector].high & kPresent) nxe_set_idt_entry(int(f.vector), &_V_saved_gates[f.vector], nullptr);
  _V_have_saved_idtfns = 0;
}
