// The block translator: which instructions a run may hold, and the host
// code emitted for them (see translate.h for the conventions).
//
// Covered: ADD, OR, ADC, SBB, AND, SUB, XOR, CMP and TEST of registers,
// immediates and memory in either operand; MOV between registers, memory
// and immediates; INC, DEC, NOT and NEG of registers and memory; shifts and
// rotates of registers and memory by 1 or an immediate count below the
// operand's width, and of 32-bit registers by CL (a count other than 1
// leaves flags that the processor leaves undefined, which differ between
// the host and the interpreter: such a shift is translated only where the
// run overwrites them before anything reads them or can fault); PUSH of
// registers, immediates and memory, POP of registers; LEA; NOP; a
// conditional or direct jump, a near CALL or a near RET that ends the
// block, and the direct jumps a block follows. Memory operands are
// covered in flat segments (32-bit addressing) and in segments of 64 KiB
// at any base (16-bit addressing, as in real and virtual-8086 mode); the
// stack in a flat SS with a 32-bit stack and in a 64 KiB SS with a 16-bit
// one. Everything else keeps its handler.
#include "translate.h"

#include "code_buffer.h"
#include "threaded.h"

#include <cstddef>
#include <vector>

namespace cpu {

namespace {

static_assert(sizeof(TlbEntry) == 16 && offsetof(TlbEntry, rtag) == 0 && offsetof(TlbEntry, wtag) == 4 &&
                  offsetof(TlbEntry, addend) == 12,
              "the TLB probe of translated code indexes entries of 16 bytes");
static_assert(offsetof(TInsn, fn) == 0, "translated code leaves through the next handler at offset 0");

constexpr unsigned MaxCodePerBlock = 96 * 1024;  // room kept for one block's code

uint32_t abs32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// ---- the emitter ----
struct Code {
  uint8_t* w;
  uintptr_t x;
  uint32_t pos, end;
  bool full = false;

  void b(uint8_t v) {
    if (pos < end) w[pos] = v;
    else full = true;
    ++pos;
  }
  void bytes(std::initializer_list<uint8_t> v) {
    for (uint8_t i : v) b(i);
  }
  void d(uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) b(uint8_t(v >> (8 * i)));
  }
  void imm(unsigned size, uint32_t v) {
    for (unsigned i = 0; i < size; ++i) b(uint8_t(v >> (8 * i)));
  }
  // A rel32 field at the current position, to be patched with patch().
  uint32_t hole() {
    const uint32_t at = pos;
    d(0);
    return at;
  }
  void patch(uint32_t at, uint32_t target) {
    if (at + 4 > end) return;
    const uint32_t rel = target - (at + 4);
    for (unsigned i = 0; i < 4; ++i) w[at + i] = uint8_t(rel >> (8 * i));
  }
  void rel_to(uintptr_t target) { d(uint32_t(target - (x + pos + 4))); }
  void call(const void* fn) {
    bytes({0x8D, 0x64, 0x24, 0xF4});  // lea esp, [esp-12]: the callee finds the stack aligned
    b(0xE8);
    rel_to(reinterpret_cast<uintptr_t>(fn));
    bytes({0x8D, 0x64, 0x24, 0x0C});  // lea esp, [esp+12]
  }
  // opc (its w bit set) with a ModRM naming [disp32] or [ecx], for size.
  void prefix_op(uint8_t opc, unsigned size) {
    if (size == 2) b(0x66);
    b(size == 1 ? uint8_t(opc & ~1u) : opc);
  }
  void on_abs(uint8_t opc, unsigned size, unsigned reg, uint32_t addr) {
    prefix_op(opc, size);
    b(uint8_t(0x05 | reg << 3));
    d(addr);
  }
  void on_ecx(uint8_t opc, unsigned size, unsigned reg) {
    prefix_op(opc, size);
    b(uint8_t(0x01 | reg << 3));
  }
  // reg (a host register's number) = the immediate of size at host address at
  // (sext: a byte sign-extended).
  void load_at(unsigned reg, bool sext, uint32_t at, unsigned size) {
    if (sext) bytes({0x0F, 0xBE});  // movsx reg, byte [at]
    else if (size == 4) b(0x8B);                  // mov reg, [at]
    else bytes({0x0F, uint8_t(size == 1 ? 0xB6 : 0xB7)});  // movzx reg, byte/word [at]
    b(uint8_t(0x05 | reg << 3));
    d(at);
  }
};

// ---- instruction forms ----
enum class Kind : uint8_t { None, Alu, Test, Mov, IncDec, NotNeg, Shift, Lea, Nop, Jcc, Jmp, JumpOn, Push, Pop, Call, Ret };
struct Opnd {
  // At: an immediate read as it runs from its bytes on the guest's page
  // (code that rewrites it keeps the block); AtSx: a byte there, sign-extended.
  enum T : uint8_t { None, Reg, Imm, Mem, At, AtSx } t;
  uint32_t v;  // Reg: its address in State; Imm: the value; At, AtSx: the host address
};
bool on_page(const Opnd& o) { return o.t == Opnd::At || o.t == Opnd::AtSx; }
struct Form {
  Kind kind = Kind::None;
  uint8_t size = 4;
  uint8_t op = 0;  // Alu: ADD OR ADC SBB AND SUB XOR CMP; IncDec: 0 INC, 1 DEC; NotNeg: 2 NOT, 3 NEG;
                   // Shift: ROL ROR RCL RCR SHL SHR - SAR, by count
  Opnd dst{Opnd::None, 0}, src{Opnd::None, 0};
  bool small = false;  // the memory operand is in a 64 KiB segment (else flat)
  uint8_t count = 0;   // Shift: the count, masked as the processor masks it
  bool by_cl = false;  // Shift: the count is CL's
  bool sp16 = false;   // Push, Pop, Call, Ret: a 16-bit stack in a 64 KiB SS (else 32-bit in a flat SS)
  bool kept_dead = false;  // the flags it keeps are set again before anything reads them or can fault
};

// The host's flags after the instruction are the guest's: it sets them all,
// or it keeps some and reads them first.
bool sets_flags(const Form& f) {
  return f.kind == Kind::Alu || f.kind == Kind::Test || f.kind == Kind::IncDec || f.kind == Kind::Shift ||
         (f.kind == Kind::NotNeg && f.op == 3);
}
// It sets every arithmetic flag without reading any.
bool sets_all_flags(const Form& f) {
  return (f.kind == Kind::Alu && f.op != 2 && f.op != 3) || f.kind == Kind::Test ||
         (f.kind == Kind::NotNeg && f.op == 3) || (f.kind == Kind::Shift && f.op >= 4 && f.count != 0 && !f.by_cl);
}

bool reads_flags(const Form& f) {
  return (f.kind == Kind::Alu && (f.op == 2 || f.op == 3)) || f.kind == Kind::IncDec || f.kind == Kind::Jcc ||
         (f.kind == Kind::Shift && !sets_all_flags(f));
}
// The guest's flags go into the host's before it runs.
bool needs_flags(const Form& f) { return reads_flags(f) && !f.kept_dead; }

// The flags the host leaves differently from the interpreter: OF of a
// rotate, OF and AF of a shift, by a count other than 1 (a count of 0
// changes nothing).
uint32_t undefined_flags(const Form& f) {
  if (f.kind != Kind::Shift || (!f.by_cl && f.count <= 1)) return 0;
  return f.op < 4 ? FlagOF : FlagOF | FlagAF;
}
// The flags an instruction sets to values the host and the interpreter agree on.
uint32_t defined_writes(const Form& f) {
  switch (f.kind) {
    case Kind::Alu:
    case Kind::Test: return ArithFlags;
    case Kind::IncDec: return ArithFlags & ~FlagCF;
    case Kind::NotNeg: return f.op == 3 ? ArithFlags : 0;
    case Kind::Shift:
      if (f.by_cl || f.count == 0) return 0;
      if (f.count == 1) return f.op < 4 ? FlagCF | FlagOF : ArithFlags;
      return f.op < 4 ? FlagCF : FlagCF | FlagPF | FlagZF | FlagSF;
    default: return 0;
  }
}
// The flags an instruction reads (leaving the run hands them all on).
uint32_t consumed_flags(const Form& f) {
  if ((f.kind == Kind::Alu || f.kind == Kind::Shift) && (f.op == 2 || f.op == 3)) return FlagCF;
  if (f.kind == Kind::Jcc || f.kind == Kind::Jmp || f.kind == Kind::Call || f.kind == Kind::Ret) return ArithFlags;
  return 0;
}
// The flags an instruction leaves as they were (all of them for a count
// in CL, which may be 0), where it reads none.
uint32_t kept_flags(const Form& f) {
  if (f.kind == Kind::IncDec) return FlagCF;
  if (f.kind != Kind::Shift || f.op == 2 || f.op == 3) return 0;
  if (f.by_cl || f.count == 0) return ArithFlags;
  return f.op < 4 ? ArithFlags & ~(FlagCF | FlagOF) : 0;
}
// It reaches memory (and so may fault, which shows the flags).
bool touches_memory(const Form& f) {
  if (f.kind == Kind::Push || f.kind == Kind::Pop || f.kind == Kind::Call || f.kind == Kind::Ret) return true;
  return f.kind != Kind::Lea && (f.dst.t == Opnd::Mem || f.src.t == Opnd::Mem);
}

// Memory written in place: the ALU group but CMP, INC, DEC, NOT, NEG.
bool modifies_memory(const Form& f) {
  return f.dst.t == Opnd::Mem && (f.kind == Kind::IncDec || f.kind == Kind::NotNeg || f.kind == Kind::Shift ||
                                  (f.kind == Kind::Alu && f.op != 7));
}

// insn_at: the host address of t's bytes on its page (0: immediates are
// held in the code).
Form parse(Cpu& c, const TInsn& t, bool last, uint32_t insn_at) {
  const Insn& in = t.in;
  Form f;
  if ((t.flags & TSavesEsp) || in.lock) return f;
  const unsigned full = in.o32 ? 4 : 2;
  const bool flat = in.a32 && (c.flat_mask >> in.seg & 1);
  const bool small = !in.a32 && (c.small_mask >> in.seg & 1);
  f.small = small;
  const bool stack_flat = c.stack32 && (c.flat_mask >> SegSS & 1);
  const bool stack_small = !c.stack32 && (c.small_mask >> SegSS & 1);
  auto reg = [&](unsigned i, unsigned size) { return Opnd{Opnd::Reg, abs32(reg_operand(c, i, size))}; };
  auto rm = [&](unsigned size) {
    if (in.mod == 3) return reg(in.rm, size);
    return Opnd{flat || small ? Opnd::Mem : Opnd::None, 0};
  };
  auto imm = [](uint32_t v) { return Opnd{Opnd::Imm, v}; };
  auto set = [&](Kind k, unsigned size, unsigned op, Opnd dst, Opnd src) {
    f.kind = k;
    f.size = uint8_t(size);
    f.op = uint8_t(op);
    f.dst = dst;
    f.src = src;
  };
  const uint8_t op = in.op;
  if (in.two) {
    if (op >= 0x80 && op <= 0x8F && last) f.kind = Kind::Jcc;
    return f;
  }
  if (op < 0x40 && (op & 7) < 6) {
    const unsigned size = (op & 1) ? full : 1;
    switch (op & 7) {
      case 0: case 1: set(Kind::Alu, size, op >> 3, rm(size), reg(in.reg, size)); break;
      case 2: case 3: set(Kind::Alu, size, op >> 3, reg(in.reg, size), rm(size)); break;
      default: set(Kind::Alu, size, op >> 3, reg(0, size), imm(in.imm)); break;
    }
  } else if (op == 0x80 || op == 0x81 || op == 0x83) {
    const unsigned size = op == 0x80 ? 1 : full;
    set(Kind::Alu, size, in.reg, rm(size), imm(op == 0x83 ? uint32_t(int32_t(int8_t(in.imm))) : in.imm));
  } else if (op == 0x84 || op == 0x85) {
    const unsigned size = op == 0x84 ? 1 : full;
    set(Kind::Test, size, 0, rm(size), reg(in.reg, size));
  } else if (op == 0xA8 || op == 0xA9) {
    const unsigned size = op == 0xA8 ? 1 : full;
    set(Kind::Test, size, 0, reg(0, size), imm(in.imm));
  } else if ((op == 0xF6 || op == 0xF7) && in.reg == 0) {
    const unsigned size = op == 0xF6 ? 1 : full;
    set(Kind::Test, size, 0, rm(size), imm(in.imm));
  } else if ((op == 0xF6 || op == 0xF7) && (in.reg == 2 || in.reg == 3)) {
    const unsigned size = op == 0xF6 ? 1 : full;
    set(Kind::NotNeg, size, in.reg, rm(size), Opnd{Opnd::None, 0});
    f.src = f.dst;
  } else if (((op >= 0xC0 && op <= 0xC1) || (op >= 0xD0 && op <= 0xD3)) && in.reg != 6) {
    // Counts the host treats as the interpreter does: below the width, or
    // CL of a 32-bit register.
    const unsigned size = (op & 1) ? full : 1;
    const bool by_cl = op >= 0xD2;
    const unsigned count = (op >= 0xD0 ? 1 : in.imm) & 31;
    if (by_cl ? size != 4 || in.mod != 3 : count > 1 && count >= 8 * size) return f;
    set(Kind::Shift, size, in.reg, rm(size), rm(size));
    f.count = uint8_t(by_cl ? 0 : count);
    f.by_cl = by_cl;
  } else if ((op >= 0x50 && op <= 0x5F) || op == 0x68 || op == 0x6A || (op == 0xFF && in.reg == 6)) {
    if (!stack_flat && !stack_small) return f;
    f.sp16 = stack_small;
    const Opnd stack{Opnd::Mem, 0};
    if (op >= 0x58 && op <= 0x5F) set(Kind::Pop, full, 0, reg(op & 7, full), stack);
    else if (op <= 0x57) set(Kind::Push, full, 0, stack, reg(op & 7, full));
    else if (op == 0xFF) set(Kind::Push, full, 0, stack, rm(full));
    else set(Kind::Push, full, 0, stack, imm(op == 0x6A ? uint32_t(int32_t(int8_t(in.imm))) : in.imm));
  } else if ((op == 0xE8 || op == 0xC2 || op == 0xC3) && last) {
    if (!stack_flat && !stack_small) return f;
    if (op == 0xE8) {
      const uint32_t next = t.eip + in.len, target = in.o32 ? next + in.imm : (next + in.imm) & 0xFFFF;
      if (target > c.s.seg[SegCS].limit) return f;  // left to its row
      set(Kind::Call, full, 0, Opnd{Opnd::Mem, 0}, imm(next));
    } else {
      set(Kind::Ret, full, 0, Opnd{Opnd::None, 0}, imm(op == 0xC2 ? in.imm : 0));
    }
    f.sp16 = stack_small;
    return f;
  } else if (op >= 0x88 && op <= 0x8B) {
    const unsigned size = (op & 1) ? full : 1;
    if (op < 0x8A) set(Kind::Mov, size, 0, rm(size), reg(in.reg, size));
    else set(Kind::Mov, size, 0, reg(in.reg, size), rm(size));
  } else if ((op == 0xC6 || op == 0xC7) && in.reg == 0) {
    const unsigned size = op == 0xC6 ? 1 : full;
    set(Kind::Mov, size, 0, rm(size), imm(in.imm));
  } else if (op >= 0xB0 && op <= 0xBF) {
    const unsigned size = op < 0xB8 ? 1 : full;
    set(Kind::Mov, size, 0, reg(op & 7, size), imm(in.imm));
  } else if (op >= 0x40 && op <= 0x4F) {
    set(Kind::IncDec, full, (op >> 3) & 1, reg(op & 7, full), reg(op & 7, full));
  } else if ((op == 0xFE || op == 0xFF) && in.reg < 2) {
    const unsigned size = op == 0xFE ? 1 : full;
    set(Kind::IncDec, size, in.reg, rm(size), rm(size));
  } else if (op == 0x8D && in.mod != 3) {
    set(Kind::Lea, full, 0, reg(in.reg, full), Opnd{Opnd::Mem, 0});
  } else if (op == 0x90 && !in.rep) {
    f.kind = Kind::Nop;
    return f;
  } else if (op >= 0x70 && op <= 0x7F && last) {
    f.kind = Kind::Jcc;
    return f;
  } else if (op == 0xEB || op == 0xE9) {
    if (t.fn == jump_on_handler()) f.kind = Kind::JumpOn;
    else if (last) f.kind = Kind::Jmp;
    return f;
  } else {
    return f;
  }
  // Both operands must be reachable.
  if (f.dst.t == Opnd::None || f.src.t == Opnd::None) f.kind = Kind::None;
  if (const unsigned size = live_imm_size(in); size && insn_at && f.src.t == Opnd::Imm)
    f.src = Opnd{op == 0x83 ? Opnd::AtSx : Opnd::At, insn_at + in.len - size};
  return f;
}

// ---- a run being emitted ----
enum class Fl : uint8_t {
  InCpu,   // the guest's flags are in State (lazy or settled); the host's mean nothing
  InHost,  // in the host's EFLAGS
  InSlot,  // in c->tx_flags, as the host pushed them
};

struct Stub {
  enum K : uint8_t { Read, Write, Seg, Gp, Settle, Modify } k;
  bool merge;        // the flags go from the slot to State first
  uint8_t size;
  uint32_t hole;     // the jump to patch
  uint32_t resume;   // where the main code goes on
  unsigned insn;     // the instruction's index
  Opnd value;        // Write: what is written
  uint8_t seg;
  Form form;         // Modify: the operation
  int32_t esp_delta = 0;  // Write: ESP moves by this after it (a push)
  bool sp16 = false;      // the stack is 16-bit
  bool ends = false;      // Write: the instruction ends the block (nothing after it to leave to)
  uint32_t hit = 0;       // Read, Write, Modify: after the probe, with the host address in ecx
};

struct Run {
  Cpu& c;
  Code& k;
  TInsn* insns;
  Fl fl = Fl::InCpu;
  std::vector<Stub> stubs;

  uint32_t slot() const { return abs32(&c.tx_flags); }
  void save_flags() {
    k.b(0x9C);  // pushfd; pop [slot]
    k.bytes({0x8F, 0x05});
    k.d(slot());
  }
  void restore_flags() {
    k.bytes({0xFF, 0x35});  // push [slot]; popfd
    k.d(slot());
    k.b(0x9D);
  }
  void call_with_cpu(const void* fn) {
    k.b(0xB8);  // mov eax, c
    k.d(abs32(&c));
    k.call(fn);
  }
  void jump_to(uint32_t pos) {
    k.b(0xE9);
    k.d(pos - (k.pos + 4));
  }
  // Compares the handler of instruction i with leave_block: equal when a
  // write dropped the block.
  void cmp_dropped(unsigned i) {
    k.bytes({0x81, 0x3D});  // cmp dword [handler], leave_block
    k.d(abs32(&insns[i].fn));
    k.d(abs32(reinterpret_cast<const void*>(leave_block)));
  }

  // The host's flags are about to be used by the code itself.
  void clobber() {
    if (fl != Fl::InHost) return;
    save_flags();
    fl = Fl::InSlot;
  }
  // The guest's flags in the host's EFLAGS.
  void host() {
    if (fl == Fl::InSlot) {
      restore_flags();
    } else if (fl == Fl::InCpu) {  // eax and ecx kept: an operand may be in them
      k.bytes({0x80, 0x3D});  // cmp byte [lf_op], LfNone
      k.d(abs32(&c.lf_op));
      k.b(LfNone);
      k.bytes({0x0F, 0x85});  // jne settle (it comes back to the next instruction)
      stubs.push_back(Stub{Stub::Settle, false, 0, k.hole(), 0, 0, Opnd{}, 0, Form{}});
      stubs.back().resume = k.pos;
      k.bytes({0x50, 0x51});  // push eax; push ecx
      k.bytes({0x8B, 0x05});  // mov eax, [eflags]
      k.d(abs32(&c.s.eflags));
      k.b(0x25);  // and eax, arith
      k.d(ArithFlags);
      k.bytes({0x9C, 0x59});  // pushfd; pop ecx
      k.bytes({0x81, 0xE1});  // and ecx, ~arith
      k.d(~ArithFlags);
      k.bytes({0x09, 0xC1, 0x51, 0x9D});  // or ecx, eax; push ecx; popfd
      k.bytes({0x59, 0x58});  // pop ecx; pop eax
    }
    fl = Fl::InHost;
  }
  // The slot's flags into State, settled (uses eax and edx).
  void merge() {
    k.bytes({0x8B, 0x05});  // mov eax, [slot]
    k.d(slot());
    k.b(0x25);  // and eax, arith
    k.d(ArithFlags);
    k.bytes({0x8B, 0x15});  // mov edx, [eflags]
    k.d(abs32(&c.s.eflags));
    k.bytes({0x81, 0xE2});  // and edx, ~arith
    k.d(~ArithFlags);
    k.bytes({0x09, 0xC2});  // or edx, eax
    k.bytes({0x89, 0x15});  // mov [eflags], edx
    k.d(abs32(&c.s.eflags));
    k.bytes({0xC6, 0x05});  // mov byte [lf_op], LfNone
    k.d(abs32(&c.lf_op));
    k.b(LfNone);
    k.bytes({0xC6, 0x05});  // mov byte [lf_rot], 0
    k.d(abs32(&c.lf_rot));
    k.b(0);
  }
  // State complete for leaving the run.
  void to_cpu() {
    clobber();
    if (fl == Fl::InSlot) merge();
  }
  // Leaves through the handler of instruction i.
  void leave_to(unsigned i) {
    k.b(0xB8);  // mov eax, c
    k.d(abs32(&c));
    k.b(0xBA);  // mov edx, &insns[i]
    k.d(abs32(&insns[i]));
    k.bytes({0xFF, 0x22});  // jmp [edx]
  }
  // Leaves the block by its exit x (its target into EIP).
  void take(const Exit* x) {
    k.bytes({0x8B, 0x0D});  // mov ecx, [x->eip]
    k.d(abs32(&x->eip));
    k.bytes({0x89, 0x0D});  // mov [eip], ecx
    k.d(abs32(&c.s.eip));
    k.b(0xB8);  // mov eax, x
    k.d(abs32(x));
    k.b(0xC3);  // ret
  }

  // ecx = the memory operand's offset (the host's flags untouched).
  void offset(const Insn& in) {
    if (in.base < 8) {
      k.bytes({0x8B, 0x0D});  // mov ecx, [base]
      k.d(abs32(&c.s.r[in.base]));
    } else {
      k.b(0xB9);  // mov ecx, 0
      k.d(0);
    }
    if (in.index < 8) {
      k.bytes({0x8B, 0x15});  // mov edx, [index]
      k.d(abs32(&c.s.r[in.index]));
      k.bytes({0x8D, 0x8C, uint8_t(in.scale << 6 | 0x11)});  // lea ecx, [ecx + edx*scale + disp]
    } else {
      k.bytes({0x8D, 0x89});  // lea ecx, [ecx + disp]
    }
    k.d(in.disp);
    if (!in.a32) k.bytes({0x0F, 0xB7, 0xC9});  // movzx ecx, cx
  }
  // ecx = the host address of the memory operand of instruction i; a
  // miss jumps to a stub (returned) that comes back with it.
  Stub& access(unsigned i, const Form& f, bool write) {
    const Insn& in = insns[i].in;
    clobber();
    offset(in);
    return probe(i, f.size, f.small, in.seg, write);
  }
  // ecx = the host address of SS:(ESP + delta), wrapped to the stack's
  // width, for an access of size at it.
  Stub& stack_access(unsigned i, unsigned size, int32_t delta, bool write, bool sp16) {
    clobber();
    k.bytes({0x8B, 0x0D});  // mov ecx, [esp]
    k.d(abs32(&c.s.r[ESP]));
    if (delta) {
      k.bytes({0x8D, 0x89});  // lea ecx, [ecx + delta]
      k.d(uint32_t(delta));
    }
    if (sp16) k.bytes({0x0F, 0xB7, 0xC9});  // movzx ecx, cx
    return probe(i, size, sp16, SegSS, write);
  }
  // ESP moved by delta, in the stack's width (the host's flags are not the guest's here).
  void move_esp(int32_t delta, bool sp16) {
    if (sp16) k.b(0x66);
    k.bytes({0x81, 0x05});  // add [esp], delta
    k.d(abs32(&c.s.r[ESP]));
    k.imm(sp16 ? 2 : 4, uint32_t(delta));
  }
  // ecx (an offset in seg) = the host address of an access of size; a
  // miss jumps to a stub (returned) that comes back with it.
  Stub& probe(unsigned i, unsigned size, bool small, unsigned seg, bool write) {
    const bool merge_flags = fl == Fl::InSlot;
    if (small) {
      if (size > 1) {
        k.bytes({0x81, 0xF9});  // cmp ecx, 10000h - size
        k.d(0x10000u - size);
        k.bytes({0x0F, 0x87});  // ja seg_fault
        stubs.push_back(Stub{Stub::Seg, merge_flags, uint8_t(size), k.hole(), 0, i, Opnd{}, uint8_t(seg), Form{}});
      }
      k.bytes({0x03, 0x0D});  // add ecx, [segment base]
      k.d(abs32(&c.s.seg[seg].base));
    }
    k.bytes({0x89, 0xCA, 0xC1, 0xEA, 0x0C});  // mov edx, ecx; shr edx, 12
    k.bytes({0x81, 0xE2});  // and edx, TlbSize - 1
    k.d(TlbSize - 1);
    k.bytes({0xC1, 0xE2, 0x04});  // shl edx, 4
    k.bytes({0x8D, 0x41, uint8_t(size - 1)});  // lea eax, [ecx + size - 1]
    k.b(0x25);  // and eax, ~FFFh
    k.d(~0xFFFu);
    k.bytes({0x3B, 0x82});  // cmp eax, [edx + tag]
    k.d(write ? abs32(&c.tlb[0].wtag) : abs32(&c.tlb[0].rtag));
    k.bytes({0x0F, 0x85});  // jne slow
    stubs.push_back(
        Stub{write ? Stub::Write : Stub::Read, merge_flags, uint8_t(size), k.hole(), 0, i, Opnd{}, uint8_t(seg), Form{}});
    Stub& s = stubs.back();
    k.bytes({0x03, 0x8A});  // add ecx, [edx + addend]
    k.d(abs32(&c.tlb[0].addend));
    s.resume = s.hit = k.pos;
    return s;
  }
  // eax = a register or immediate operand (for size).
  void load_eax(const Opnd& o, unsigned size) {
    if (o.t == Opnd::Reg) k.on_abs(0x8B, size, 0, o.v);
    else if (on_page(o)) k.load_at(0, o.t == Opnd::AtSx, o.v, size);
    else {
      k.b(0xB8);
      k.d(o.v);
    }
  }

  // The operation of a read-modify-write on [ecx] (its register source in
  // eax, the flags it reads in the host's EFLAGS).
  void modify_op(const Form& f) {
    const unsigned sz = f.size;
    if (f.kind == Kind::IncDec) k.on_ecx(0xFF, sz, f.op);
    else if (f.kind == Kind::NotNeg) k.on_ecx(0xF7, sz, f.op);
    else if (f.kind == Kind::Shift) {
      k.on_ecx(0xC1, sz, f.op);
      k.b(f.count);
    }
    else if (f.src.t == Opnd::Imm) {
      k.on_ecx(0x81, sz, f.op);
      k.imm(sz, f.src.v);
    } else {
      k.on_ecx(uint8_t(f.op << 3 | 1), sz, 0);
    }
  }
  // A read-modify-write of memory: the flags it reads are loaded first (the
  // probe then parks them in the slot).
  void modify(unsigned i, const Form& f) {
    const bool reads = needs_flags(f);
    if (reads) host();
    access(i, f, true);
    const unsigned at = unsigned(stubs.size() - 1);
    stubs[at].k = Stub::Modify;
    stubs[at].form = f;
    if ((f.src.t == Opnd::Reg || on_page(f.src)) && f.kind == Kind::Alu) load_eax(f.src, f.size);
    if (reads) host();
    modify_op(f);
    if (sets_flags(f)) fl = Fl::InHost;
    stubs[at].resume = k.pos;
  }

  // Emits instruction i; false when it left the block.
  bool emit(unsigned i, const Form& f) {
    if (modifies_memory(f)) {
      modify(i, f);
      return true;
    }
    const Insn& in = insns[i].in;
    const unsigned sz = f.size;
    switch (f.kind) {
      case Kind::Nop:
      case Kind::JumpOn:
        return true;
      case Kind::Jcc: {
        host();
        k.bytes({0x0F, uint8_t(0x80 | (in.op & 15))});  // jcc taken
        const uint32_t taken = k.hole();
        fl = Fl::InHost;
        to_cpu();
        take(insns[i].exit);
        k.patch(taken, k.pos);
        fl = Fl::InHost;
        to_cpu();
        take(insns[i].exit + 1);
        return false;
      }
      case Kind::Jmp:
        to_cpu();
        take(insns[i].exit);
        return false;
      case Kind::Lea:
        offset(in);
        k.on_abs(0x89, sz, 1, f.dst.v);  // mov [reg], ecx
        return true;
      case Kind::IncDec:
        if (needs_flags(f)) host();
        k.on_abs(0xFF, sz, f.op, f.dst.v);
        return true;
      case Kind::Shift:
        if (needs_flags(f)) host();
        if (f.by_cl) {
          k.bytes({0x8A, 0x0D});  // mov cl, [guest cl]
          k.d(abs32(&c.s.r[ECX]));
          k.on_abs(0xD3, sz, f.op, f.dst.v);
        } else {
          k.on_abs(0xC1, sz, f.op, f.dst.v);
          k.b(f.count);
        }
        fl = Fl::InHost;
        return true;
      case Kind::Push:
      case Kind::Call: {
        Opnd v = f.src;
        if (v.t == Opnd::Mem) {  // the value read first, kept across the stack's probe
          access(i, f, false);
          k.on_ecx(0x8B, sz, 0);  // mov eax, [ecx]
          k.bytes({0x89, 0x05});  // mov [value], eax
          k.d(abs32(&c.tx_value));
          v = Opnd{Opnd::Reg, abs32(&c.tx_value)};
        }
        const int32_t delta = -int32_t(sz);
        stack_access(i, sz, delta, true, f.sp16);
        Stub& s = stubs.back();
        if (v.t == Opnd::Imm) {
          k.on_ecx(0xC7, sz, 0);
          k.imm(sz, v.v);
        } else {
          load_eax(v, sz);  // before ESP moves: PUSH ESP pushes the old value
          k.on_ecx(0x89, sz, 0);
        }
        s.value = v;
        s.esp_delta = delta;
        s.sp16 = f.sp16;
        s.ends = f.kind == Kind::Call;
        s.resume = k.pos;
        move_esp(delta, f.sp16);
        if (f.kind == Kind::Push) return true;
        to_cpu();
        take(insns[i].exit);
        return false;
      }
      case Kind::Pop:
        stack_access(i, sz, 0, false, f.sp16);
        k.on_ecx(0x8B, sz, 0);  // mov eax, [ecx]
        move_esp(int32_t(sz), f.sp16);
        k.on_abs(0x89, sz, 0, f.dst.v);  // after ESP moved: POP ESP loads the value read
        return true;
      case Kind::Ret: {
        stack_access(i, sz, 0, false, f.sp16);
        k.on_ecx(0x8B, sz, 0);                   // mov eax, [ecx]
        if (sz == 2) k.bytes({0x0F, 0xB7, 0xC0});  // movzx eax, ax
        k.bytes({0x3B, 0x05});                   // cmp eax, [cs limit]
        k.d(abs32(&c.s.seg[SegCS].limit));
        k.bytes({0x0F, 0x87});  // ja gp
        stubs.push_back(Stub{Stub::Gp, fl == Fl::InSlot, 0, k.hole(), 0, i, Opnd{}, 0, Form{}});
        k.bytes({0x89, 0x05});  // mov [eip], eax
        k.d(abs32(&c.s.eip));
        move_esp(int32_t(sz + f.src.v), f.sp16);
        to_cpu();
        k.b(0xB8);  // mov eax, exit
        k.d(abs32(insns[i].exit));
        k.b(0xC3);  // ret
        return false;
      }
      case Kind::NotNeg:
        if (f.op == 3) fl = Fl::InHost;  // NEG sets them all
        k.on_abs(0xF7, sz, f.op, f.dst.v);
        return true;
      case Kind::Mov:
        if (f.dst.t == Opnd::Mem) {
          Stub& s = access(i, f, true);
          const unsigned at = unsigned(&s - stubs.data());
          if (f.src.t == Opnd::Imm) {
            k.on_ecx(0xC7, sz, 0);
            k.imm(sz, f.src.v);
          } else {
            load_eax(f.src, sz);
            k.on_ecx(0x89, sz, 0);
          }
          stubs[at].value = f.src;
          stubs[at].resume = k.pos;
          return true;
        }
        if (f.src.t == Opnd::Mem) {
          access(i, f, false);
          k.on_ecx(0x8B, sz, 0);  // mov eax, [ecx]
        } else if (f.src.t == Opnd::Imm) {
          k.on_abs(0xC7, sz, 0, f.dst.v);
          k.imm(sz, f.src.v);
          return true;
        } else {
          load_eax(f.src, sz);
        }
        k.on_abs(0x89, sz, 0, f.dst.v);  // mov [reg], eax
        return true;
      case Kind::Alu:
      case Kind::Test: {
        const uint8_t opc = f.kind == Kind::Test ? 0x85 : uint8_t(f.op << 3 | 1);   // op r/m, reg
        const uint8_t opc_imm = f.kind == Kind::Test ? 0xF7 : 0x81;                // op r/m, imm
        const unsigned sub = f.kind == Kind::Test ? 0 : f.op;
        if (f.dst.t == Opnd::Mem) {  // CMP or TEST of memory: the operand is read only
          access(i, f, false);
          if (f.src.t == Opnd::Imm) {
            if (reads_flags(f)) host();
            k.on_ecx(opc_imm, sz, sub);
            k.imm(sz, f.src.v);
          } else {
            load_eax(f.src, sz);
            if (reads_flags(f)) host();
            k.on_ecx(opc, sz, 0);
          }
        } else if (f.src.t == Opnd::Imm) {
          if (reads_flags(f)) host();
          k.on_abs(opc_imm, sz, sub, f.dst.v);
          k.imm(sz, f.src.v);
        } else {
          if (f.src.t == Opnd::Mem) {
            access(i, f, false);
            k.on_ecx(0x8B, sz, 0);  // mov eax, [ecx]
          } else {
            load_eax(f.src, sz);
          }
          if (reads_flags(f)) host();
          k.on_abs(opc, sz, 0, f.dst.v);
        }
        fl = Fl::InHost;
        return true;
      }
      case Kind::None:
        break;
    }
    return true;
  }

  // A write that missed, to the page with code that writes last went to,
  // touching none of the bytes its blocks' instructions hold, goes on at
  // the probe's hit (as write_host lets it); else on to the slow path.
  // Comes with ecx the linear address, eax its last byte's page, edx the
  // TLB entry's offset; the host's flags are not the guest's.
  void code_page_write(const Stub& s) {
    std::vector<uint32_t> slow;  // rel8 jumps to the slow path
    auto jump_slow = [&](uint8_t jcc) {
      k.bytes({jcc, 0});
      slow.push_back(k.pos);
    };
    k.bytes({0x3B, 0x82});  // cmp eax, [edx + ctag]
    k.d(abs32(&c.tlb[0].ctag));
    jump_slow(0x75);
    k.bytes({0x89, 0xC8, 0x25});  // mov eax, ecx; and eax, ~FFFh
    k.d(~0xFFFu);
    k.bytes({0x03, 0x82});  // add eax, [edx + addend]: the host page
    k.d(abs32(&c.tlb[0].addend));
    k.bytes({0x3B, 0x05});  // cmp eax, [wr_frame]
    k.d(abs32(&c.wr_frame));
    jump_slow(0x75);
    k.bytes({0x89, 0xCA, 0x81, 0xE2});  // mov edx, ecx; and edx, FFFh
    k.d(0xFFF);
    k.bytes({0xC1, 0xEA, 0x03});  // shr edx, 3: the byte of the map
    k.bytes({0x03, 0x15});        // add edx, [wr_held]
    k.d(abs32(&c.wr_held));
    k.bytes({0x8B, 0x12});                          // mov edx, [edx]
    k.bytes({0x51, 0x83, 0xE1, 0x07, 0xD3, 0xEA, 0x59});  // push ecx; and ecx, 7; shr edx, cl; pop ecx
    k.bytes({0xF7, 0xC2});                          // test edx, the access's bits
    k.d((1u << s.size) - 1);
    jump_slow(0x75);
    k.bytes({0x81, 0xE1});  // and ecx, FFFh
    k.d(0xFFF);
    k.bytes({0x01, 0xC1});  // add ecx, eax
    jump_to(s.hit);
    for (uint32_t at : slow)
      if (at <= k.end) k.w[at - 1] = uint8_t(k.pos - at);
  }

  void set_cur(unsigned i) {
    k.bytes({0xC7, 0x05});  // mov dword [cur], &insns[i]
    k.d(abs32(&c.cur));
    k.d(abs32(&insns[i]));
  }
  void emit_stub(const Stub& s) {
    k.patch(s.hole, k.pos);
    if (s.k == Stub::Settle) {  // lazy flags made whole in State
      k.bytes({0x50, 0x51, 0x52});  // push eax; push ecx; push edx (the stack aligned for the call)
      k.b(0xB8);
      k.d(abs32(&c));
      k.b(0xE8);  // call tx_settle
      k.rel_to(reinterpret_cast<uintptr_t>(tx_settle));
      k.bytes({0x5A, 0x59, 0x58});  // pop edx; pop ecx; pop eax
      jump_to(s.resume);
      return;
    }
    if (s.k == Stub::Write || s.k == Stub::Modify) code_page_write(s);
    if (s.merge) merge();
    set_cur(s.insn);
    if (s.k == Stub::Seg) {
      k.b(0xBA);  // mov edx, seg
      k.d(s.seg);
      call_with_cpu(reinterpret_cast<const void*>(tx_seg_fault));
      return;
    }
    if (s.k == Stub::Gp) {
      call_with_cpu(reinterpret_cast<const void*>(tx_gp_fault));
      return;
    }
    k.bytes({0x89, 0xCA});  // mov edx, ecx (the linear address)
    if (s.k == Stub::Modify) {  // through the bounce word, written back after the operation
      const Form& f = s.form;
      call_with_cpu(reinterpret_cast<const void*>(f.size == 1 ? tx_modify1 : f.size == 2 ? tx_modify2 : tx_modify4));
      k.bytes({0x89, 0xC1});  // mov ecx, eax
      if ((f.src.t == Opnd::Reg || on_page(f.src)) && f.kind == Kind::Alu) load_eax(f.src, f.size);
      // The guest's flags are known after the operation when it sets them
      // or when they were in the slot before it (NOT keeps them).
      const bool sets = sets_flags(f), known = sets || s.merge;
      if (s.merge && (reads_flags(f) || !sets)) restore_flags();  // the flags it reads or keeps
      modify_op(f);
      if (known) save_flags();
      call_with_cpu(reinterpret_cast<const void*>(f.size == 1 ? tx_modified1 : f.size == 2 ? tx_modified2 : tx_modified4));
      cmp_dropped(s.insn + 1);
      k.bytes({0x0F, 0x84});  // je dropped
      const uint32_t dropped = k.hole();
      if (known) restore_flags();
      jump_to(s.resume);
      k.patch(dropped, k.pos);
      if (known) merge();
      leave_to(s.insn + 1);
      return;
    }
    if (s.k == Stub::Read) {
      call_with_cpu(reinterpret_cast<const void*>(s.size == 1 ? tx_read1 : s.size == 2 ? tx_read2 : tx_read4));
      k.bytes({0x89, 0xC1});  // mov ecx, eax
      jump_to(s.resume);
      return;
    }
    if (s.value.t == Opnd::Reg) {
      k.bytes({0x8B, 0x0D});  // mov ecx, [reg]
      k.d(s.value.v);
    } else if (on_page(s.value)) {
      k.load_at(1, s.value.t == Opnd::AtSx, s.value.v, s.size);
    } else {
      k.b(0xB9);  // mov ecx, imm
      k.d(s.value.v);
    }
    call_with_cpu(reinterpret_cast<const void*>(s.size == 1 ? tx_write1 : s.size == 2 ? tx_write2 : tx_write4));
    if (s.ends) {  // its exit is taken whether or not the block was dropped
      jump_to(s.resume);
      return;
    }
    // The write dropped this block: it ends before the next instruction.
    cmp_dropped(s.insn + 1);
    k.bytes({0x0F, 0x85});  // jne resume
    k.d(s.resume - (k.pos + 4));
    if (s.esp_delta) move_esp(s.esp_delta, s.sp16);
    leave_to(s.insn + 1);
  }
};

// An instruction that does work (a run of only jumps and NOPs is not worth its entry).
bool does_work(const Form& f) { return f.kind != Kind::None && f.kind != Kind::Nop && f.kind != Kind::JumpOn; }
// The run reads the flags before it writes them all: its entry loads them
// into the host's EFLAGS, which costs as much as a few instructions.
bool loads_flags(const std::vector<Form>& forms, unsigned from, unsigned to) {
  for (unsigned i = from; i < to; ++i) {
    if (needs_flags(forms[i])) return true;
    if (sets_all_flags(forms[i])) return false;
  }
  return false;
}
constexpr unsigned MinWork = 2, MinWorkLoadingFlags = 4;

}  // namespace

bool code_room(const BlockCache& k) { return !k.code.w || k.code.size - k.code.used >= MaxCodePerBlock; }

void translate_block(Cpu& c, Block& b) {
  CodeBuffer& buf = c.cache->code;
  if (!buf.w || !code_room(*c.cache)) return;
  if (c.cache->written[(b.host_page >> 12) % BlockCache::WrittenPages] == b.host_page) return;
  TInsn* insns = b.insns;
  const unsigned n = b.count;
  std::vector<Form> forms(n);
  // On a page where code rewrites immediates they are read from the page.
  const bool imm_on_page = c.cache->imm_written[(b.host_page >> 12) % BlockCache::WrittenPages] == b.host_page;
  for (unsigned i = 0; i < n; ++i)
    forms[i] = parse(c, insns[i], i + 1 == n,
                     imm_on_page ? uint32_t(b.host_page + ((b.cs_base + insns[i].eip) & 0xFFF)) : 0);
  // An instruction that leaves flags the host sets otherwise keeps its
  // handler unless later ones of its run set them first, with nothing
  // between that reads them or can fault.
  // Likewise the flags one keeps need not be loaded when they are set
  // again in time.
  auto set_again = [&](unsigned i, uint32_t u) {
    for (unsigned j = i + 1; u && j < n && forms[j].kind != Kind::None; ++j) {
      if (touches_memory(forms[j]) || (consumed_flags(forms[j]) & u)) break;
      if ((insns[j].flags & TFused) && (j + 1 == n || forms[j + 1].kind == Kind::None)) break;  // cut off the run
      u &= ~defined_writes(forms[j]);
    }
    return u == 0;
  };
  for (unsigned i = n; i-- > 0;) {
    if (!set_again(i, undefined_flags(forms[i]))) forms[i].kind = Kind::None;
    if (const uint32_t kept = kept_flags(forms[i])) forms[i].kept_dead = set_again(i, kept);
  }
  for (unsigned i = 0; i < n;) {
    if (forms[i].kind == Kind::None) {
      ++i;
      continue;
    }
    unsigned e = i, work = 0;
    while (e < n && forms[e].kind != Kind::None) work += does_work(forms[e++]);
    // A fused pair is run whole or not at all by the run.
    if (e < n && e > i && (insns[e - 1].flags & TFused)) work -= does_work(forms[--e]);
    if (work < (loads_flags(forms, i, e) ? MinWorkLoadingFlags : MinWork)) {
      i = e > i ? e : i + 1;
      continue;
    }
    Code k{buf.w, buf.x, (buf.used + 15u) & ~15u, buf.size};
    const uint32_t start = k.pos;
    Run r{c, k, insns, Fl::InCpu, {}};
    bool open = true;
    for (unsigned j = i; j < e && open; ++j) open = r.emit(j, forms[j]);
    if (open) {
      r.to_cpu();
      r.leave_to(e);
    }
    for (const Stub& s : r.stubs) r.emit_stub(s);
    if (k.full) return;  // no room: the rest keep their handlers
    buf.used = k.pos;
    TInsn& head = insns[i];
    head.threaded = head.fn;
    head.run_end = uint16_t(e);
    head.fn = reinterpret_cast<TFn>(buf.x + start);
    for (unsigned j = i; j < e; ++j)
      if (on_page(forms[j].src)) insns[j].flags |= TImmOnPage;
    i = e;
  }
}

}  // namespace cpu
