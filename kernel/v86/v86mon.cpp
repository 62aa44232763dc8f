// The virtual-8086 monitor: the one-byte sensitive instructions with the
// virtual interrupt flag, port instructions, HLT, and the decoder behind them.
#include <hk/kernel.h>

#include "devices/iomon.h"
#include "devices/vga.h"
#include "devices/pic.h"
#include "iobmap.h"
#include "v86guest.h"
#include "v86mon.h"

u8 _V_vd_retrace = 0x0f;

namespace {

constexpr u8 kHlt = 0xf4;
constexpr u32 kMaxPrefixes = sizeof(io_prefixes::bytes);
constexpr u32 kDisplayStatusColour = 0x3da, kDisplayStatusMono = 0x3ba;

vmon_result done(vmon_outcome o) { return {o, 0, 0}; }
vmon_result to_em(u32 trap = 13, u32 error = 0) { return {VMON_EMULATOR, trap, error}; }

bool nested(const vm86* p) { return p->v_flags & VF_VM; }
bool iopl3(const vm86* p) { return (p->v_flags & VF_IOPL) == VF_IOPL; }

u32 code_addr(const nxe_regs* r, u32 ahead) { return v86_addr(r->cs, r->eip + ahead); }
bool code_byte(const nxe_regs* r, u32 ahead, u8* out) { return v86_get(code_addr(r, ahead), out, 1); }
u32 stack_addr(const nxe_regs* r, u32 ahead) { return v86_addr(r->ss, r->esp + ahead); }

// An interrupt will be delivered on the way back to the guest.
bool irq_deliverable(const vm86* p) {
  u32 bits = p->v_irbits;
  return (bits & VI_IRQPND) && !(bits & (VI_FASTPM | VI_SHUTDOWN)) && (p->v_flags & VF_IF);
}

// The flags the guest sees.
u32 guest_flags(const nxe_regs* r, const vm86* p) { return (r->eflags & 0x0dff) | p->v_flags; }

// The popped flags: IF, IOPL and NT are virtual, the rest real. Nested mode
// keeps the virtual IOPL.
void set_flags16(nxe_regs* r, vm86* p, u32 popped) {
  if (nested(p)) popped = (popped & ~VF_IOPL) | (p->v_flags & VF_IOPL);
  p->v_flags = (p->v_flags & 0xffff0000u) | (popped & 0x7200);
  r->eflags = (r->eflags & 0xffff0000u) | (r->eflags & 0xf22a) | (popped & 0x0dd5);
}

vmon_result cli(nxe_regs* r, vm86* p) {
  add_ip(r, 1);
  p->v_flags &= ~VF_IF;
  return done(VMON_RETURN);
}

// An HLT right after STI is passed over only when an interrupt is about to be
// delivered; an idle STI; HLT sleeps in the HLT.
vmon_result sti(nxe_regs* r, vm86* p) {
  add_ip(r, 1);
  p->v_flags |= VF_IF;
  if (!(p->v_irbits & VI_CHECK_THESE)) return done(VMON_RETURN);
  u8 next;
  if (irq_deliverable(p) && code_byte(r, 0, &next) && next == kHlt) add_ip(r, 1);
  return done(VMON_PENDING);
}

vmon_result pushf(nxe_regs* r, vm86* p, bool wide) {
  u32 value = guest_flags(r, p);
  u32 n = wide ? 4 : 2;
  if (!v86_put(stack_addr(r, -n), &value, n)) return to_em();
  add_sp(r, -n);
  add_ip(r, 1);
  return done(VMON_FINISH);
}

vmon_result popf(nxe_regs* r, vm86* p, bool wide) {
  u32 popped = 0;
  u32 n = wide ? 4 : 2;
  if (!v86_get(stack_addr(r, 0), &popped, n)) return to_em();
  add_sp(r, n);
  add_ip(r, 1);
  if (wide) {
    p->v_flags = (popped & 0x47200) | (p->v_flags & VF_VM);
    r->eflags = (r->eflags & 0xfffff22au) | (popped & 0x0dd5);
  } else {
    set_flags16(r, p, popped);
  }
  return done(VMON_FINISH);
}

// Reflection through the guest's vector table; every pushed word or the vector
// that cannot be reached leaves the instruction to the emulator.
vmon_result intn(nxe_regs* r, vm86* p, u32 vector, u32 length) {
  u16 target[2];
  if (!v86_get(_V_dos_base + vector * 4, target, sizeof target)) return to_em();
  const u16 words[3] = {u16(r->eip + length), u16(r->cs), u16(guest_flags(r, p))};
  for (u32 i = 0; i < 3; ++i)
    if (!v86_put(stack_addr(r, -6 + 2 * i), &words[i], 2)) return to_em();
  add_sp(r, -6);
  p->v_flags &= ~VF_IF;
  r->eflags &= ~EFLAGS_TF;
  r->eip = target[0];
  r->cs = target[1];
  return done(VMON_RETURN);
}

vmon_result iret(nxe_regs* r, vm86* p) {
  u16 words[3];
  for (u32 i = 0; i < 3; ++i)
    if (!v86_get(stack_addr(r, 2 * i), &words[i], 2)) return to_em();
  r->eip = words[0];
  r->cs = words[1];
  add_sp(r, 6);
  set_flags16(r, p, words[2]);
  if ((p->v_irbits & VI_HWINTS_SAVED) && (p->v_flags & VF_IF)) _V_reenable_ints(p, r);
  return done(VMON_PENDING);
}

vmon_result hlt(nxe_regs* r) {
  u8 next;
  if (!code_byte(r, 1, &next) || next == kHlt) return to_em();
  add_ip(r, 1);
  return done(VMON_SLEEP);
}

// The display status register alternates display enable and vertical retrace
// (and the graphics extension's retrace bit on that card); reading it puts
// the VGA's attribute controller back into its index state.
vmon_result display_status(nxe_regs* r, vm86* p) {
  _V_vga_status_read(p);
  bool herc = p->mono_vptr && (p->mono_vptr->vpi_flags & VPIF_HERC);
  set_low16(&r->eax, (r->eax & 0xff00) | _V_vd_retrace);
  _V_vd_retrace ^= herc ? 0x89 : 0x09;
  add_ip(r, 1);
  return done(VMON_FINISH);
}

// The cursor port: the display model records the position. What its host side
// answers (a CRTC port of the host) is never used to reach a port here.
vmon_result cursor(nxe_regs* r, vm86* p) {
  if (p->v_cursor_fn) p->v_cursor_fn(p, r->eax);
  add_ip(r, 1);
  return done(VMON_FINISH);
}

vmon_result ports(nxe_regs* r, int mode, u8 op, const io_prefixes* px) {
  if (!_V_iomon(mode, op, code_addr(r, 0), r, px)) return done(VMON_SHUTDOWN);
  return done(VMON_FINISH);
}

// A port instruction that the module virtualizes (no prefixes).
vmon_result virtual_port(nxe_regs* r, vm86* p, u8 op) {
  u32 dx = r->edx & 0xffff;
  if ((op == 0xec || op == 0xed) && (dx == kDisplayStatusColour || dx == kDisplayStatusMono))
    return display_status(r, p);
  if (op == 0xee && (dx == VEXAL_CURSOR_PORT || dx == VEXAL_CURSOR_PORT + 1)) return cursor(r, p);
  if ((op == 0xee || op == 0xef) && dx == VEXAL_CODEPAGE_PORT) {
    p->v_codepage = u16(r->eax);
    add_ip(r, 1);
    return done(VMON_FINISH);
  }
  return ports(r, IOMON_DEVICES, op, nullptr);
}

// A port of a nested-mode guest: the guest system's bitmap, then the module's.
vmon_result nested_port(nxe_regs* r, vm86* p, u8 op, u8 next) {
  u32 port = op <= 0xe7 ? next : r->edx & 0xffff;
  u32 size = (op & 1) ? 2 : 1;
  if (p->win_iobmap != 0xffffffffu) {
    if (!p->win_iobmap || port + size - 1 > p->win_iobmmax) return to_em();
    if (_V_chk_winiobmap(p, port, size)) return done(VMON_GUEST_GP);
  }
  if (_V_chk_vxliobmap(p, port, size)) return virtual_port(r, p, op);
  return ports(r, IOMON_DIRECT, op, nullptr);
}

// The instructions the vector-table guest runs in place, at IP (past any prefixes).
vmon_result plain(nxe_regs* r, vm86* p, u8 op, u8 next, bool wide) {
  switch (op) {
    case 0x9c: return pushf(r, p, wide);
    case 0x9d: return popf(r, p, wide);
    case 0xfa: return cli(r, p);
    case 0xfb: return sti(r, p);
    case 0xcd: return intn(r, p, next, 2);
    case 0xcc: return intn(r, p, 3, 1);
    case 0xce: return intn(r, p, 4, 1);
    case 0xcf: return iret(r, p);
    case kHlt: return hlt(r);
    default: return virtual_port(r, p, op);
  }
}

bool plain_op(u8 op) {
  switch (op) {
    case 0x9c: case 0x9d: case 0xfa: case 0xfb: case 0xcd: case 0xcc: case 0xce: case 0xcf: case kHlt:
    case 0xe4: case 0xe5: case 0xe6: case 0xe7: case 0xec: case 0xed: case 0xee: case 0xef:
      return true;
    default:
      return false;
  }
}

vmon_result nested_fast(nxe_regs* r, vm86* p, u8 op, u8 next) {
  switch (_V_vv86_actions[op]) {
    case A_EM: return to_em();
    case A_WIN: return done(VMON_GUEST_GP);
    case A_IOPL: return iopl3(p) ? plain(r, p, op, next, false) : done(VMON_GUEST_GP);
    case A_IOIM: case A_IODX: return nested_port(r, p, op, next);
    case A_INTN:
      if (next == 0x41 || next == 0x68) return to_em();
      if (!iopl3(p)) return done(VMON_GUEST_GP);
      return {VMON_GUEST_INT, next, 0};
    case A_HLT: return hlt(r);
    default: return _V_vmon_decode(p, r);
  }
}

// A port instruction of a nested-mode guest after its prefixes: the I/O
// monitor's mode, or where the fault goes.
int nested_port_mode(nxe_regs* r, vm86* p, u8 op, const io_prefixes* px) {
  u32 port = r->edx & 0xffff;
  if (op >= 0xe4 && op <= 0xe7) {
    u8 b;
    if (!code_byte(r, 1, &b))
      return _V_vm86_insfetch_fault(r, px, code_addr(r, 1)) ? VV86IO_FETCH_TO_WIN : VV86IO_FETCH_FAILED;
    port = b;
  }
  u32 size = 1;
  if (op & 1) {
    u32 wide = 0;
    for (u32 i = 0; i < px->count; ++i) wide ^= px->bytes[i] == 0x66;
    size = wide ? 4 : 2;
  }
  switch (_V_chk_winiobmap(p, port, size)) {
    case 0: return _V_chk_vxliobmap(p, port, size) ? IOMON_DEVICES : IOMON_DIRECT;
    case 1: return VV86IO_TO_WIN;
    default: return VV86IO_TO_EM;
  }
}

// The fault being handled, for what goes on to the emulator unchanged.
vmon_result same_fault(nxe_regs* r) { return to_em(trap_word(r), r->error); }

vmon_result back_over(nxe_regs* r, u32 count, vmon_result res) {
  add_ip(r, -count);
  return res;
}

}  // namespace

// Nested mode: the action of each first opcode byte.
#define M A_VMON
#define E A_EM
#define P A_IOPL
#define I A_IOIM
#define D A_IODX
const u8 _V_vv86_actions[256] = {
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, E,  // 00
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // 10
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // 20
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // 30
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // 40
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // 50
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // 60
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // 70
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // 80
    M, M, M, M, M, M, M, M, M, M, M, M, P, P, M, M,  // 90
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // a0
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // b0
    M, M, M, M, M, M, M, M, M, M, M, M, E, A_INTN, E, P,  // c0
    M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,  // d0
    M, M, M, M, I, I, I, I, M, M, M, M, D, D, D, D,  // e0
    M, M, M, M, A_HLT, M, M, M, M, M, P, P, M, M, M, M,  // f0
};
#undef M
#undef E
#undef P
#undef I
#undef D

vmon_result _V_vmon_fast(vm86* p, nxe_regs* r) {
  if (r->eip >= 0x10000) return done(VMON_SHUTDOWN);
  u8 op;
  if (!code_byte(r, 0, &op)) return to_em();
  // The second byte is read only by the instructions that use it.
  u8 next = 0;
  bool need_next = op == 0xcd || (op >= 0xe4 && op <= 0xe7) || (op == 0x9c && !nested(p));
  if (need_next && !code_byte(r, 1, &next)) return to_em();
  if (nested(p)) return nested_fast(r, p, op, next);
  if (op == 0x9c && u32(op | next << 8) == (p->v_patch & 0xffff)) return _V_vmon_decode(p, r);
  if (!plain_op(op)) return _V_vmon_decode(p, r);
  if (op >= 0xe4 && op <= 0xe7) return ports(r, IOMON_DEVICES, op, nullptr);
  return plain(r, p, op, next, false);
}

// A byte of the instruction is not readable: under guest paging the guest gets
// the page fault and repeats the instruction.
vmon_result fetch_fault(nxe_regs* r, const io_prefixes* px) {
  if (_V_vm86_insfetch_fault(r, px, code_addr(r, 0))) return done(VMON_PENDING);
  return back_over(r, px->count, done(VMON_UNHANDLED));
}

vmon_result _V_vmon_decode(vm86* p, nxe_regs* r) {
  u8 op, next = 0;
  io_prefixes px{};
  if (!code_byte(r, 0, &op)) return fetch_fault(r, &px);
  if (!nested(p) && code_byte(r, 1, &next) && u32(op | next << 8) == (p->v_patch & 0xffff)) return to_em();
  bool wide = false;
  for (;;) {
    bool rep = op == 0xf2 || op == 0xf3;
    bool prefix = rep || op == 0x26 || op == 0x2e || op == 0x36 || op == 0x3e || op == 0x64 || op == 0x65 ||
                  op == 0x66 || op == 0x67;
    if (!prefix) break;
    // More prefixes than the record holds: the emulator sorts the instruction out.
    if (px.count == kMaxPrefixes) return back_over(r, px.count, same_fault(r));
    px.bytes[px.count++] = op;
    if (rep) px.repcount = r->ecx & 0xffff;
    if (op == 0x66) wide = true;
    add_ip(r, 1);
    if (!code_byte(r, 0, &op)) return fetch_fault(r, &px);
  }
  switch (op) {
    case 0x0f: case 0xf0: case 0xd8: case 0xd9: case 0xda: case 0xdb: case 0xdc: case 0xdd: case 0xde: case 0xdf:
      return back_over(r, px.count, same_fault(r));
    case 0x6c: case 0x6d: case 0x6e: case 0x6f:
    case 0xe4: case 0xe5: case 0xe6: case 0xe7: case 0xec: case 0xed: case 0xee: case 0xef: {
      int mode = IOMON_DEVICES;
      if (nested(p)) {
        mode = nested_port_mode(r, p, op, &px);
        if (mode == VV86IO_FETCH_FAILED) return done(VMON_UNHANDLED);
        if (mode == VV86IO_FETCH_TO_WIN) return done(VMON_PENDING);
        if (mode == VV86IO_TO_WIN) return back_over(r, px.count, done(VMON_GUEST_GP));
        if (mode == VV86IO_TO_EM) return back_over(r, px.count, to_em());
      }
      if (!_V_iomon(mode, op, code_addr(r, 0), r, &px)) return done(VMON_UNHANDLED);
      return done(VMON_FINISH);
    }
    case 0xcf:
      return back_over(r, px.count, to_em());
    case 0x9c: case 0x9d: case 0xcd: case 0xfa: case 0xfb: case 0xcc: case 0xce:
      if (nested(p)) return back_over(r, px.count, to_em());
      // The processor ignores these prefixes; 0x66 makes the flag forms 32-bit.
      if (op == 0xcd && !code_byte(r, 1, &next)) return back_over(r, px.count, to_em());
      return plain(r, p, op, next, wide);
    case kHlt:
      return hlt(r);
    default:
      printk("<4>Vexal: _V_vmonitor: unknown opcode %x\n", op);
      return done(VMON_SHUTDOWN);
  }
}
