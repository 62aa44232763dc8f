// Software interrupts, IRET and the IOPL-sensitive flag instructions.
#include "core.h"
#include "exec.h"

namespace cpu {

// Replaces only the flags this mode and privilege level may change and silently keeps the rest.
// IOPL needs real mode or level 0, while IF needs a level no greater than IOPL.
void write_flags(Cpu& c, uint32_t value, bool o32, unsigned cpl) {
  uint32_t changeable = FlagCF | FlagPF | FlagAF | FlagZF | FlagSF | FlagTF | FlagDF | FlagOF |
                        FlagNT | (o32 ? FlagAC | FlagID : 0);
  if (!pmode(c) || (!v86(c) && cpl == 0)) changeable |= FlagIOPL | FlagIF;
  else if (cpl <= iopl(c)) changeable |= FlagIF;
  if (!o32) changeable &= 0xFFFF;
  // Pending lazy flags must be settled into eflags first, or they could later override the value
  // loaded here. Bit 1 is always set and RF always cleared.
  settle_flags(c);
  c.s.eflags = ((c.s.eflags & ~changeable) | (value & changeable) | 2) & ~FlagRF;
}

void software_int(Cpu& c, uint8_t vector, bool int_n) {
  if (!pmode(c)) {
    deliver_real(c, vector);
    return;
  }
  // Only INT n is refused in virtual-8086 mode below IOPL 3.
  if (v86(c) && int_n && iopl(c) < 3) raise(c, VecGP, 0);
  deliver_protected(c, vector, true, false, 0);
}

namespace {

void iret_real_or_v86(Cpu& c, const Insn& in) {
  if (v86(c) && iopl(c) < 3) raise(c, VecGP, 0);
  const unsigned w = in.o32 ? 4 : 2;
  uint32_t eip = peek(c, 0, in.o32);
  uint16_t cs = uint16_t(peek(c, w, in.o32));
  uint32_t fl = peek(c, 2 * w, in.o32);
  // All three words are read before CS changes, and the stack pointer moves last, so a fault on
  // the way leaves the frame in place.
  load_cs_eip(c, cs, eip);
  write_flags(c, fl, in.o32, c.s.cpl);
  set_sp(c, get_sp(c) + 3 * w);
}

void op_iret(Cpu& c, const Insn& in) {
  if (!pmode(c) || v86(c)) iret_real_or_v86(c, in);
  else iret_protected(c, in);
}

void pushf(Cpu& c, const Insn& in) {
  if (v86(c) && iopl(c) < 3) raise(c, VecGP, 0);
  uint32_t f = get_flags(c) & ~(FlagVM | FlagRF);
  push_v(c, in.o32, f);
}

void popf(Cpu& c, const Insn& in) {
  if (v86(c) && iopl(c) < 3) raise(c, VecGP, 0);
  uint32_t f = peek(c, 0, in.o32);
  set_sp(c, get_sp(c) + (in.o32 ? 4 : 2));
  write_flags(c, f, in.o32, c.s.cpl);
}

bool if_allowed(const Cpu& c) {
  if (!pmode(c)) return true;
  if (v86(c)) return iopl(c) == 3;
  return c.s.cpl <= iopl(c);
}
void cli(Cpu& c, const Insn&) {
  if (!if_allowed(c)) raise(c, VecGP, 0);
  c.s.eflags &= ~FlagIF;
}
void sti(Cpu& c, const Insn&) {
  if (!if_allowed(c)) raise(c, VecGP, 0);
  // The interrupt shadow is requested only when IF goes from clear to set, so repeated STIs do not
  // extend it.
  if (!(c.s.eflags & FlagIF)) c.shadow_next = true;
  c.s.eflags |= FlagIF;
}

}  // namespace

void install_interrupt(OpRow* t) {
  set_row(t, 0xCF, op_iret, op_iret, 0);
  set_row(t, 0x9C, pushf, pushf, 0);
  set_row(t, 0x9D, popf, popf, 0);
  set_row(t, 0xFA, cli, cli, 0);
  set_row(t, 0xFB, sti, sti, 0);
}

}  // namespace cpu
