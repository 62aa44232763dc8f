/*
 * Fills a table of function pointers by looking up mangled names in the loaded modules; a name
 * that is not found leaves a null pointer.
 */
#include "vddi.h"

#include "devices/modules.h"

namespace hk {

namespace {

template <typename Fn>
void find(Fn* fn, const char* name) {
  *fn = reinterpret_cast<Fn>(module_symbol(name));
}

}  // namespace

bool vddi_find(Vddi* v) {
  // The module's C++ names.
  find(&v->tid_to_vm86p, "_Z18_vddi_tid_to_vm86pj");
  // Mangled names include the parameter types, so changing a signature in the module makes its
  // lookup fail.
  find(&v->release_vm86p, "_Z19_vddi_release_vm86pP4vm86");
  find(&v->alloc_vpistr, "_Z18_vddi_alloc_vpistrP4vm86");
  find(&v->add_vpi, "_Z13_vddi_add_vpiP4vm86PK7devfunc");
  find(&v->session_member, "_Z17_V_session_memberP4vm86");
  find(&v->connect_irq, "_Z17_vddi_connect_irqiP4vm86PK12pic_callback");
  find(&v->vmirq, "_Z14_V_nonmp_vmirqP9vpistructii");
  return v->tid_to_vm86p && v->release_vm86p && v->alloc_vpistr && v->add_vpi;
}

}  // namespace hk
