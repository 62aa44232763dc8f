// The COM nodes' requests: DINIT makes the port's record, registers its
// ports and interrupt line and patches the BIOS data area; a failure takes
// back what it had done.
#include <hk/kernel.h>
#include <hk/uaccess.h>

#include "com_node.h"
#include "core/session_table.h"
#include "node_requests.h"
#include "pic.h"
#include "uart.h"

namespace {

// The ioctl's minor picks a port and is checked against _V_v8250_numdev before it indexes the port
// tables. DINIT works on the session named in its request, the other requests on the caller's own,
// where the port is recognised by the handler registered at its base address. Record and
// descriptor point at each other, and both hold the host side's function and data, which lets
// reconnect refill the descriptor from the record. The host side is connected and disconnected
// under the session lock.
bool is_uart(const devfunc* f) { return f && f->df_vpistr && f->df_vpistr->v_vpivmfunc == _V_vir8250; }

// Takes back a failed attach: the registered range and the connected host side.
struct AttachUndo {
  vm86* session;
  v8250* uart = nullptr;
  devfunc* range = nullptr;
  bool done = false;
  // Runs on each return once undo exists, after a lock taken in an inner block of attach is
  // released, so it can take the session lock itself. The range is removed first; a host side that
  // never connected is left alone.
  ~AttachUndo() {
    if (done) return;
    if (range) _vddi_delete_vpi(range);
    if (uart && (uart->vpi->vpi_flags & VPIF_CONNECTED)) {
      SessionLock hold(session);
      _V_v8250_disconnect(uart);
    }
  }
};

int attach(vm86* p, unsigned com, const dinit_req& req) {
  u32 base = _V_v8250_baseport[com];
  if (_V_get_dfunc(p, base)) return EBUSY;
  AttachUndo undo{p};
  v8250* u = _V_getv8250(p, com);
  vpistruct* v = u ? _vddi_alloc_vpistr(p) : nullptr;
  if (!v) return ENOMEM;
  v->v_vpivmfunc = _V_vir8250;
  v->v_vpiexfunc = reinterpret_cast<void*>(&_V_vpi8250);
  v->v_vdev = u;
  v->owner = p;
  u->vpi = v;
  if (req.ppi_magic) {
    if (int err = _V_record_ppi(v, req)) return err;
    v->vpi_flags |= VPIF_HOST_SIDE;
    // The record's own copy is what reconnect falls back on when the descriptor's function is
    // gone.
    u->ppi_func = v->ppi_func;
    u->ppi_data = v->ppi_data;
    undo.uart = u;
    if ((req.d_flags & DINIT_CONNECT_NOW) && v->ppi_func) {
      SessionLock hold(p);
      if (!_V_v8250_connect(u)) return EUNATCH;
    }
  }
  devfunc range{base, base + V8250_PORTS - 1, v};
  undo.range = _vddi_add_vpi(p, &range);
  if (!undo.range) return ENFILE;
  u->irq = _vddi_connect_irq(int(_V_v8250_irq[com]), p, nullptr);
  if (!u->irq) return ENOENT;
  if (int err = _V_patch8250(base)) return err;
  // Set only after the last step that can fail; a new step that can fail belongs above this line.
  undo.done = true;
  return 0;
}

int dinit(unsigned com, unsigned long argument) {
  dinit_req req;
  if (copy_from_user(&req, reinterpret_cast<const void*>(argument), sizeof req)) return EFAULT;
  vm86* p;
  if (int err = _V_member_session(req.task_id, &p)) return err;
  int err = attach(p, com, req);
  // The session is released whether or not attach succeeded.
  _vddi_release_vm86p(p);
  return err;
}

// The port's record in the caller's session: 0, EPERM no session, ENODEV no port, EBADF no record.
int caller_port(unsigned com, v8250** out) {
  vm86* p = _V_caller_session();
  if (!p) return EPERM;
  devfunc* f = _V_get_dfunc(p, _V_v8250_baseport[com]);
  if (!is_uart(f)) return ENODEV;
  auto* u = static_cast<v8250*>(f->df_vpistr->v_vdev);
  if (!u) return EBADF;
  *out = u;
  return 0;
}

int disconnect(unsigned com) {
  v8250* u;
  if (int err = caller_port(com, &u)) return err;
  SessionLock hold(u->owner);
  return _V_v8250_disconnect(u);
}

int reconnect(unsigned com) {
  v8250* u;
  if (int err = caller_port(com, &u)) return err;
  vpistruct* v = u->vpi;
  SessionLock hold(u->owner);
  if (v->vpi_flags & VPIF_CONNECTED) return EEXIST;
  // While the host side is lent out the descriptor has no function, so all three fields are put
  // back before the connect. ENOENT means that the record holds none either.
  if (!v->ppi_func) {
    if (!u->ppi_func) return ENOENT;
    v->ppi_magic = PPI_MAGIC;
    v->ppi_func = u->ppi_func;
    v->ppi_data = u->ppi_data;
  }
  return _V_v8250_connect(u) ? 0 : EBUSY;
}

s32 port_state(unsigned com) {
  vm86* p = _V_caller_session();
  if (!p) return COM_NO_SESSION;
  devfunc* f = _V_get_dfunc(p, _V_v8250_baseport[com]);
  if (!f || !f->df_vpistr) return COM_NO_DEVICE;
  if (!is_uart(f) || !f->df_vpistr->v_vdev) return COM_NO_DESCRIPTOR;
  const vpistruct* v = f->df_vpistr;
  if (v->vpi_flags & VPIF_CONNECTED) return COM_CONNECTED;
  // A host side lent out is still the port's: the record keeps it for the take-back.
  const auto* u = static_cast<const v8250*>(v->v_vdev);
  return v->ppi_func || u->ppi_func ? COM_NOT_CONNECTED : COM_NO_HOST_SIDE;
}

int devinfo(unsigned com, unsigned long argument, s32* result) {
  devinfo_buf info{};
  const char kName[] = "COM";
  for (u32 i = 0; i < sizeof kName - 1; ++i) info.name[i] = kName[i];
  // Minor 0 gives COM1 and minor 1 gives COM2; the zero after the digit comes from info being
  // cleared.
  info.name[3] = char('1' + com);
  u32 base = _V_v8250_baseport[com];
  _V_devinfo_port_irq(info.resources, base, V8250_PORTS - 1, _V_v8250_irq[com]);
  if (copy_to_user(reinterpret_cast<void*>(argument), &info, sizeof info)) return EFAULT;
  *result = port_state(com);
  return 0;
}

}  // namespace

int _V_v8250open(unsigned minor) { return minor < _V_v8250_numdev ? 0 : ENODEV; }

int _V_v8250ioctl(unsigned minor, unsigned command, unsigned long argument, s32* result) {
  if (minor >= _V_v8250_numdev) return ENODEV;
  switch (command) {
    case DINIT: {
      int err = dinit(minor, argument);
      if (!err) *result = 1;
      return err;
    }
    case VIOC_DISCONNECT: *result = 1; return disconnect(minor);
    case VIOC_RECONNECT: *result = 2; return reconnect(minor);
    case DEVINFO: return devinfo(minor, argument, result);
    default: return EINVAL;
  }
}
