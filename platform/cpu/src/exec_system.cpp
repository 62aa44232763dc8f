// System instructions: HLT, ports, control/debug registers, descriptor
// tables, CPUID/RDTSC.
#include "block.h"
#include "exec.h"

namespace cpu {

// Returns if the access is allowed, otherwise raises #GP. Real mode passes, as does protected mode
// with CPL <= IOPL; virtual-8086 mode always consults the permission bitmap in the TSS.
void check_io(Cpu& c, uint16_t port, unsigned size) {
  if (!pmode(c) || (!v86(c) && c.s.cpl <= iopl(c))) return;
  const Segment& tr = c.s.tr;
  unsigned type = tr.attr & 0x1F;
  // Only a present 32-bit TSS, available (9) or busy (0xB), has the bitmap, and its limit must
  // cover the map offset word at 0x66.
  if ((type != 0x09 && type != 0x0B) || !(tr.attr & AttrP) || tr.limit < 0x67) raise(c, VecGP, 0);
  uint32_t map = read_sys(c, tr.base + 0x66, 2);
  uint32_t at = map + (port >> 3);
  if (at + 1 > tr.limit) raise(c, VecGP, 0);  // the two bytes read must lie in the TSS
  uint32_t bits = read_sys(c, tr.base + at, 2);
  // A set bit refuses its port. Two bytes are read because an access can cross a byte: port 0x3F7
  // with size 2 tests bit 7 of byte 0x7E and bit 0 of the next.
  if ((bits >> (port & 7)) & ((1u << size) - 1)) raise(c, VecGP, 0);
}

// A port access is a moment at which the device behind it (or a process
// the guest waits for) may have written guest memory.
uint32_t io_in(Cpu& c, uint16_t port, unsigned size) {
  // An absent bus handler reads as all ones, 0xFF for a byte. Size 4 is separate because shifting
  // a 32-bit value by 32 is undefined.
  if (!c.bus.io_in) return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  sync_point(c);
  return c.bus.io_in(c.bus.ctx, port, size);
}
void io_out(Cpu& c, uint16_t port, unsigned size, uint32_t v) {
  if (!c.bus.io_out) return;
  sync_point(c);
  c.bus.io_out(c.bus.ctx, port, size, v);
}

namespace {

// Ring 0 only (real mode counts as ring 0).
void require_ring0(Cpu& c) {
  if (pmode(c) && (v86(c) || c.s.cpl != 0)) raise(c, VecGP, 0);
}
// Real and virtual-8086 mode get #UD, as if the opcode did not exist.
void require_protected(Cpu& c) {
  if (!pmode(c) || v86(c)) raise_ud(c);
}

template <class T>
void in_imm(Cpu& c, const Insn& in) {
  // Permission comes first, so a refused access never reaches the device.
  check_io(c, uint16_t(in.imm), sizeof(T));
  set_reg<T>(c, EAX, T(io_in(c, uint16_t(in.imm), sizeof(T))));
}
template <class T>
void out_imm(Cpu& c, const Insn& in) {
  check_io(c, uint16_t(in.imm), sizeof(T));
  io_out(c, uint16_t(in.imm), sizeof(T), get_reg<T>(c, EAX));
}
template <class T>
void in_dx(Cpu& c, const Insn&) {
  uint16_t port = uint16_t(c.s.r[EDX]);
  check_io(c, port, sizeof(T));
  set_reg<T>(c, EAX, T(io_in(c, port, sizeof(T))));
}
template <class T>
void out_dx(Cpu& c, const Insn&) {
  uint16_t port = uint16_t(c.s.r[EDX]);
  check_io(c, port, sizeof(T));
  io_out(c, port, sizeof(T), get_reg<T>(c, EAX));
}

void hlt(Cpu& c, const Insn&) {
  require_ring0(c);
  stop_event(c, Stop::Halt, 0, false, 0);
}

// Call it after storing the new register value: tlb_flush records the current CR0, CR3 and CR4
// along with emptying the TLB.
void control_changed(Cpu& c) {
  tlb_flush(c);
  refresh_all(c);
}

void mov_from_cr(Cpu& c, const Insn& in) {
  require_ring0(c);
  switch (in.reg) {
    case 0: c.s.r[in.rm] = c.s.cr0; break;
    case 2: c.s.r[in.rm] = c.s.cr2; break;
    case 3: c.s.r[in.rm] = c.s.cr3; break;
    case 4: c.s.r[in.rm] = c.s.cr4; break;
    default: raise_ud(c);
  }
}
void mov_to_cr(Cpu& c, const Insn& in) {
  require_ring0(c);
  uint32_t v = c.s.r[in.rm];
  switch (in.reg) {
    case 0:
      // Paging without protection is refused before CR0 changes.
      if ((v & Cr0PG) && !(v & Cr0PE)) raise(c, VecGP, 0);
      // ET reads back as 1 whatever the guest writes.
      c.s.cr0 = v | Cr0ET;
      control_changed(c);
      break;
    // CR2 just holds a fault address and plays no part in translation, so nothing is flushed.
    case 2: c.s.cr2 = v; break;
    case 3: c.s.cr3 = v; control_changed(c); break;
    case 4: c.s.cr4 = v; control_changed(c); break;
    default: raise_ud(c);
  }
}
// DR4 and DR5 are aliases of DR6 and DR7.
unsigned dr_index(unsigned r) { return r == 4 ? 6 : r == 5 ? 7 : r; }
// DR7.GD: any access to a debug register is a #DB fault with DR6.BD, and
// GD is cleared for the handler.
void guard_dr(Cpu& c) {
  // The privilege check precedes the GD test, so a refused access gets #GP and leaves DR6 and DR7
  // unchanged.
  require_ring0(c);
  if (!(c.s.dr[7] & Dr7GD)) return;
  c.s.dr[7] &= ~Dr7GD;
  c.s.dr[6] |= Dr6BD;
  raise_noerr(c, VecDB);
}
void mov_from_dr(Cpu& c, const Insn& in) {
  guard_dr(c);
  c.s.r[in.rm] = c.s.dr[dr_index(in.reg)];
}
void mov_to_dr(Cpu& c, const Insn& in) {
  guard_dr(c);
  c.s.dr[dr_index(in.reg)] = c.s.r[in.rm];
  // Runs after the store, so that the watches follow the new register contents.
  update_watches(c);
}
void clts(Cpu& c, const Insn&) {
  require_ring0(c);
  c.s.cr0 &= ~Cr0TS;
}
// Only the privilege check has an effect here.
void cache_op(Cpu& c, const Insn&) { require_ring0(c); }

void cpuid(Cpu& c, const Insn&) {
  // Packs four characters in memory order, so on a little-endian host the first lands in the low
  // byte of the register.
  auto str = [](const char* s) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    return v;
  };
  if (c.s.r[EAX] == 0) {
    // Highest leaf reported. Any other EAX value, larger ones included, gets the leaf 1 answer
    // below.
    c.s.r[EAX] = 1;
    c.s.r[EBX] = str("Genu");
    c.s.r[EDX] = str("ineI");
    c.s.r[ECX] = str("ntel");
  } else {
    c.s.r[EAX] = 0x480;  // family 4, model 8
    c.s.r[EBX] = 0;
    c.s.r[ECX] = 0;
    c.s.r[EDX] = (1u << 0) | (1u << 4) | (1u << 8);  // FPU, TSC, CMPXCHG8B
  }
}
void rdtsc(Cpu& c, const Insn&) {
  if ((c.s.cr4 & Cr4TSD) && pmode(c) && (v86(c) || c.s.cpl != 0)) raise(c, VecGP, 0);
  // The counter is built from the instruction count, so it does not follow host time.
  uint64_t t = c.s.icount + c.s.tsc_offset;
  c.s.r[EAX] = uint32_t(t);
  c.s.r[EDX] = uint32_t(t >> 32);
}

// 0F 01: SGDT SIDT LGDT LIDT SMSW LMSW INVLPG.
void group7(Cpu& c, const Insn& in) {
  if (in.reg == 4) {  // SMSW: allowed at any level
    if (in.mod == 3) {
      // A 32-bit register receives all of CR0; the memory form stores 16 bits whatever the operand
      // size.
      if (in.o32) c.s.r[in.rm] = c.s.cr0;
      else set_reg16(c, in.rm, c.s.cr0);
    } else {
      wr<uint16_t>(c, in.seg, ea(c, in), uint16_t(c.s.cr0));
    }
    return;
  }
  if (in.reg == 6) {  // LMSW: PE can be set, not cleared
    require_ring0(c);
    uint32_t v = get_rm<uint16_t>(c, in);
    // Bits 1-3 are replaced and PE is only ever added: CR0 0x1B with operand 0x4 gives 0x15.
    c.s.cr0 = (c.s.cr0 & ~0xEu) | (v & 0xF) | (c.s.cr0 & Cr0PE);
    control_changed(c);
    return;
  }
  // The remaining forms need a memory operand, and /5 is undefined.
  if (in.mod == 3 || in.reg == 5) raise_ud(c);
  uint32_t off = ea(c, in);
  // With 16-bit addressing the second field wraps inside the segment: off 0xFFFE puts it at 0.
  auto at = [&](uint32_t d) { return in.a32 ? off + d : (off + d) & 0xFFFF; };
  switch (in.reg) {
    case 0: case 1: {
      const TableReg& t = in.reg == 0 ? c.s.gdtr : c.s.idtr;
      // Both fields are probed before either is written, so a fault leaves no half-stored table
      // register.
      probe_write(c, in.seg, off, 2);
      probe_write(c, in.seg, at(2), 4);
      wr<uint16_t>(c, in.seg, off, uint16_t(t.limit));
      wr<uint32_t>(c, in.seg, at(2), in.o32 ? t.base : t.base & 0xFFFFFF);
      return;
    }
    case 2: case 3: {
      require_ring0(c);
      // Both fields are read into locals first; a fault on the second leaves the old limit and
      // base intact.
      uint32_t limit = rd<uint16_t>(c, in.seg, off);
      uint32_t base = rd<uint32_t>(c, in.seg, at(2));
      TableReg& t = in.reg == 2 ? c.s.gdtr : c.s.idtr;
      t.limit = limit;
      t.base = in.o32 ? base : base & 0xFFFFFF;
      return;
    }
    default:  // INVLPG
      require_ring0(c);
      // Clears the TLB slot for this address, whichever page occupies it.
      invlpg(&c, c.s.seg[in.seg].base + off);
      return;
  }
}

// Conforming code is visible from any level. Otherwise DPL must be at least both CPL and the
// selector's RPL: DPL 2 with CPL 0 and RPL 3 is refused.
bool visible(const Cpu& c, uint16_t sel, const Descriptor& d) {
  if (!d.system() && d.code() && d.conforming()) return true;
  return d.dpl() >= c.s.cpl && d.dpl() >= (sel & 3u);
}

// 0F 00: SLDT STR LLDT LTR VERR VERW.
void group6(Cpu& c, const Insn& in) {
  require_protected(c);
  switch (in.reg) {
    case 0: case 1: {
      uint16_t sel = in.reg == 0 ? c.s.ldtr.sel : c.s.tr.sel;
      if (in.mod == 3 && in.o32) c.s.r[in.rm] = sel;
      else set_rm<uint16_t>(c, in, sel);
      return;
    }
    case 2: case 3: raise(c, VecGP, 0);  // CPL 0 only
    case 4: case 5: {
      uint16_t sel = get_rm<uint16_t>(c, in);
      Descriptor d;
      // An unusable selector is no fault here; the guest learns of it through a clear ZF.
      bool ok = peek_descriptor(c, sel, d) && !d.system() && visible(c, sel, d);
      // VERR accepts any data segment and readable code, VERW only writable data.
      if (ok) ok = in.reg == 4 ? (!d.code() || d.rw()) : (!d.code() && d.rw());
      put_flags(c, ok ? FlagZF : 0, FlagZF);
      return;
    }
    default: raise_ud(c);
  }
}

template <bool Lsl>
void lar_lsl(Cpu& c, const Insn& in) {
  require_protected(c);
  uint16_t sel = get_rm<uint16_t>(c, in);
  Descriptor d;
  bool ok = peek_descriptor(c, sel, d) && visible(c, sel, d);
  if (ok && d.system()) {
    unsigned type = (d.hi >> 8) & 0xF;
    // LSL takes the types that have a limit: TSSs and the LDT. LAR also admits call gates and the
    // task gate (4, 5 and 0xC).
    ok = Lsl ? (type == 1 || type == 2 || type == 3 || type == 9 || type == 0xB)
             : (type != 0 && type != 6 && type != 7 && type != 8 && type != 0xA && type != 0xD &&
                type != 0xE && type != 0xF);
  }
  if (ok) {
    uint32_t v = Lsl ? d.limit() : (d.hi & 0x00FFFF00u);
    // On failure the destination keeps its value and only ZF changes.
    if (in.o32) c.s.r[in.reg] = v;
    else set_reg16(c, in.reg, v);
  }
  put_flags(c, ok ? FlagZF : 0, FlagZF);
}

// Raises the RPL of the destination selector to that of the source: 0x10 with source 0x1B becomes
// 0x13 and sets ZF. An RPL already as high stays and clears ZF.
void arpl(Cpu& c, const Insn& in) {
  require_protected(c);
  uint16_t src = uint16_t(c.s.r[in.reg]);
  bool adjust = false;
  modify_rm<uint16_t>(c, in, [&](uint16_t d) {
    if ((d & 3) >= (src & 3)) return d;
    adjust = true;
    return uint16_t((d & ~3u) | (src & 3));
  });
  put_flags(c, adjust ? FlagZF : 0, FlagZF);
}

}  // namespace

// Rows from 0x100 up are the 0F-prefixed opcodes. Each row takes the 16-bit handler, then the
// 32-bit one; where both are the same, the handler tests in.o32 itself or the size makes no
// difference.
void install_system(OpRow* t) {
  set_row(t, 0xE4, in_imm<uint8_t>, in_imm<uint8_t>, OpIb);
  set_row(t, 0xE5, in_imm<uint16_t>, in_imm<uint32_t>, OpIb);
  set_row(t, 0xE6, out_imm<uint8_t>, out_imm<uint8_t>, OpIb);
  set_row(t, 0xE7, out_imm<uint16_t>, out_imm<uint32_t>, OpIb);
  set_row(t, 0xEC, in_dx<uint8_t>, in_dx<uint8_t>, 0);
  set_row(t, 0xED, in_dx<uint16_t>, in_dx<uint32_t>, 0);
  set_row(t, 0xEE, out_dx<uint8_t>, out_dx<uint8_t>, 0);
  set_row(t, 0xEF, out_dx<uint16_t>, out_dx<uint32_t>, 0);
  set_row(t, 0xF4, hlt, hlt, 0);
  set_row(t, 0x63, arpl, arpl, OpModrm);
  set_row(t, 0x100, group6, group6, OpModrm);
  set_row(t, 0x101, group7, group7, OpModrm);
  set_row(t, 0x102, lar_lsl<false>, lar_lsl<false>, OpModrm);
  set_row(t, 0x103, lar_lsl<true>, lar_lsl<true>, OpModrm);
  set_row(t, 0x106, clts, clts, 0);
  set_row(t, 0x108, cache_op, cache_op, 0);
  set_row(t, 0x109, cache_op, cache_op, 0);
  // OpRegOnly goes with handlers that use in.rm directly as a register number.
  set_row(t, 0x120, mov_from_cr, mov_from_cr, OpModrm | OpRegOnly);
  set_row(t, 0x121, mov_from_dr, mov_from_dr, OpModrm | OpRegOnly);
  set_row(t, 0x122, mov_to_cr, mov_to_cr, OpModrm | OpRegOnly);
  set_row(t, 0x123, mov_to_dr, mov_to_dr, OpModrm | OpRegOnly);
  set_row(t, 0x131, rdtsc, rdtsc, 0);
  set_row(t, 0x1A2, cpuid, cpuid, 0);
}

}  // namespace cpu
