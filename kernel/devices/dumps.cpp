// Dumps of the session's state for debugging; nothing in the module calls them.
#include <hk/kernel.h>

#include "core/module.h"
#include "dumps.h"
#include "pic.h"
#include "pit.h"

namespace {

// Prints a session's flags, interrupt controllers and timer through _V_debug_printf, with
// _V_dump_all running the three dumps in turn. A session without a controller or timer record just
// leaves those lines out. The routines take no lock, so the values of one dump may belong to
// slightly different moments.
void dump_pic(const char* which, const v8259& c) {
  _V_debug_printf("v8259 %s: isr %x, irr %x, imr %x\n", which, c.isr, c.irr, c.imr);
  _V_debug_printf("    aux_imr %x, gen_irr %x\n", c.aux_imr, c.gen_irr);
}

}  // namespace

void _V_dump_vm86(const vm86* p) {
  _V_debug_printf("vm86: v_flags %x, vm86_flags %x, sti_ip %x\n", p->v_flags, p->vm86_flags, p->sti_ip);
  _V_debug_printf("    v_state %d, irbits %x, num_addr %d \n", int(p->v_state), p->v_irbits, p->num_addr);
  // The pointers are cut to 32 bits to match what %x takes.
  _V_debug_printf("    v8259_vptr %x, v8253_vptr %x, callout_count %d\n", u32(uintptr_t(p->v8259_vptr)),
                  u32(uintptr_t(p->v8253_vptr)), int(p->callout_count));
  _V_debug_printf("    timeout_id %d, v_last_lbolt %x, v_clk_inter %x\n", int(p->timeout_id), p->v_last_lbolt,
                  p->v_clk_inter);
  _V_debug_printf("    v_on_proc %x, v_mpflags %x, v_clock_flags %x\n", p->v_on_proc, p->v_mpflags, p->v_clock_flags);
}

void _V_dump_v8259(vm86* p) {
  v8259* master = _V_master_pic(p);
  if (!master) return;
  dump_pic("master", *master);
  // The cast relies on the master being the first member of v8259_pair.
  dump_pic("slave", reinterpret_cast<v8259_pair*>(master)->slave);
}

// The timer's count of channel 0 and the ticks it owes the guest.
void _V_dump_v8253(const vm86* p) {
  const auto* t = static_cast<const v8253*>(p->v8253_vptr ? p->v8253_vptr->v_vdev : nullptr);
  if (!t) return;
  _V_debug_printf("v8253: clk_cticks %x clk_numints %x\n", u32(t->ch[0].count), u32(t->outstanding));
}

void _V_dump_all(vm86* p) {
  _V_dump_vm86(p);
  _V_dump_v8259(p);
  _V_dump_v8253(p);
}

int _V_assert(const char* expression, const char* file, int line) {
  _V_debug_printf("Vexal: Assertion failed: \"%s\", file: %s, line: %d\n", expression, file, line);
  return 0;
}

void _V_assembly_assert() {}

// Copying "ab" returns destination + 2, where a next copy can append. No length is checked: the
// destination needs room for the text and its zero.
char* _V_string_copy(char* destination, const char* source) {
  while ((*destination = *source++) != 0) ++destination;
  return destination;
}
