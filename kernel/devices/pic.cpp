// Two cascaded 8259A interrupt controllers: master at 0x20 (and 0xf820),
// slave at 0xa0 on master line 2. Everything runs under the session lock.
#include <hk/kernel.h>
#include <hk/nxe.h>

#include "core/kmem.h"
#include "core/locks.h"
#include "pic.h"

// Emulates the interrupt controllers for the guest's port accesses and for devices that raise and
// lower lines. A change to the slave is first carried to the master by update_cascade; _V_chkirr
// then works out whether anything can be delivered, sets or clears the session's pending flag and
// wakes the machine. _V_getvec later takes the interrupt and answers its vector. A taken line can
// also be held back in aux_imr, apart from the guest's own mask, until the guest is back at the
// interrupted address.
int _V_do_pm_hwint_save = 1;

namespace {

enum : u8 {
  ICW1_IC4 = 0x01,
  ICW1_SINGLE = 0x02,
  ICW1_LEVEL = 0x08,
  ICW4_SFNM = 0x10,
  OCW3_READ_ISR = 0x01,
  OCW3_POLL = 0x04,
  MODE_ROTATE_AEOI = 0x1,
  MODE_ROTATE_SPECIFIC = 0x2,
  MODE_ROTATE_NONSPECIFIC = 0x4,
};
constexpr u32 STATE_INIT = 0x1;
constexpr u32 VF_IDLE_WAIT = 0x200;

// Relies on the layout of v8259_pair: the master comes first and the slave directly after it. A
// record outside such a pair must not be passed here.
v8259_pair* pair_of(v8259* c) {
  return reinterpret_cast<v8259_pair*>(c->slave ? c - 1 : c);
}
v8259* master_of(v8259* c) { return &pair_of(c)->master; }
v8259* slave_of(v8259* c) { return &pair_of(c)->slave; }

bool cascaded(const v8259* m) { return !(m->icw1 & ICW1_SINGLE); }
// The line comes from the slave's ICW3, 2 at the start. In single mode the answer is -1, which
// matches no line, so the slave drops out of delivery.
int cascade_line(v8259* m) { return cascaded(m) ? (slave_of(m)->icw3 & 7) : -1; }
u8 unmasked_requests(const v8259* c) { return c->irr & ~(c->imr | c->aux_imr); }

// The first line, by fixed priority, that is in service or requests.
struct hit {
  int line;
  bool in_service;
};
hit first_line(const v8259* c) {
  u8 req = unmasked_requests(c);
  for (int i = 0; i < 8; ++i) {
    u8 bit = u8(1 << i);
    if (c->isr & bit) return {i, true};
    if (req & bit) return {i, false};
  }
  return {-1, false};
}

void run_callbacks(v8259* c, int line, u32 code) {
  for (pic_callback* cb = c->callbacks[line]; cb; cb = cb->next)
    if (cb->flags & code) cb->fn(c, cb->arg, code, 1u << line);
}

// The master's cascade request mirrors whether the slave has an unmasked request. It has to be
// refreshed after a change to the slave's irr, imr or aux_imr, or deliverable works from a stale
// bit.
void update_cascade(v8259* m) {
  int line = cascade_line(m);
  if (line < 0) return;
  u8 bit = u8(1 << line);
  if (unmasked_requests(slave_of(m)))
    m->irr |= bit;
  else
    m->irr &= u8(~bit);
}

// Where the deliverable interrupt is: the controller and its line, or line -1.
struct source {
  v8259* pic;
  int line;
};
source deliverable(v8259* m) {
  hit h = first_line(m);
  if (h.line < 0) return {m, -1};
  if (h.line != cascade_line(m)) return {m, h.in_service ? -1 : h.line};
  // A cascade line in service blocks further slave interrupts unless special fully nested mode is
  // set; then the slave's own priorities decide.
  if (h.in_service && !(m->icw4 & ICW4_SFNM)) return {m, -1};
  v8259* s = slave_of(m);
  hit sh = first_line(s);
  return {s, sh.line >= 0 && !sh.in_service ? sh.line : -1};
}

// Marks the line in service and answers its vector.
int take(v8259* c, int line) {
  u8 bit = u8(1 << line);
  c->isr |= bit;
  // In edge mode taking the interrupt uses up the request. In level mode it stays until the device
  // lowers the line.
  if (!(c->icw1 & ICW1_LEVEL)) c->irr &= u8(~bit);
  int irq = c->slave ? line + 8 : line;
  if (c->pre_intr[line]) c->pre_intr[line](irq, c->owner);
  return line + (c->icw2 & 0xf8);
}

// The in-service bit is cleared before the callbacks run, so a callback may request the line
// again, as the clock's does. A negative line, meaning nothing was in service, is ignored.
void eoi(v8259* c, int line) {
  if (line < 0) return;
  c->isr &= u8(~(1 << line));
  run_callbacks(c, line, PIC_CB_EOI);
}

int lowest_in_service(const v8259* c) {
  for (int i = 0; i < 8; ++i)
    if (c->isr & (1 << i)) return i;
  return -1;
}

void write_ocw2(v8259* c, u8 value) {
  c->ocw2 = value;
  switch (value >> 5) {
    case 0: c->mode_flags &= u8(~MODE_ROTATE_AEOI); break;
    case 1: eoi(c, lowest_in_service(c)); break;
    case 3: eoi(c, value & 7); break;
    case 4: c->mode_flags |= MODE_ROTATE_AEOI; break;
    // The rotating EOIs end the interrupt too; priorities stay fixed.
    case 5:
      c->mode_flags |= MODE_ROTATE_NONSPECIFIC;
      eoi(c, lowest_in_service(c));
      break;
    case 7:
      c->mode_flags |= MODE_ROTATE_SPECIFIC;
      eoi(c, value & 7);
      break;
    default: break;
  }
  if (c->slave) update_cascade(master_of(c));
}

void write_icw1(v8259* c, u8 value) {
  c->icw1 = value;
  // The next odd-port write is taken as ICW2. Requests in irr survive the restart, while the
  // in-service bits and both masks are cleared.
  c->init_step = 2;
  c->state |= STATE_INIT;
  c->isr = c->imr = c->aux_imr = 0;
  c->mode_flags = 0;
  c->ocw3 &= u8(~0x60);
  c->ocw2 = u8((c->ocw2 | 0x02) & ~0x01);
  if (!(value & ICW1_IC4)) c->icw4 = 0;
}

void end_init(v8259* c) {
  c->state &= ~STATE_INIT;
  c->init_step = 0;
}

void write_icw(v8259* c, u8 value) {
  switch (c->init_step) {
    case 2:
      c->icw2 = value;
      // ICW1 decides which words follow: 0x11 expects ICW2, ICW3 and ICW4, 0x13 skips ICW3, and
      // 0x12 is complete after ICW2.
      if ((c->icw1 & (ICW1_SINGLE | ICW1_IC4)) == ICW1_SINGLE)
        end_init(c);
      else
        c->init_step = (c->icw1 & ICW1_SINGLE) ? 4 : 3;
      break;
    case 3:
      c->icw3 = value;
      if (c->icw1 & ICW1_IC4)
        c->init_step = 4;
      else
        end_init(c);
      break;
    default:
      c->icw4 = value;
      end_init(c);
      break;
  }
}

void write_even(v8259* c, u8 value) {
  if (value & 0x10) {
    write_icw1(c, value);
    return;
  }
  // An even-port write without bit 4 breaks off the initialization, and its value is dropped.
  if (c->state & STATE_INIT) {
    end_init(c);
    return;
  }
  if (value & 0x08) {
    // Without bit 1 the earlier choice of register to read is kept: 0x0c written over 0x0b gives
    // 0x0f, a poll with the in-service register still selected.
    c->ocw3 = (value & 0x02) ? value : u8((c->ocw3 & 0x03) | (value & 0xfc));
    return;
  }
  write_ocw2(c, value);
  _V_chkirr(master_of(c));
}

void write_odd(v8259* c, u8 value) {
  if (c->state & STATE_INIT) {
    write_icw(c, value);
    return;
  }
  c->imr = value;
  for (int i = 0; i < 8; ++i) run_callbacks(c, i, PIC_CB_MASK);
  if (c->slave) update_cascade(master_of(c));
  _V_chkirr(master_of(c));
}

// For lines in gen_irr the devices' answers replace the stored bit, in the value read but not in
// irr itself. One callback that says yes is enough.
u8 read_irr(v8259* c) {
  u8 value = c->irr;
  for (int i = 0; i < 8; ++i) {
    u8 bit = u8(1 << i);
    if (!(c->gen_irr & bit)) continue;
    bool asks = false;
    for (pic_callback* cb = c->callbacks[i]; cb; cb = cb->next)
      if ((cb->flags & PIC_CB_IRR) && cb->fn(c, cb->arg, PIC_CB_IRR, bit)) asks = true;
    value = asks ? u8(value | bit) : u8(value & ~bit);
  }
  return value;
}

// A poll read acknowledges the highest request of this controller as the chip does.
u8 poll(v8259* c) {
  c->ocw3 &= u8(~OCW3_POLL);
  hit h = first_line(c);
  if (h.line < 0 || h.in_service) return 0;
  take(c, h.line);
  if (c->slave) update_cascade(master_of(c));
  _V_chkirr(master_of(c));
  return u8(0x80 | h.line);
}

u8 read_even(v8259* c) {
  if (c->ocw3 & OCW3_POLL) return poll(c);
  return (c->ocw3 & OCW3_READ_ISR) ? c->isr : read_irr(c);
}

void init_pic(v8259* c, vm86* p, bool slave) {
  *c = v8259{};
  c->owner = p;
  c->slave = slave;
  c->icw1 = 0x11;
  c->icw4 = 0x01;
  if (slave) {
    c->icw2 = 0x70;
    c->icw3 = 0x02;
    // A set bit masks its line. 0xbc leaves IRQ 8, 9 and 14 open; 0x9c opens IRQ 13 as well when a
    // coprocessor is present.
    c->imr = (p->v_eqp_byte & EQP_COPROC) ? 0x9c : 0xbc;
    c->nest[0] = 0x00;
  } else {
    c->icw2 = 0x08;
    c->icw3 = 0x04;
    c->imr = 0xb8;
    c->nest[0] = 0x04;
  }
  c->nest[1] = 0xff;
}

// The controller and line of an IRQ number.
v8259* line_of(vpistruct* handle, int irq, int* line) {
  if (!handle || !handle->v_vdev || irq < 0 || irq > 15) return nullptr;
  auto* m = static_cast<v8259*>(handle->v_vdev);
  *line = irq & 7;
  return irq < 8 ? m : slave_of(m);
}

void release_line(vm86* p, v8259* c, int line) {
  c->retaddr[line] = 0;
  c->aux_imr &= u8(~(1 << line));
  v8259_pair* pair = pair_of(c);
  // The session flag may go only with the last held line, as _V_release_hwint does nothing without
  // it. The test for zero keeps the count from wrapping.
  if (pair->held && --pair->held == 0) _V_atomic_andl(&p->v_irbits, ~u32(VI_HWINTS_SAVED));
  if (c->slave) update_cascade(master_of(c));
}

}  // namespace

v8259* _V_master_pic(vm86* p) {
  return p->v8259_vptr ? static_cast<v8259*>(p->v8259_vptr->v_vdev) : nullptr;
}

int _V_get_8259_df(vm86* p) {
  auto* pair = static_cast<v8259_pair*>(_vddi_getmem(p, sizeof(v8259_pair), nullptr));
  if (!pair) return 0;
  init_pic(&pair->master, p, false);
  init_pic(&pair->slave, p, true);
  pair->held = 0;
  vpistruct* m = _V_attach_range(p, _V_vir8259, &pair->master, 0x20, 0x21);
  if (!m) return 0;
  p->v8259_vptr = m;
  if (!_V_attach_range(p, _V_vir8259, &pair->slave, 0xa0, 0xa1)) return 0;
  // The alias ports share the master's descriptor; bit 0 of the port still tells the two registers
  // apart.
  devfunc alias{0xf820, 0xf821, m};
  return _vddi_add_vpi(p, &alias) != nullptr;
}

int _V_vir8259(devrequest* r, void*) {
  auto* c = static_cast<v8259*>(r->dv_vpistr ? r->dv_vpistr->v_vdev : nullptr);
  if (!c) return VPI_FAIL;
  if (r->dv_cmd == DV_EXIT) return VPI_SUCCESS;
  auto* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  // An odd read answers imr alone, so the guest does not see the lines held back in aux_imr.
  bool odd = r->dv_port & 1;
  SessionLock hold(c->owner);
  if (r->dv_cmd == DV_OUT) {
    if (odd)
      write_odd(c, *data);
    else
      write_even(c, *data);
    return VPI_SUCCESS;
  }
  *data = odd ? c->imr : read_even(c);
  return VPI_SUCCESS;
}

// The callback is copied into session memory, so the caller may pass a local one. With a null
// callback this just answers the handle for the IRQ.
vpistruct* _vddi_connect_irq(int irq, vm86* p, const pic_callback* cb) {
  int line;
  v8259* c = line_of(p->v8259_vptr, irq, &line);
  if (!c) return nullptr;
  if (cb) {
    auto* copy = static_cast<pic_callback*>(_vddi_getmem(p, sizeof(pic_callback), nullptr));
    if (!copy) return nullptr;
    SessionLock hold(p);
    *copy = *cb;
    copy->next = c->callbacks[line];
    c->callbacks[line] = copy;
    if (cb->flags & PIC_CB_IRR) c->gen_irr |= u8(1 << line);
  }
  return p->v8259_vptr;
}

int _V_vmirq(vpistruct* handle, int irq, int lower) {
  int line;
  v8259* c = line_of(handle, irq, &line);
  if (!c) return 0;
  u16& count = c->pending[line];
  u8 bit = u8(1 << line);
  if (!lower) {
    count = line < 2 ? 1 : u16(count + 1);
    c->irr |= bit;
  } else if (count) {
    if (count == 1) c->irr &= u8(~bit);
    --count;
  }
  if (c->slave) update_cascade(master_of(c));
  _V_chkirr(master_of(c));
  return 1;
}

// For callers without the session lock; _V_vmirq itself expects it held, as the timer does.
int _V_nonmp_vmirq(vpistruct* handle, int irq, int lower) {
  if (!handle || !handle->owner) return 0;
  SessionLock hold(handle->owner);
  return _V_vmirq(handle, irq, lower);
}

void _vddi_pre_intr_func(vm86* p, int irq, pre_intr_fn fn) {
  int line;
  v8259* c = line_of(p->v8259_vptr, irq, &line);
  if (c) c->pre_intr[line] = fn;
}

void _vddi_set_nestflags(vpistruct* handle, int irq, int without_paging, int with_paging) {
  int line;
  v8259* c = line_of(handle, irq, &line);
  if (!c) return;
  SessionLock hold(c->owner);
  u8 bit = u8(1 << line);
  c->nest[0] = without_paging ? u8(c->nest[0] | bit) : u8(c->nest[0] & ~bit);
  c->nest[1] = with_paging ? u8(c->nest[1] | bit) : u8(c->nest[1] & ~bit);
}

// Call with the session lock held after a change to requests, masks or in-service bits; the
// pending flag is not updated otherwise.
void _V_chkirr(v8259* m) {
  vm86* p = m->owner;
  if (deliverable(m).line < 0) {
    _V_atomic_andl(&p->v_irbits, ~u32(VI_IRQPND));
    return;
  }
  _V_atomic_orl(&p->v_irbits, VI_IRQPND);
  if (p->v_state == VS_SLEEPING && (p->v_flags & VF_IDLE_WAIT)) {
    p->v_state = VS_RUNNING;
    _V_vxlcv_wakeup(p->v_start_cv);
  }
  if (p->v_state <= VS_RUNNING && p->v_event) nxe_post_event(p->v_event);
}

int _V_getvec(v8259* m, int* irq) {
  SessionLock hold(m->owner);
  source s = deliverable(m);
  int vector = -1, number = -1;
  if (s.line >= 0) {
    vector = take(s.pic, s.line);
    number = s.line;
    if (s.pic->slave) {
      number += 8;
      int line = cascade_line(m);
      // A slave interrupt occupies the master's cascade line too, so the guest must send an EOI to
      // both controllers.
      m->isr |= u8(1 << line);
      update_cascade(m);
      // Drops the cascade request even if the slave has more waiting; update_cascade sets it again
      // at the slave's EOI.
      if (!(m->icw1 & ICW1_LEVEL)) m->irr &= u8(~(1 << line));
    }
  }
  _V_chkirr(m);
  if (irq) *irq = number;
  return vector;
}

void _V_hold_hwint(vm86* p, int irq, u32 retaddr) {
  int line;
  v8259* c = line_of(p->v8259_vptr, irq, &line);
  if (!c) return;
  // Bit 31 of CR0 is paging. With paging on and the switch variable at 0, the mask 0xff leaves
  // every line unwatched.
  u8 nest = (p->v_cr0 & 0x80000000u) ? (_V_do_pm_hwint_save ? c->nest[1] : 0xff) : c->nest[0];
  u8 bit = u8(1 << line);
  if (nest & bit) return;
  c->retaddr[line] = retaddr;
  // Masks the line beyond the guest's EOI, until its handler has returned.
  c->aux_imr |= bit;
  ++pair_of(c)->held;
  _V_atomic_orl(&p->v_irbits, VI_HWINTS_SAVED);
}

void _V_release_hwint(vm86* p, u32 retaddr) {
  v8259* m = _V_master_pic(p);
  if (!m || !(p->v_irbits & VI_HWINTS_SAVED)) return;
  for (int i = 0; i < 16; ++i) {
    v8259* c = i < 8 ? m : slave_of(m);
    if (!c->retaddr[i & 7]) continue;
    // The lowest held IRQ must return first: if its address differs, the search stops and higher
    // lines stay held even when theirs matches.
    if (c->retaddr[i & 7] != retaddr) return;
    release_line(p, c, i & 7);
    _V_chkirr(m);
    return;
  }
}

// Drops all holds at once. The clock pass calls this, so a line whose return address is not
// reached does not stay blocked for good.
void _V_chk8259(vpistruct* handle) {
  if (!handle || !handle->v_vdev) return;
  auto* m = static_cast<v8259*>(handle->v_vdev);
  v8259_pair* pair = pair_of(m);
  v8259* both[2] = {&pair->master, &pair->slave};
  for (v8259* c : both) {
    for (u32& a : c->retaddr) a = 0;
    c->aux_imr = 0;
  }
  update_cascade(m);
  pair->held = 0;
  _V_atomic_andl(&m->owner->v_irbits, ~u32(VI_HWINTS_SAVED));
  _V_chkirr(m);
}

// Holding and releasing compare this number, so both must build it the same way. In virtual-8086
// mode f000:fff0 gives 0xffff0; a 16-bit offset 0x1234 under selector 0x1b gives 0x1b1234.
u32 _V_hwint_retaddr(const nxe_regs* r) {
  constexpr u32 EFLAGS_VM = 0x20000;
  if (r->eflags & EFLAGS_VM) return (r->cs & 0xffff) * 16 + (r->eip & 0xffff);
  if (r->eip >> 16) return r->eip;
  return (r->cs & 0xffff) * 65536 + r->eip;
}

void _V_set_hwints_retaddr(vm86* p, const nxe_regs* r, int irq) {
  // A negative IRQ is what _V_getvec reports when it delivered nothing.
  if (irq >= 0) _V_hold_hwint(p, irq, _V_hwint_retaddr(r));
}

void _V_reenable_ints(vm86* p, const nxe_regs* r) { _V_release_hwint(p, _V_hwint_retaddr(r)); }
