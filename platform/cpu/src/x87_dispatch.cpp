// The ESC instructions and WAIT: #NM by CR0, pending exceptions (#MF or the
// coprocessor-error stop), the handler tables, the pointer registers, and
// what every handler shares (exception bookkeeping, memory operands).
#include "exec.h"
#include "x87.h"

namespace cpu {
namespace x87 {

namespace {

struct Tables {
  MemEntry mem[8][8];
  Entry reg[8][64];
};
Tables tables;

void undefined(Cpu& c, const Insn&) { raise_ud(c); }
void undefined_mem(Cpu& c, const Insn&, uint32_t) { raise_ud(c); }

void esc(Cpu& c, const Insn& in) {
  if (in.mod == 3) run_reg(c, reg_entry(in), in, c.insn_eip);
  else run_mem(c, mem_entry(in), in, c.insn_eip, ea(c, in));
}

void wait(Cpu& c, const Insn&) {
  if ((c.s.cr0 & (Cr0MP | Cr0TS)) == (Cr0MP | Cr0TS)) raise_noerr(c, VecNM);
  if (c.s.x87.sw & FpES) take_pending(c, c.insn_eip);
}

}  // namespace

void take_pending(Cpu& c, uint32_t eip) {
  if (c.s.cr0 & Cr0NE) raise_noerr(c, VecMF);
  c.s.eip = eip;  // ESP is as the instruction found it
  stop_event(c, Stop::FpuError, VecMF, false, 0);
}

const Entry& reg_entry(const Insn& in) { return tables.reg[in.op & 7u][(in.reg << 3) | in.rm]; }
const MemEntry& mem_entry(const Insn& in) { return tables.mem[in.op & 7u][in.reg]; }

void install_tables() {
  for (auto& row : tables.mem)
    for (MemEntry& e : row) e = MemEntry{undefined_mem, Form::Undefined};
  for (auto& row : tables.reg)
    for (Entry& e : row) e = Entry{undefined, Form::Undefined};
  install_arith(tables.mem, tables.reg);
  install_moves(tables.mem, tables.reg);
  install_env(tables.mem, tables.reg);
  install_transcendental(tables.reg);
}

void update_summary(Cpu& c) {
  X87& x = c.s.x87;
  if (x.sw & ~x.cw & 0x3F) x.sw |= FpES | FpB;
  else x.sw &= uint16_t(~(FpES | FpB));
}

void commit(Cpu& c, const Ctx& k) {
  const uint16_t f = k.raised();
  c.s.x87.sw |= f & 0x7F;
  set_cc(c, k.up && (f & FpPE) ? FpC1 : 0, FpC1);
  update_summary(c);
}

bool stack_fault(Cpu& c, bool overflow) {
  c.s.x87.sw |= FpIE | FpSF;
  set_cc(c, overflow ? FpC1 : 0, FpC1);
  update_summary(c);
  return c.s.x87.cw & FpIE;
}

bool push_checked(Cpu& c, const Fp80& v) {
  if (!empty_phys(c, (top(c) + 7) & 7)) {
    if (!stack_fault(c, true)) return false;
    push(c, Indefinite);
    return true;
  }
  push(c, v);
  set_cc(c, 0, FpC1);
  return true;
}

uint32_t operand_linear(Cpu& c, const Insn& in, uint32_t off, unsigned size, bool write) {
  const uint32_t lin = seg_addr(c, in.seg, off, size, write ? RightWrite : RightRead);
  // #AC: words, double words and 8-byte reals by their size, m80 by 8, the
  // 16-bit images (14, 94 bytes) by 2, the 32-bit ones (28, 108) by 4.
  const unsigned align = size <= 8 ? size : size == 10 ? 8 : size == 14 || size == 94 ? 2 : 4;
  if ((lin & (align - 1)) && align_checked(c)) raise(c, VecAC, 0);
  // Within one page the TLB holds for the access nothing can fault.
  const uint32_t page = lin & ~0xFFFu;
  const TlbEntry& e = c.tlb[(lin >> 12) & (TlbSize - 1)];
  if (((lin + (size - 1)) & ~0xFFFu) == page && (write ? e.wtag == page || e.ctag == page : e.rtag == page))
    return lin;
  if (write) probe_lin_write(c, lin, size);
  else probe_lin_read(c, lin, size);
  return lin;
}

// Within one page held by the TLB the bytes move at once (pages with data
// breakpoints are never held); otherwise byte by byte.
void read_at(Cpu& c, uint32_t lin, void* out, unsigned size) {
  const TlbEntry& e = c.tlb[(lin >> 12) & (TlbSize - 1)];
  if (e.rtag == (lin & ~0xFFFu) && (lin & 0xFFF) + size <= 0x1000) {
    std::memcpy(out, reinterpret_cast<const void*>(e.addend + lin), size);
    return;
  }
  auto* b = static_cast<uint8_t*>(out);
  for (unsigned i = 0; i < size; ++i) b[i] = read_lin<uint8_t>(c, lin + i);
}

void write_at(Cpu& c, uint32_t lin, const void* data, unsigned size) {
  if ((lin & 0xFFF) + size <= 0x1000)
    if (uint8_t* p = write_host(c, lin, size)) {
      std::memcpy(p, data, size);
      return;
    }
  const auto* b = static_cast<const uint8_t*>(data);
  for (unsigned i = 0; i < size; ++i) write_lin<uint8_t>(c, lin + i, b[i]);
}

void read_operand(Cpu& c, const Insn& in, uint32_t off, void* out, unsigned size) {
  read_at(c, operand_linear(c, in, off, size, false), out, size);
}

void write_operand(Cpu& c, const Insn& in, uint32_t off, const void* data, unsigned size) {
  write_at(c, operand_linear(c, in, off, size, true), data, size);
}

}  // namespace x87

void install_x87(OpRow* t) {
  static const bool done = [] {
    x87::install_tables();
    return true;
  }();
  (void)done;
  set_row(t, 0x9B, x87::wait, x87::wait, 0);
  for (unsigned i = 0xD8; i <= 0xDF; ++i) set_row(t, i, x87::esc, x87::esc, OpModrm);
}

}  // namespace cpu
