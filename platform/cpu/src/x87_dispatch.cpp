// The ESC instructions and WAIT: #NM by CR0, pending exceptions (#MF or the
// coprocessor-error stop), the handler tables, the pointer registers, and
// what every handler shares (exception bookkeeping, memory operands).
#include "exec.h"
#include "x87.h"

namespace cpu {
namespace x87 {

namespace {

// Routes the x87 opcodes to their handlers through two tables that are filled once and not kept
// per Cpu. esc picks an entry by the instruction's form and hands it to run_reg or run_mem. The
// functions after the tables serve the handlers: they turn a Ctx's flags or a stack fault into
// status bits, then call update_summary.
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
  // Both bits are needed: TS without MP raises no #NM here, and the test for a pending exception
  // follows.
  if ((c.s.cr0 & (Cr0MP | Cr0TS)) == (Cr0MP | Cr0TS)) raise_noerr(c, VecNM);
  if (c.s.x87.sw & FpES) take_pending(c, c.insn_eip);
}

}  // namespace

void take_pending(Cpu& c, uint32_t eip) {
  if (c.s.cr0 & Cr0NE) raise_noerr(c, VecMF);
  c.s.eip = eip;  // ESP is as the instruction found it
  stop_event(c, Stop::FpuError, VecMF, false, 0);
}

// The second index is the low six bits of the ModR/M byte: DB E3 has reg 4 and rm 3, so it finds
// reg[3][0x23].
const Entry& reg_entry(const Insn& in) { return tables.reg[in.op & 7u][(in.reg << 3) | in.rm]; }
const MemEntry& mem_entry(const Insn& in) { return tables.mem[in.op & 7u][in.reg]; }

void install_tables() {
  // The #UD handlers must go in first: the install calls overwrite the slots they claim, and the
  // rest stay undefined.
  for (auto& row : tables.mem)
    for (MemEntry& e : row) e = MemEntry{undefined_mem, Form::Undefined};
  for (auto& row : tables.reg)
    for (Entry& e : row) e = Entry{undefined, Form::Undefined};
  install_arith(tables.mem, tables.reg);
  install_moves(tables.mem, tables.reg);
  install_env(tables.mem, tables.reg);
  install_transcendental(tables.reg);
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
  // True means the invalid operation is masked and the caller may go on with a default result, as
  // push_checked does with Indefinite.
  return c.s.x87.cw & FpIE;
}

bool push_checked(Cpu& c, const Fp80& v) {
  // A push lands one register below TOP, modulo 8: with TOP 0 that is register 7, which must be
  // empty.
  if (!empty_phys(c, (top(c) + 7) & 7)) {
    if (!stack_fault(c, true)) return false;
    push(c, Indefinite);
    return true;
  }
  push(c, v);
  set_cc(c, 0, FpC1);
  return true;
}

void probe_operand(Cpu& c, uint32_t lin, unsigned size, bool write) {
  if (write) probe_lin_write(c, lin, size);
  else probe_lin_read(c, lin, size);
}

void read_bytes(Cpu& c, uint32_t lin, void* out, unsigned size) {
  auto* b = static_cast<uint8_t*>(out);
  for (unsigned i = 0; i < size; ++i) b[i] = read_lin<uint8_t>(c, lin + i);
}

void write_bytes(Cpu& c, uint32_t lin, const void* data, unsigned size) {
  const auto* b = static_cast<const uint8_t*>(data);
  for (unsigned i = 0; i < size; ++i) write_lin<uint8_t>(c, lin + i, b[i]);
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
