// The bus mouse: signature, configuration and control ports, the latched
// event read nibble by nibble, the event queue and its drop rules.
#include <hk/kernel.h>

#include "bus_mouse.h"
#include "core/kmem.h"
#include "core/locks.h"
#include "core/timeouts.h"
#include "node_requests.h"
#include "pic.h"

// Emulates a bus mouse for the guest. _V_vmseintr queues host events, and try_setirq interrupts
// the guest for the next one, possibly after a button delay. The guest then sets the hold bit
// through the control port, which moves one event from the queue into the latched motion and
// buttons, and reads them through the data port. Port requests and the delay timeout take the
// session lock around this shared state.
u32 _V_cnt_vmse_drop_disabled, _V_cnt_vmse_drop_motion, _V_cnt_vmse_drop_qfull, _V_cnt_vmse_timeout;
u32 _V_vmse_button_delay_millisec = 40;
u32 _V_vmse_button_delay_ticks = 4;

namespace {

struct line_tests {
  u8 line, values[2];
};
// One row per interrupt line the mouse accepts; _V_getvmse refuses other lines. Reads of port
// 0x23e return the two values in turn.
const line_tests kTests[] = {{2, {0x03, 0x0b}}, {3, {0x03, 0x07}}, {4, {0x0e, 0x0c}}, {5, {0x0d, 0x0c}}};

// Buttons go in the low byte, then dx, then dy: buttons 0x80, dx 0x05 and dy 0xff pack to
// 0xff0580.
u32 pack(const vmse_event& e) { return u32(e.buttons) | u32(e.dx) << 8 | u32(e.dy) << 16; }
vmse_event unpack(u32 v) { return vmse_event{u8(v), u8(v >> 8), u8(v >> 16), 0}; }

u32 queued(vmse* m) { return _V_long_queue_count(&m->queue); }
u32 free_entries(vmse* m) { return VMSE_QSZ - queued(m); }

void set_irq(vmse* m, bool raise) {
  // The flag is toggled below, which is right only because a call that would change nothing
  // returns here.
  if (raise == bool(m->flags & VMSE_IRQ_RAISED)) return;
  m->flags ^= VMSE_IRQ_RAISED;
  _V_vmirq(m->irq, int(m->irq_line), raise ? 0 : 1);
}

// A button change waits the button delay before the guest is interrupted for
// it, so that a program polling the buttons sees the press apart from the
// release; motion interrupts at once.
void try_setirq(vmse* m) {
  if ((m->control & VMSE_CTL_NOINT) || (m->flags & (VMSE_IRQ_RAISED | VMSE_DELAYING)) || !queued(m)) return;
  u32 next;
  bool button_change = _V_peek_long_queue(&m->queue, &next) && unpack(next).buttons != m->buttons;
  // The delay is due when the next event's buttons differ from the latched ones. VMSE_DELAY_DONE
  // keeps the call from _V_vmse_timeout from starting the same delay again.
  if (_V_vmse_button_delay_ticks && !(m->flags & VMSE_DELAY_DONE) && button_change) {
    m->flags |= VMSE_DELAYING;
    m->session->v_mouse_timeout_id = timeout(_V_vmse_timeout, m, s32(_V_vmse_button_delay_ticks));
    if (m->session->v_mouse_timeout_id) return;
    m->flags &= ~VMSE_DELAYING;  // no timeout to wait for: at once
  }
  set_irq(m, true);
}

void control(vmse* m, u8 value) {
  // Only the change of the hold bit from 0 to 1 takes an event, so the guest can rewrite the port
  // with hold set to select another nibble. With an empty queue the old values stay latched.
  if ((value & VMSE_CTL_HOLD) && !(m->control & VMSE_CTL_HOLD)) {
    u32 next;
    if (_V_get_from_long_queue(&m->queue, &next)) {
      vmse_event e = unpack(next);
      m->dx = e.dx;
      m->dy = e.dy;
      m->buttons = e.buttons;
    }
    // The finished delay belonged to the event just taken; the next button change gets its own.
    m->flags &= ~VMSE_DELAY_DONE;
    if (m->flags & VMSE_HELD) {
      m->flags &= ~VMSE_HELD;
      // An event is held back only when the queue is full, and the one just taken has made room
      // for it.
      _V_put_onto_long_queue(&m->queue, pack(m->held));
    } else if (!queued(m) && (m->flags & VMSE_WRITER_WAITS)) {
      // A waiting writer is woken once the queue has run empty, not at each event taken.
      m->flags &= ~VMSE_WRITER_WAITS;
      _V_vxlcv_wakeup(m->session->v_mouse_cv);
    }
  }
  m->control = value;
  // Any write to the control port lowers the line. It is raised again if events remain and the new
  // value allows interrupts.
  set_irq(m, false);
  try_setirq(m);
}

u8 data_nibble(const vmse* m) {
  u8 v;
  // Bits 5 and 6 select the nibble: 0x20 gives the high half of dx, 0x60 the high half of dy.
  switch ((m->control >> 5) & 0x3) {
    case 0: v = m->dx & 0xf; break;
    case 1: v = m->dx >> 4; break;
    case 2: v = m->dy & 0xf; break;
    default: v = m->dy >> 4;
  }
  return u8((m->buttons & 0xf0) | v);
}

}  // namespace

vmse* _V_getvmse(vm86* p, u32 irq, vddi_exit_fn release) {
  const line_tests* t = nullptr;
  for (const line_tests& l : kTests)
    if (l.line == irq) t = &l;
  if (!t) return nullptr;
  auto* m = static_cast<vmse*>(_vddi_getmem(p, sizeof(vmse), release));
  if (!m) return nullptr;
  *m = vmse{};
  m->config = 0x91;
  m->control = VMSE_CTL_NOINT;
  m->itest[0] = t->values[0];
  m->itest[1] = t->values[1];
  m->irq_line = irq == 2 ? 9 : irq;
  m->session = p;
  // The ring keeps one slot unused, so the extra element gives room for VMSE_QSZ events, the
  // figure free_entries counts from.
  _V_init_long_queue(&m->queue, m->buffer, VMSE_QSZ + 1, 0);
  return m;
}

void _V_vmse_timeout(void* record) {
  auto* m = static_cast<vmse*>(record);
  SessionLock hold(m->session);
  m->session->v_mouse_timeout_id = 0;
  ++_V_cnt_vmse_timeout;
  m->flags = (m->flags & ~VMSE_DELAYING) | VMSE_DELAY_DONE;
  try_setirq(m);
}

// With the session's memory going: the session lock may be gone already.
void _V_vmse_cancel_delay(vmse* m) {
  // Harmless when no delay is running, as untimeout ignores id 0.
  untimeout(m->session->v_mouse_timeout_id);
  m->session->v_mouse_timeout_id = 0;
  m->flags &= ~VMSE_DELAYING;
}

int _V_vmseintr(vmse* m, const vmse_event& e) {
  // While the guest has interrupts off, new events are dropped once more than VMSE_DSZ are
  // waiting.
  if ((m->control & VMSE_CTL_NOINT) && queued(m) > VMSE_DSZ) {
    ++_V_cnt_vmse_drop_disabled;
    return 0;
  }
  // Compared with the last accepted event, not the latched one. A dropped button change leaves
  // last_buttons alone, so the next event with those buttons still counts as a change.
  bool motion = e.buttons == m->last_buttons;
  // Motion gives way first, which keeps the last places for button changes.
  if (motion && free_entries(m) < VMSE_MSZ) {
    ++_V_cnt_vmse_drop_motion;
    return 0;
  }
  if (!free_entries(m)) {
    if (motion || (m->flags & VMSE_HELD)) {
      ++_V_cnt_vmse_drop_qfull;
      return 0;
    }
    // One button change can wait outside a full queue until control makes room; another one
    // arriving meanwhile is dropped.
    m->held = e;
    m->flags |= VMSE_HELD;
  } else {
    _V_put_onto_long_queue(&m->queue, pack(e));
  }
  m->last_buttons = e.buttons;
  try_setirq(m);
  return 1;
}

int _V_virvmse(devrequest* r, void*) {
  vpistruct* v = r->dv_vpistr;
  auto* m = static_cast<vmse*>(v ? v->v_vdev : nullptr);
  if (!m) return VPI_FAIL;
  if (r->dv_cmd == DV_EXIT) {
    SessionLock hold(m->session);
    _V_call_ppi(v, 1, reinterpret_cast<uintptr_t>(v));
    return VPI_SUCCESS;
  }
  u8* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  SessionLock hold(m->session);
  if (r->dv_cmd == DV_OUT) {
    switch (r->dv_port) {
      case 0x23d: m->signature = *data; break;
      case 0x23e: control(m, *data); break;
      case 0x23f: m->config = *data; break;
      // Writes to the data and motion ports are accepted and ignored.
      case 0x23c:
      case 0x240:
      case 0x241: break;
      default: return VPI_FAIL;
    }
    return VPI_SUCCESS;
  }
  switch (r->dv_port) {
    case 0x23c: *data = data_nibble(m); break;
    case 0x23d: *data = m->signature; break;
    case 0x23e:
      *data = m->itest[m->itest_phase];
      m->itest_phase ^= 1;
      break;
    case 0x23f: *data = m->config; break;
    case 0x240: *data = m->dx; break;
    case 0x241: *data = m->dy; break;
    default: return VPI_FAIL;
  }
  return VPI_SUCCESS;
}
