// Host sides of attached devices, the device description text and the
// session lookup the attach requests share.
#include <hk/kernel.h>
#include <hk/ppi.h>

#include "core/module.h"
#include "core/session_table.h"
#include "node_requests.h"

// Serves the device nodes with helpers that keep no state of their own. A host-side driver named
// by a handle is checked and stored in a descriptor, and later called through it with the stored
// argument. The session lookup hands on a counted reference, and the log helper is silent unless
// debugging is on.
int _V_record_ppi(vpistruct* v, const dinit_req& req) {
  if (req.ppi_magic == 0) return 0;
  if (req.ppi_magic != PPI_MAGIC) return EINVAL;
  // A handle names a driver of the host; no code address comes from user space.
  hk_ppi_fn fn = req.ppi_func ? hk_ppi_function(req.ppi_func) : nullptr;
  if (req.ppi_func && !fn) return EINVAL;
  v->ppi_magic = PPI_MAGIC;
  v->ppi_func = reinterpret_cast<void*>(fn);
  v->ppi_data = reinterpret_cast<void*>(uintptr_t(req.ppi_data));
  return 0;
}

int _V_call_ppi(const vpistruct* v, int code, unsigned long a1, unsigned long a2, unsigned long a3) {
  if (!v || v->ppi_magic != PPI_MAGIC || !v->ppi_func) return 0;
  auto fn = reinterpret_cast<hk_ppi_fn>(v->ppi_func);
  return fn(reinterpret_cast<uintptr_t>(v->ppi_data), code, a1, a2, a3);
}

// The buffer needs 26 bytes, since the copy includes the closing zero. The second number is the
// last port, not a length: port 0x3f8, span 7 and IRQ 4 give port=0x3f8-0x3ff;irq=0x04.
void _V_devinfo_port_irq(char* text, u32 port, u32 span, u32 irq) {
  static const char kTemplate[] = "port=0x000-0x000;irq=0x00";
  static const char kHex[] = "0123456789abcdef";
  for (u32 i = 0; i < sizeof kTemplate; ++i) text[i] = kTemplate[i];
  u32 hi = port + span;
  for (int d = 0; d < 3; ++d) {
    text[9 - d] = kHex[(port >> (4 * d)) & 0xf];
    text[15 - d] = kHex[(hi >> (4 * d)) & 0xf];
  }
  text[23] = kHex[(irq >> 4) & 0xf];
  text[24] = kHex[irq & 0xf];
}

int _V_member_session(u32 slot, vm86** out) {
  vm86* p = _vddi_tid_to_vm86p(slot);
  if (!p) return ESRCH;
  // A refused caller gets no reference to keep; on success the caller has to release it.
  if (!_V_session_member(p)) {
    _vddi_release_vm86p(p);
    return EPERM;
  }
  *out = p;
  return 0;
}

void _V_log_node_request(const char* kind, int unit, unsigned request, int err) {
  if (!_V_vexaldebug) return;
  int pid = current ? current->pid : -1;
  if (unit < 0)
    printk("<7>Vexal: node %s request 0x%x from pid %d answers %d\n", kind, request, pid, err);
  else
    printk("<7>Vexal: node %s%d request 0x%x from pid %d answers %d\n", kind, unit, request, pid, err);
}
