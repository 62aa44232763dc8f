// The interpreter's x87 against this machine's own: each instruction runs
// natively (between FRSTOR and FNSAVE of the same state image) and on the
// interpreter from the same image; the images after it (control, status and
// tag words, the eight registers), AX and the memory operand must agree.
// Every other run touches the operand's page first, so that operands the
// TLB holds and operands it does not both come to the instruction; every
// other pair of runs starts with C1 set.
// Operands come from a table of classes crossed with rounding modes,
// precision controls and exception masks, then from seeded random values.
// The transcendental instructions agree within one unit in the last place
// (exactly for special operands), C1 and PE not compared.
#include "cpu/cpu.h"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Value {
  uint64_t sig;
  uint16_t se;
};

// Operand classes of the 80-bit format.
const Value classes[] = {
    {0, 0x0000},                        // +0
    {0, 0x8000},                        // -0
    {1, 0x0000},                        // smallest denormal
    {0x7FFFFFFFFFFFFFFFull, 0x8000},    // largest denormal, negative
    {0x8000000000000001ull, 0x0000},    // pseudo-denormal
    {0x8000000000000000ull, 0x0001},    // smallest normal
    {0x8000000000000000ull, 0x3FFF},    // 1
    {0x8000000000000001ull, 0x3FFF},    // 1 + ulp
    {0xFFFFFFFFFFFFFFFFull, 0x3FFE},    // 1 - ulp
    {0x8000008000000000ull, 0x3FFF},    // halfway at 24 bits
    {0x8000000000000400ull, 0xBFFF},    // halfway at 53 bits, negative
    {0x8000018000000000ull, 0x3FFF},    // halfway at 24 bits, odd
    {0xFFFFFFFFFFFFFFFFull, 0x7FFE},    // largest normal
    {0x8000000000000000ull, 0x7FFF},    // +inf
    {0x8000000000000000ull, 0xFFFF},    // -inf
    {0xC000000000001234ull, 0x7FFF},    // quiet NaN with payload
    {0x8000000000005678ull, 0xFFFF},    // signalling NaN with payload
    {0xC000000000000000ull, 0xFFFF},    // indefinite
    {0x0000000000000000ull, 0x7FFF},    // pseudo-infinity
    {0x4000000000000000ull, 0x4000},    // unnormal
    {0x8000000000000000ull, 0x400E},    // 2^15
    {0x8000000000000000ull, 0xC01E},    // -2^31
    {0x8000000000000000ull, 0x403E},    // 2^63
    {0xFFFFFFFFFFFFFFFFull, 0xC03D},    // -(2^63 - 1)
    {0xDE0B6B3A763FFFF0ull, 0x403A},    // 10^18 - 16 (BCD range)
    {0xDE0B6B3A76400000ull, 0x403A},    // 10^18
    {0xC000000000000000ull, 0x4000},    // 3
    {0xCCCCCCCCCCCCCCCDull, 0x3FFB},    // 0.1
    {0xA000000000000000ull, 0xC000},    // -2.5
    {0xC90FDAA22168C235ull, 0x4000},    // pi
    {0x8000000000000000ull, 0x3FFE},    // 0.5
    {0xB504F333F9DE6484ull, 0x3FFF},    // sqrt 2
};
constexpr unsigned ClassCount = sizeof classes / sizeof classes[0];

enum Operand : uint8_t { None, M16, M32, M64, M80, Ri16, Ri32, Ri64, Bcd };
struct Insn {
  const char* name;
  uint8_t bytes[2];  // ModRM of memory forms: [ecx]
  Operand load;      // a memory source of this kind (else none)
  unsigned stack;    // registers it reads
  bool transcendental;
  bool precision;  // precision control matters
};

// reg field r of a memory form: bytes {op, r << 3 | 1}.
#define MEM(op, r) {op, uint8_t((r) << 3 | 1)}
const Insn insns[] = {
    {"fadd st,st1", {0xD8, 0xC1}, None, 2, false, true},
    {"fmul st,st1", {0xD8, 0xC9}, None, 2, false, true},
    {"fsub st,st1", {0xD8, 0xE1}, None, 2, false, true},
    {"fsubr st,st1", {0xD8, 0xE9}, None, 2, false, true},
    {"fdiv st,st1", {0xD8, 0xF1}, None, 2, false, true},
    {"fdivr st,st1", {0xD8, 0xF9}, None, 2, false, true},
    {"fsub st1,st", {0xDC, 0xE9}, None, 2, false, true},
    {"fdivp st1,st", {0xDE, 0xF9}, None, 2, false, true},
    {"fsubrp st1,st", {0xDE, 0xE1}, None, 2, false, true},
    {"fadd m32", MEM(0xD8, 0), M32, 1, false, true},
    {"fsubr m64", MEM(0xDC, 5), M64, 1, false, true},
    {"fdiv m32", MEM(0xD8, 6), M32, 1, false, true},
    {"fmul m64", MEM(0xDC, 1), M64, 1, false, true},
    {"fiadd m16", MEM(0xDE, 0), Ri16, 1, false, true},
    {"fidivr m32", MEM(0xDA, 7), Ri32, 1, false, true},
    {"fcom st1", {0xD8, 0xD1}, None, 2, false, false},
    {"fcomp st1", {0xD8, 0xD9}, None, 2, false, false},
    {"fcompp", {0xDE, 0xD9}, None, 2, false, false},
    {"fucom st1", {0xDD, 0xE1}, None, 2, false, false},
    {"fucompp", {0xDA, 0xE9}, None, 2, false, false},
    {"fcom m64", MEM(0xDC, 2), M64, 1, false, false},
    {"ficomp m16", MEM(0xDE, 3), Ri16, 1, false, false},
    {"ftst", {0xD9, 0xE4}, None, 1, false, false},
    {"fxam", {0xD9, 0xE5}, None, 1, false, false},
    {"fchs", {0xD9, 0xE0}, None, 1, false, false},
    {"fabs", {0xD9, 0xE1}, None, 1, false, false},
    {"fsqrt", {0xD9, 0xFA}, None, 1, false, true},
    {"fscale", {0xD9, 0xFD}, None, 2, false, false},
    {"fxtract", {0xD9, 0xF4}, None, 1, false, false},
    {"fprem", {0xD9, 0xF8}, None, 2, false, false},
    {"fprem1", {0xD9, 0xF5}, None, 2, false, false},
    {"frndint", {0xD9, 0xFC}, None, 1, false, false},
    {"fld1", {0xD9, 0xE8}, None, 0, false, false},
    {"fldl2t", {0xD9, 0xE9}, None, 0, false, false},
    {"fldl2e", {0xD9, 0xEA}, None, 0, false, false},
    {"fldpi", {0xD9, 0xEB}, None, 0, false, false},
    {"fldlg2", {0xD9, 0xEC}, None, 0, false, false},
    {"fldln2", {0xD9, 0xED}, None, 0, false, false},
    {"fldz", {0xD9, 0xEE}, None, 0, false, false},
    {"fld st1", {0xD9, 0xC1}, None, 2, false, false},
    {"fxch st1", {0xD9, 0xC9}, None, 2, false, false},
    {"fstp st1", {0xDD, 0xD9}, None, 2, false, false},
    {"fld m32", MEM(0xD9, 0), M32, 0, false, false},
    {"fld m64", MEM(0xDD, 0), M64, 0, false, false},
    {"fld m80", MEM(0xDB, 5), M80, 0, false, false},
    {"fild m16", MEM(0xDF, 0), Ri16, 0, false, false},
    {"fild m32", MEM(0xDB, 0), Ri32, 0, false, false},
    {"fild m64", MEM(0xDF, 5), Ri64, 0, false, false},
    {"fbld", MEM(0xDF, 4), Bcd, 0, false, false},
    {"fst m32", MEM(0xD9, 2), None, 1, false, false},
    {"fstp m64", MEM(0xDD, 3), None, 1, false, false},
    {"fstp m80", MEM(0xDB, 7), None, 1, false, false},
    {"fist m16", MEM(0xDF, 2), None, 1, false, false},
    {"fistp m32", MEM(0xDB, 3), None, 1, false, false},
    {"fistp m64", MEM(0xDF, 7), None, 1, false, false},
    {"fbstp", MEM(0xDF, 6), None, 1, false, false},
    {"fnstsw ax", {0xDF, 0xE0}, None, 1, false, false},
    {"fnstsw m16", MEM(0xDD, 7), None, 1, false, false},
    {"fnstcw m16", MEM(0xD9, 7), None, 1, false, false},
    {"fldcw m16", MEM(0xD9, 5), Ri16, 1, false, false},
    {"fnclex", {0xDB, 0xE2}, None, 1, false, false},
    {"fninit", {0xDB, 0xE3}, None, 1, false, false},
    {"fincstp", {0xD9, 0xF7}, None, 2, false, false},
    {"fdecstp", {0xD9, 0xF6}, None, 2, false, false},
    {"ffree st1", {0xDD, 0xC1}, None, 2, false, false},
    {"ffreep st1", {0xDF, 0xC1}, None, 2, false, false},
    {"fnop", {0xD9, 0xD0}, None, 1, false, false},
    {"fxch4 st1", {0xDD, 0xC9}, None, 2, false, false},
    {"fstp1 st1", {0xD9, 0xD9}, None, 2, false, false},
    {"fstp8 st1", {0xDF, 0xD1}, None, 2, false, false},
    {"fstp9 st1", {0xDF, 0xD9}, None, 2, false, false},
    {"fxch7 st1", {0xDF, 0xC9}, None, 2, false, false},
    {"fcomp5 st1", {0xDE, 0xD1}, None, 2, false, false},
    {"fucomp st1", {0xDD, 0xE9}, None, 2, false, false},
    {"faddp st1,st", {0xDE, 0xC1}, None, 2, false, true},
    {"fmulp st1,st", {0xDE, 0xC9}, None, 2, false, true},
    {"fdiv st1,st", {0xDC, 0xF9}, None, 2, false, true},
    {"fsubr st1,st", {0xDC, 0xE1}, None, 2, false, true},
    {"fimul m16", MEM(0xDE, 1), Ri16, 1, false, true},
    {"fisub m32", MEM(0xDA, 4), Ri32, 1, false, true},
    {"ficom m32", MEM(0xDA, 2), Ri32, 1, false, false},
    {"fdivr m64", MEM(0xDC, 7), M64, 1, false, true},
    {"fcomp m32", MEM(0xD8, 3), M32, 1, false, false},
    {"fadd st1,st", {0xDC, 0xC1}, None, 2, false, true},
    {"fmul st1,st", {0xDC, 0xC9}, None, 2, false, true},
    {"fdivr st1,st", {0xDC, 0xF1}, None, 2, false, true},
    {"fsubp st1,st", {0xDE, 0xE9}, None, 2, false, true},
    {"fdivrp st1,st", {0xDE, 0xF1}, None, 2, false, true},
    {"fmul st,st0", {0xD8, 0xC8}, None, 1, false, true},
    {"fsub m32", MEM(0xD8, 4), M32, 1, false, true},
    {"fsubr m32", MEM(0xD8, 5), M32, 1, false, true},
    {"fmul m32", MEM(0xD8, 1), M32, 1, false, true},
    {"fdivr m32", MEM(0xD8, 7), M32, 1, false, true},
    {"fadd m64", MEM(0xDC, 0), M64, 1, false, true},
    {"fsub m64", MEM(0xDC, 4), M64, 1, false, true},
    {"fdiv m64", MEM(0xDC, 6), M64, 1, false, true},
    {"fcom m32", MEM(0xD8, 2), M32, 1, false, false},
    {"fcomp m64", MEM(0xDC, 3), M64, 1, false, false},
    {"fucom st0", {0xDD, 0xE0}, None, 1, false, false},
    {"fst st1", {0xDD, 0xD1}, None, 2, false, false},
    {"fstp st0", {0xDD, 0xD8}, None, 1, false, false},
    {"fld st0", {0xD9, 0xC0}, None, 1, false, false},
    {"fist m32", MEM(0xDB, 2), None, 1, false, false},
    {"fistp m16", MEM(0xDF, 3), None, 1, false, false},
    {"fst m64", MEM(0xDD, 2), None, 1, false, false},
    {"fstp m32", MEM(0xD9, 3), None, 1, false, false},
    {"f2xm1", {0xD9, 0xF0}, None, 1, true, false},
    {"fyl2x", {0xD9, 0xF1}, None, 2, true, false},
    {"fyl2xp1", {0xD9, 0xF9}, None, 2, true, false},
    {"fptan", {0xD9, 0xF2}, None, 1, true, false},
    {"fpatan", {0xD9, 0xF3}, None, 2, true, false},
    {"fsin", {0xD9, 0xFE}, None, 1, true, false},
    {"fcos", {0xD9, 0xFF}, None, 1, true, false},
    {"fsincos", {0xD9, 0xFB}, None, 1, true, false},
};
#undef MEM

// The state image of FNSAVE in 32-bit protected mode.
struct Image {
  uint8_t b[112];
};
constexpr unsigned ImageBytes = 108, AxAt = 108;

uint16_t word(const Image& im, unsigned at) { return uint16_t(im.b[at] | im.b[at + 1] << 8); }

Image make_image(uint16_t cw, const Value* regs, unsigned count, bool full) {
  Image im{};
  std::memset(im.b, 0, sizeof im.b);
  const unsigned top = full ? 0 : (8 - count) & 7;
  uint16_t tw = 0xFFFF;
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned p = (top + i) & 7;
    if (i < count || full) tw = uint16_t(tw & ~(3u << (2 * p)));
    const Value v = i < count ? regs[i] : Value{0x8000000000000000ull, 0x3FFF};
    std::memcpy(im.b + 28 + 10 * i, &v.sig, 8);
    im.b[28 + 10 * i + 8] = uint8_t(v.se);
    im.b[28 + 10 * i + 9] = uint8_t(v.se >> 8);
  }
  const uint16_t sw = uint16_t(top << 11);
  const uint32_t words[7] = {0xFFFF0000u | cw, 0xFFFF0000u | sw, 0xFFFF0000u | tw, 0, 0, 0, 0xFFFF0000u};
  std::memcpy(im.b, words, sizeof words);
  return im;
}

// ---- natively ----
struct Native {
  uint8_t* code = nullptr;
  Native() {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    code = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~Native() {
    if (code) munmap(code, 4096);
  }
  void run(const Insn& in, Image& im, uint8_t* operand) {
    // mov edx,[esp+4]; mov ecx,[esp+8]; frstor [edx]; xor eax,eax; insn;
    // fnsave [edx]; mov [edx+108],ax; ret
    static const uint8_t head[] = {0x8B, 0x54, 0x24, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0xDD, 0x22, 0x31, 0xC0};
    static const uint8_t tail[] = {0xDD, 0x32, 0x66, 0x89, 0x42, 0x6C, 0xC3};
    unsigned n = 0;
    std::memcpy(code, head, sizeof head);
    n += sizeof head;
    code[n++] = in.bytes[0];
    code[n++] = in.bytes[1];
    std::memcpy(code + n, tail, sizeof tail);
    __builtin___clear_cache(reinterpret_cast<char*>(code), reinterpret_cast<char*>(code + 64));
    auto fn = reinterpret_cast<void (*)(void*, void*)>(code);
    fn(im.b, operand);
  }
};

// ---- on the interpreter: flat 32-bit code at CPL 3 ----
constexpr uint32_t CodeAt = 0x1000, ImageAt = 0x2000, OperandAt = 0x3000, MemSize = 0x10000;

struct Interp {
  std::vector<uint8_t> ram = std::vector<uint8_t>(MemSize);
  std::vector<uint8_t*> frames;
  cpu::Cpu* c;
  Interp() {
    for (uint32_t a = 0; a < MemSize; a += 4096) frames.push_back(ram.data() + a);
    cpu::Bus bus{};
    bus.frames = frames.data();
    bus.frame_count = uint32_t(frames.size());
    c = cpu::create(bus);
  }
  ~Interp() { cpu::destroy(c); }
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Returns false when the run did not end at the final HLT. held: the
  // operand's page is in the TLB for reading and writing when the
  // instruction runs (else the instruction is the first to touch it).
  bool run(const Insn& in, Image& im, uint8_t* operand, bool held) {
    // frstor [edx]; xor eax,eax; add [ecx],al (held) or mov eax,eax; insn;
    // fnsave [edx]; mov [edx+108],ax; hlt
    const uint8_t code[] = {0xDD, 0x22, 0x31, 0xC0, uint8_t(held ? 0x00 : 0x89), uint8_t(held ? 0x01 : 0xC0),
                            in.bytes[0], in.bytes[1], 0xDD, 0x32, 0x66, 0x89, 0x42, 0x6C, 0xF4};
    std::memcpy(&ram[CodeAt], code, sizeof code);
    std::memcpy(&ram[ImageAt], im.b, ImageBytes);
    std::memcpy(&ram[OperandAt], operand, 16);
    cpu::State& s = cpu::state(c);
    s = cpu::State{};
    s.cr0 = cpu::Cr0PE | cpu::Cr0ET | cpu::Cr0NE;
    s.cpl = 3;
    for (int i = 0; i < 6; ++i)
      s.seg[i] = cpu::Segment{uint16_t(i == cpu::SegCS ? 0x1B : 0x23),
                              uint16_t(0xF3 | cpu::AttrDB | cpu::AttrG | (i == cpu::SegCS ? 0x08 : 0)), 0, 0xFFFFFFFFu};
    s.eip = CodeAt;
    s.r[cpu::EDX] = ImageAt;
    s.r[cpu::ECX] = OperandAt;
    s.r[cpu::ESP] = 0x8000;
    cpu::flush_tlb(c);
    const cpu::Event e = cpu::run(c, 100);
    std::memcpy(im.b, &ram[ImageAt], ImageBytes + 2);
    std::memcpy(operand, &ram[OperandAt], 16);
    return e.stop == cpu::Stop::Exception && e.vector == cpu::VecGP && s.eip == CodeAt + sizeof code - 1;
  }
};

Value reg_of(const Image& im, unsigned i) {
  Value v;
  std::memcpy(&v.sig, im.b + 28 + 10 * i, 8);
  v.se = word(im, 28 + 10 * i + 8);
  return v;
}

// Two finite values of one sign at most one unit in the last place apart.
bool within_one_ulp(const Value& a, const Value& b) {
  if ((a.se & 0x8000) != (b.se & 0x8000)) return false;
  const unsigned ea = a.se & 0x7FFF, eb = b.se & 0x7FFF;
  if (ea == eb) return (a.sig > b.sig ? a.sig - b.sig : b.sig - a.sig) <= 1;
  const Value& hi = ea > eb ? a : b;
  const Value& lo = ea > eb ? b : a;
  const uint64_t below = (lo.se & 0x7FFF) == 0 ? 0x7FFFFFFFFFFFFFFFull : ~0ull;  // the largest denormal
  return (hi.se & 0x7FFF) == (lo.se & 0x7FFF) + 1 && hi.sig == 0x8000000000000000ull && lo.sig == below;
}
bool nonfinite(const Value& v) {
  const unsigned e = v.se & 0x7FFF;
  return e == 0x7FFF || (e != 0 && !(v.sig >> 63));
}
// Zeros, infinities, NaNs and unsupported encodings.
bool special(const Value& v) {
  const unsigned e = v.se & 0x7FFF;
  return (e == 0 && v.sig == 0) || e == 0x7FFF || (e != 0 && !(v.sig >> 63));
}

std::string hex80(const Value& v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04x:%016llx", v.se, static_cast<unsigned long long>(v.sig));
  return buf;
}

// FNSTSW, FNSTCW, FLDCW, FNCLEX, FNINIT (the pointers are not theirs).
bool control(const Insn& in) {
  const unsigned reg = (in.bytes[1] >> 3) & 7;
  const bool memory = in.bytes[1] < 0xC0;
  return (in.bytes[0] == 0xDF && in.bytes[1] == 0xE0) || (in.bytes[0] == 0xDB && (in.bytes[1] == 0xE2 || in.bytes[1] == 0xE3)) ||
         (memory && in.bytes[0] == 0xD9 && (reg == 5 || reg == 7)) || (memory && in.bytes[0] == 0xDD && reg == 7);
}

// What this processor keeps of the pointers (CPUID leaf 7, EBX bit 6: the
// operand pointer only at unmasked exceptions). The selectors (bit 13: FCS
// and FDS always 0 on newer processors) and the opcode are left to the
// layout tables: the native code runs on selectors of its own.
struct PointerRules {
  bool fdp_on_exceptions_only = false;
  PointerRules() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) fdp_on_exceptions_only = b & (1u << 6);
  }
};

// The instruction pointer in the images (the instruction under test is
// CodeAt + 6 on the interpreter, 12 bytes into the native stub), the operand
// pointer where the processor keeps it.
constexpr unsigned NativeInsnAt = 12, InterpInsnAt = 6;

struct Runner {
  Native native;
  Interp interp;
  PointerRules pointers;
  uint64_t compared = 0;
  unsigned failures = 0;
  uint64_t runs = 0;  // the checks made: they alternate held operands and C1 set before
  std::vector<std::pair<std::string, unsigned>> reported;  // failures shown per instruction

  // One case; describes the first difference. held: the operand's page is
  // in the TLB; c1: the status word starts with C1 set.
  std::string run(const Insn& in, const Image& image, const uint8_t operand[16], bool held, bool c1) {
    Image start = image;
    if (c1) start.b[5] |= cpu::FpC1 >> 8;
    const bool special_operands = special(reg_of(start, 0)) || (in.stack > 1 && special(reg_of(start, 1)));
    Image ours = start, theirs = start;
    uint8_t op_ours[16], op_theirs[16];
    std::memcpy(op_ours, operand, 16);
    std::memcpy(op_theirs, operand, 16);
    native.run(in, theirs, op_theirs);
    const uint32_t operand_address = uint32_t(reinterpret_cast<uintptr_t>(op_theirs));
    if (!interp.run(in, ours, op_ours, held)) return "the interpreter did not reach its end";
    ++compared;
    std::string d;
    char buf[128];
    const uint16_t cw_o = word(ours, 0), cw_t = word(theirs, 0);
    uint16_t sw_mask = 0xFFFF;
    if (in.transcendental) sw_mask = uint16_t(~(cpu::FpC1 | cpu::FpPE | cpu::FpES | cpu::FpB | cpu::FpC0 | cpu::FpC3));
    const uint16_t sw_o = word(ours, 4) & sw_mask, sw_t = word(theirs, 4) & sw_mask;
    if (cw_o != cw_t) { std::snprintf(buf, sizeof buf, " cw ours %04x theirs %04x", cw_o, cw_t); d += buf; }
    if (sw_o != sw_t) { std::snprintf(buf, sizeof buf, " sw ours %04x theirs %04x", sw_o, sw_t); d += buf; }
    // Transcendental results within the tolerance may differ in their tag (zero and denormal).
    const uint16_t tw_mask = in.transcendental ? 0x5555 : 0xFFFF;
    const uint16_t tw_o = word(ours, 8), tw_t = word(theirs, 8);
    if ((tw_o & tw_mask & (tw_o >> 1)) != (tw_t & tw_mask & (tw_t >> 1)) || (!in.transcendental && tw_o != tw_t)) {
      std::snprintf(buf, sizeof buf, " tw ours %04x theirs %04x", word(ours, 8), word(theirs, 8));
      d += buf;
    }
    for (unsigned i = 0; i < 8; ++i) {
      const Value a = reg_of(ours, i), b = reg_of(theirs, i);
      if (a.sig == b.sig && a.se == b.se) continue;
      if (in.transcendental && !special_operands && !nonfinite(a) && !nonfinite(b) && within_one_ulp(a, b)) continue;
      d += " st" + std::to_string(i) + " ours " + hex80(a) + " theirs " + hex80(b);
    }
    uint32_t fip_o, fip_t, fdp_o, fdp_t;
    std::memcpy(&fip_o, ours.b + 12, 4);
    std::memcpy(&fip_t, theirs.b + 12, 4);
    std::memcpy(&fdp_o, ours.b + 20, 4);
    std::memcpy(&fdp_t, theirs.b + 20, 4);
    const uint32_t native_at = uint32_t(reinterpret_cast<uintptr_t>(native.code)) + NativeInsnAt;
    // Control instructions keep the pointer FRSTOR loaded; the others point at themselves.
    if (control(in) ? fip_o != fip_t : fip_o - (CodeAt + InterpInsnAt) != fip_t - native_at) {
      std::snprintf(buf, sizeof buf, " fip ours %x theirs %x", fip_o, fip_t);
      d += buf;
    }
    if (!pointers.fdp_on_exceptions_only && in.bytes[1] < 0xC0 && (fdp_o == OperandAt) != (fdp_t == operand_address)) {
      std::snprintf(buf, sizeof buf, " fdp ours %x theirs %x", fdp_o, fdp_t);
      d += buf;
    }
    if (word(ours, AxAt) != word(theirs, AxAt)) {
      std::snprintf(buf, sizeof buf, " ax ours %04x theirs %04x", word(ours, AxAt), word(theirs, AxAt));
      d += buf;
    }
    if (std::memcmp(op_ours, op_theirs, 10) != 0) {
      d += " memory ours";
      for (int i = 9; i >= 0; --i) { std::snprintf(buf, sizeof buf, "%02x", op_ours[i]); d += buf; }
      d += " theirs ";
      for (int i = 9; i >= 0; --i) { std::snprintf(buf, sizeof buf, "%02x", op_theirs[i]); d += buf; }
    }
    return d;
  }

  void check(const Insn& in, uint16_t cw, const Value* regs, unsigned count, const uint8_t operand[16],
             const std::string& what) {
    const Image im = make_image(cw, regs, count, false);
    std::string d = run(in, im, operand, runs & 1, runs & 2);
    ++runs;
    if (d.empty()) return;
    ++failures;
    if (reported.empty() || reported.back().first != in.name) reported.push_back({in.name, 0});
    if (reported.back().second++ < 3)
      ADD_FAILURE() << in.name << " cw " << std::hex << cw << std::dec << " " << what << ":" << d;
  }
};

// A memory operand of a kind from an 80-bit class value (its nearest encoding).
void memory_from(Operand kind, const Value& v, uint8_t out[16], unsigned salt) {
  std::memset(out, 0, 16);
  const bool neg = v.se & 0x8000;
  const int e = int(v.se & 0x7FFF) - 16383;
  switch (kind) {
    case M32: {
      static const uint32_t singles[] = {0, 0x80000000u, 1, 0x807FFFFFu, 0x00800000u, 0x3F800000u, 0x3F800001u,
                                         0x7F7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC01234u, 0xFF805678u,
                                         0x3DCCCCCDu, 0xC0200000u, 0x4B000001u};
      std::memcpy(out, &singles[salt % (sizeof singles / 4)], 4);
      break;
    }
    case M64: {
      static const uint64_t doubles[] = {0, 1ull << 63, 1, 0x800FFFFFFFFFFFFFull, 0x0010000000000000ull,
                                         0x3FF0000000000000ull, 0x3FF0000000000001ull, 0x7FEFFFFFFFFFFFFFull,
                                         0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000001234ull,
                                         0xFFF0000000005678ull, 0x3FB999999999999Aull, 0x4330000000000001ull};
      std::memcpy(out, &doubles[salt % (sizeof doubles / 8)], 8);
      break;
    }
    case M80:
      std::memcpy(out, &v.sig, 8);
      std::memcpy(out + 8, &v.se, 2);
      break;
    case Ri16: case Ri32: case Ri64: {
      static const int64_t ints[] = {0, 1, -1, 32767, -32768, 0x7FFFFFFF, -0x7FFFFFFFll - 1, INT64_MAX, INT64_MIN,
                                     12345, -3, 1000000007};
      int64_t x = ints[salt % (sizeof ints / 8)];
      if (kind == Ri16) x = int16_t(x);
      if (kind == Ri32) x = int32_t(x);
      std::memcpy(out, &x, 8);
      break;
    }
    case Bcd: {
      static const uint8_t bcds[][10] = {{0}, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x80},
                                         {0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
                                         {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
      std::memcpy(out, bcds[salt % 5], 10);
      break;
    }
    default:
      break;
  }
  (void)neg;
  (void)e;
}

constexpr uint16_t MaskSets[] = {0x3F, 0x00, 0x3E, 0x3D, 0x3B, 0x37, 0x2F, 0x1F};

// Transcendental instructions outside their documented domains give
// undefined results: only operands inside them (and specials) are compared.
bool in_domain(const Insn& in, const Value* regs) {
  auto magnitude_below = [](const Value& v, int exp) {
    const unsigned e = v.se & 0x7FFF;
    return e == 0 || int(e) - 16383 < exp;
  };
  const std::string n = in.name;
  if (n == "f2xm1") return magnitude_below(regs[0], 0) || (regs[0].se & 0x7FFF) == 0x7FFF;
  if (n == "fyl2xp1") return magnitude_below(regs[0], -2) || (regs[0].se & 0x7FFF) == 0x7FFF;
  // The processor's logarithm of a power of two is not exact: times a y at
  // the smallest normal it lands on the other side of the underflow
  // boundary (within the tolerance, but with another UE).
  if (n == "fyl2x") return !((regs[1].se & 0x7FFF) <= 1 && regs[0].sig == 0x8000000000000000ull);
  return true;
}

TEST(X87Native, ClassesAcrossRoundingPrecisionAndMasks) {
  Runner r;
  ASSERT_NE(r.native.code, nullptr);
  for (const Insn& in : insns) {
    const unsigned pcs[] = {3, 2, 0};
    for (unsigned a = 0; a < (in.stack ? ClassCount : 1); ++a) {
      for (unsigned b = 0; b < (in.stack >= 2 || in.load != None ? ClassCount : 1); ++b) {
        for (unsigned rc = 0; rc < 4; ++rc) {
          for (unsigned pi = 0; pi < (in.precision ? 3u : 1u); ++pi) {
            for (uint16_t masks : MaskSets) {
              const uint16_t cw = uint16_t(0x40 | masks | pcs[pi] << 8 | rc << 10);
              const Value regs[2] = {classes[a], classes[b]};
              if (in.transcendental && !in_domain(in, regs)) continue;
              uint8_t operand[16];
              memory_from(in.load, classes[b], operand, b);
              r.check(in, cw, regs, in.stack, operand, "classes " + std::to_string(a) + "," + std::to_string(b));
            }
          }
        }
      }
    }
  }
  // Loads onto a full stack and operations on an empty one (stack faults),
  // each with its operand held and not.
  for (const Insn& in : insns) {
    for (uint16_t masks : {uint16_t(0x3F), uint16_t(0x3E), uint16_t(0)}) {
      uint8_t operand[16];
      memory_from(in.load, classes[6], operand, 5);
      const Value regs[8] = {classes[6], classes[26], classes[27], classes[28], classes[29], classes[30],
                             classes[31], classes[7]};
      const Image full = make_image(uint16_t(0x40 | masks | 0x300), regs, 8, true);
      const Image none = make_image(uint16_t(0x40 | masks | 0x300), regs, 0, false);
      const Image one = make_image(uint16_t(0x40 | masks | 0x300), regs, 1, false);
      for (bool held : {false, true}) {
        std::string d = r.run(in, full, operand, held, held);
        if (!d.empty()) ADD_FAILURE() << in.name << " full stack masks " << masks << " held " << held << ":" << d;
        d = r.run(in, none, operand, held, held);
        if (!d.empty()) ADD_FAILURE() << in.name << " empty stack masks " << masks << " held " << held << ":" << d;
        if (in.stack < 2) continue;
        d = r.run(in, one, operand, held, held);
        if (!d.empty()) ADD_FAILURE() << in.name << " ST(1) empty masks " << masks << " held " << held << ":" << d;
      }
    }
  }
  std::printf("x87 classes: %llu cases compared\n", static_cast<unsigned long long>(r.compared));
}

struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

Value random_value(Rng& g, bool near_one) {
  Value v;
  v.sig = g.next() | 0x8000000000000000ull;
  const uint64_t k = g.next();
  int e = near_one ? int(k % 16) - 8 : int(k % 200) - 100;
  if (!near_one && (k >> 20) % 16 == 0) e = int((k >> 30) % 32767) - 16383;  // anywhere
  v.se = uint16_t((e + 16383) | ((k >> 40) & 1 ? 0x8000 : 0));
  if ((k >> 50) % 32 == 0) v.sig >>= (k >> 56) % 8;  // sometimes unnormal
  return v;
}

TEST(X87Native, SeededRandomOperands) {
  Runner r;
  ASSERT_NE(r.native.code, nullptr);
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    Rng g{seed * 0x9E3779B97F4A7C15ull};
    for (const Insn& in : insns) {
      for (int i = 0; i < 600; ++i) {
        // Trigonometric arguments also far beyond pi (reduced as the processor does) and beyond 2^63.
        const bool trig = in.bytes[1] == 0xF2 || in.bytes[1] >= 0xFB;
        const bool near_one = in.transcendental && !(trig && i % 2);
        Value regs[2] = {random_value(g, near_one), random_value(g, near_one)};
        if (in.transcendental && !in_domain(in, regs)) {
          regs[0].se = uint16_t((regs[0].se & 0x8000) | (16383 - 4));
        }
        const uint16_t cw = uint16_t(0x40 | MaskSets[g.next() % 8] | (g.next() % 4) << 10 |
                                     (in.precision ? (const unsigned[]){0, 2, 3}[g.next() % 3] : 3u) << 8);
        uint8_t operand[16];
        const uint64_t bits = g.next();
        std::memcpy(operand, &bits, 8);
        operand[8] = uint8_t(g.next());
        operand[9] = uint8_t(g.next());
        if (in.load == Bcd) memory_from(Bcd, regs[0], operand, unsigned(g.next()));
        r.check(in, cw, regs, in.stack, operand, "seed " + std::to_string(seed) + " case " + std::to_string(i));
      }
    }
  }
  std::printf("x87 random: %llu cases compared\n", static_cast<unsigned long long>(r.compared));
}

}  // namespace

// FSQRT of seeded random radicands of the kinds its root and rounding get
// wrong first: exact squares of roots of up to 32 bits and their neighbours
// one unit either side (the root's remainder zero or just past it), any
// significand, odd and even exponents, denormals, under every rounding
// mode and precision.
TEST(X87Native, SquareRootRandomRadicands) {
  Runner r;
  ASSERT_NE(r.native.code, nullptr);
  const Insn* fsqrt = nullptr;
  for (const Insn& in : insns)
    if (std::string(in.name) == "fsqrt") fsqrt = &in;
  ASSERT_NE(fsqrt, nullptr);
  Rng g{0x5EED5C0DEull};
  for (int i = 0; i < 40000; ++i) {
    Value v;
    const uint64_t k = g.next();
    const unsigned bits = unsigned(k % 32) + 1;  // the root's significant bits
    switch (i % 4) {
      case 0:
        v.sig = g.next() | 0x8000000000000000ull;
        break;
      default: {
        const uint64_t root = (g.next() >> (64 - bits)) | (1ull << (bits - 1));
        const uint64_t square = root * root;  // exact: at most 64 bits
        v.sig = square << __builtin_clzll(square);
        if (i % 4 == 2) v.sig += 1;
        if (i % 4 == 3 && v.sig != 0x8000000000000000ull) v.sig -= 1;
        break;
      }
    }
    const int e = (k >> 8) % 64 == 0 ? -16383 : int((k >> 16) % 400) - 200;
    v.se = uint16_t(e + 16383);
    if (e == -16383) v.sig >>= 1 + (k >> 24) % 63;  // a denormal
    const uint16_t cw = uint16_t(0x40 | MaskSets[(k >> 48) % 8] | ((k >> 32) % 4) << 10 | (const unsigned[]){0, 2, 3}[(k >> 40) % 3] << 8);
    const Value regs[1] = {v};
    uint8_t operand[16] = {};
    r.check(*fsqrt, cw, regs, 1, operand, "radicand " + hex80(v));
  }
  std::printf("x87 square roots: %llu cases compared\n", static_cast<unsigned long long>(r.compared));
}

namespace {

// Significands of the kinds the rounding of a sum or product gets wrong
// first, for a precision of `bits`: random, all ones (a carry out of the
// rounding), halfway between two kept values and one unit either side of
// it, a single word (the low 32 bits zero, as from a single), and the
// integer bit with one low bit (shifted far, only a sticky bit is left).
uint64_t edge_significand(Rng& g, unsigned bits) {
  const uint64_t unit = bits >= 64 ? 1 : 1ull << (64 - bits);
  const uint64_t kept = g.next() & ~(unit - 1);
  switch (g.next() % 8) {
    case 6: return (1ull << 63) | (1ull << (g.next() % 40));
    case 0: return ~0ull;
    case 1: return (~0ull & ~(unit - 1)) | (unit > 1 ? (unit >> 1) | g.next() % 2 : 0);
    case 2: return (kept | (unit >> 1)) | (1ull << 63);
    case 3: return ((kept | (unit >> 1)) + 1) | (1ull << 63);
    case 4: return ((kept | (unit >> 1)) - 1) | (1ull << 63);
    case 5: return (g.next() << 32) | (1ull << 63);
    default: return g.next() | (1ull << 63);
  }
}

const Insn& insn_named(const char* name) {
  for (const Insn& in : insns)
    if (std::string(in.name) == name) return in;
  ADD_FAILURE() << "no instruction " << name;
  return insns[0];
}

}  // namespace

// Sums, differences and products of normal values where their rounding and
// normalization go wrong first (exponents apart by 0, 1, 2, 31-33, 63-66,
// 127-129 and far; exact and near cancellation; carries out of the sum and
// out of the rounding; results at both edges of the normal range and just
// past them), the stores of values at the edges of the single and double
// ranges (halfway cases, carries into the next exponent and to infinity),
// and loads of those formats' edge encodings; every rounding mode,
// precision and mask set.
TEST(X87Native, SumsProductsAndConversionsAtTheirEdges) {
  Runner r;
  ASSERT_NE(r.native.code, nullptr);
  const Insn* sums[] = {&insn_named("fadd st,st1"), &insn_named("fsub st,st1"), &insn_named("fsubr st,st1"),
                        &insn_named("faddp st1,st")};
  const Insn* products[] = {&insn_named("fmul st,st1"), &insn_named("fmulp st1,st")};
  const Insn* stores[] = {&insn_named("fst m32"), &insn_named("fstp m64")};
  const Insn* loads[] = {&insn_named("fld m32"), &insn_named("fld m64"), &insn_named("fadd m32"),
                         &insn_named("fmul m64"), &insn_named("fsubr m64")};
  const int apart[] = {0, 0, 1, 1, 2, 31, 32, 33, 40, 63, 64, 65, 66, 127, 128, 129, 1000};
  const unsigned pcs[] = {0, 2, 3}, bits_of[] = {24, 0, 53, 64};
  Rng g{0xADD5C0DEull};
  for (int i = 0; i < 48000; ++i) {
    const unsigned pc = pcs[g.next() % 3];
    const uint16_t cw = uint16_t(0x40 | MaskSets[g.next() % 8] | (g.next() % 4) << 10 | pc << 8);
    const unsigned bits = bits_of[pc];
    Value regs[2];
    uint8_t operand[16] = {};
    const Insn* in;
    std::string what;
    switch (i % 4) {
      case 0: {  // sums: b = a scaled down by d binades, its significand an edge or a (near) copy of a's
        in = sums[g.next() % 4];
        const int d = apart[g.next() % (sizeof apart / sizeof apart[0])];
        const int at = (const int[]){16383, 16383, 1 + d, 2 + d + int(g.next() % 64), 0x7FFE, 0x7FFD}[g.next() % 6];
        regs[0].sig = edge_significand(g, bits);
        switch (g.next() % 5) {
          case 0: regs[1].sig = regs[0].sig; break;
          case 1: regs[1].sig = (regs[0].sig + (g.next() % 2 ? 1 : -1)) | (1ull << 63); break;
          case 2:  // a carry out of the sum with only a sticky bit below the word
            regs[0].sig = ~0ull;
            regs[1].sig = (1ull << 63) | (1ull << (g.next() % 8));
            break;
          default: regs[1].sig = edge_significand(g, bits); break;
        }
        const unsigned sa = unsigned(g.next() % 2) << 15, sb = unsigned(g.next() % 2) << 15;
        regs[0].se = uint16_t(sa | unsigned(at));
        regs[1].se = uint16_t(sb | unsigned(at - d));
        if (g.next() % 2) std::swap(regs[0], regs[1]);
        what = "sum d " + std::to_string(d);
        break;
      }
      case 1: {  // products: exponents summing near the range's edges or anywhere
        in = products[g.next() % 2];
        const int ea = int(g.next() % 0x7FFE) + 1;
        const int target = (const int[]){16383, 0, 1, 2, -1, -64, 0x7FFE, 0x7FFD, 0x7FFF, 0x8000}[g.next() % 10];
        int eb = target - ea + 16383 + int(g.next() % 3) - 1;
        eb = eb < 1 ? 1 : eb > 0x7FFE ? 0x7FFE : eb;
        regs[0].sig = edge_significand(g, bits);
        regs[1].sig = edge_significand(g, bits);
        regs[0].se = uint16_t(unsigned(g.next() % 2) << 15 | unsigned(ea));
        regs[1].se = uint16_t(unsigned(g.next() % 2) << 15 | unsigned(eb));
        what = "product";
        break;
      }
      case 2: {  // stores at the edges of the single and double ranges
        in = stores[g.next() % 2];
        const bool single = in->bytes[0] == 0xD9;
        const int emin = single ? 16383 - 126 : 16383 - 1022, emax = single ? 16383 + 127 : 16383 + 1023;
        const int fbits = single ? 24 : 53;
        const int e = (const int[]){emin, emin - 1, emin + 1, emin - fbits, emin - fbits - 1, emax, emax - 1, emax + 1,
                                    16383}[g.next() % 9];
        regs[0].sig = edge_significand(g, unsigned(fbits));
        regs[0].se = uint16_t(unsigned(g.next() % 2) << 15 | unsigned(e));
        regs[1] = regs[0];
        what = "store";
        break;
      }
      default: {  // loads and memory operands of edge encodings
        in = loads[g.next() % 5];
        regs[0].sig = edge_significand(g, bits);
        regs[0].se = uint16_t(16383 + int(g.next() % 64) - 32);
        regs[1] = regs[0];
        const uint64_t frac = (const uint64_t[]){0, ~0ull, g.next(), 1}[g.next() % 4];
        const uint64_t sign = g.next() % 2;
        if (in->load == M32) {
          const uint32_t e = (const uint32_t[]){0, 1, 254, 255, 127, 126}[g.next() % 6];
          const uint32_t v = uint32_t(sign << 31) | e << 23 | uint32_t(frac & 0x7FFFFF);
          std::memcpy(operand, &v, 4);
        } else {
          const uint64_t e = (const uint64_t[]){0, 1, 2046, 2047, 1023, 1022}[g.next() % 6];
          const uint64_t v = sign << 63 | e << 52 | (frac & 0xFFFFFFFFFFFFFull);
          std::memcpy(operand, &v, 8);
        }
        what = "memory operand";
        break;
      }
    }
    r.check(*in, cw, regs, in->stack, operand, what + " " + hex80(regs[0]) + " " + hex80(regs[1]));
  }
  std::printf("x87 edges: %llu cases compared\n", static_cast<unsigned long long>(r.compared));
}

namespace {

// a * b as two 64-bit words, in 32-bit limbs.
void multiply128(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
  const uint64_t al = uint32_t(a), ah = a >> 32, bl = uint32_t(b), bh = b >> 32;
  const uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  const uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
  lo = (mid << 32) | uint32_t(ll);
  hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

// The 64 significant bits of hi:lo (its leading one at bit 127 or 126)
// rounded to nearest: 0 when that carries past 2^64.
uint64_t nearest_significand(uint64_t hi, uint64_t lo) {
  return hi >> 63 ? hi + (lo >> 63) : (hi << 1 | lo >> 63) + ((lo >> 62) & 1);
}

// A rounding boundary of a significand: a multiple of the unit at `bits`
// bits, or halfway between two.
struct Boundary {
  unsigned bits;
  bool halfway;
};
const Boundary boundaries[] = {{24, true}, {24, false}, {53, true}, {53, false}, {64, true}, {64, false}};

// A random significand on a boundary below 64 bits.
uint64_t significand_on(Rng& g, const Boundary& b) {
  uint64_t v = (g.next() | 1ull << 63) & ~((1ull << (64 - b.bits)) - 1);
  if (b.halfway) v |= 1ull << (63 - b.bits);
  return v;
}

// One case under every rounding mode and precision, with random masks.
void check_every_mode(Runner& r, const Insn& in, Rng& g, const Value* regs, const std::string& what) {
  for (unsigned rc = 0; rc < 4; ++rc) {
    for (unsigned pc : {0u, 2u, 3u}) {
      const uint16_t cw = uint16_t(0x40 | MaskSets[g.next() % 8] | rc << 10 | pc << 8);
      uint8_t operand[16] = {};
      r.check(in, cw, regs, in.stack, operand, what);
    }
  }
}

// A radicand whose root lies near a rounding boundary at `bits` bits: the
// root is a + half / 2 (a of the root's 64 bits), the radicand's
// significand the nearest to its square (its parity of exponent by the
// square's size), moved by `offset` units.
bool radicand_near(uint64_t a, bool half, int offset, Value& v) {
  uint64_t hi, lo;
  multiply128(a, a, hi, lo);
  if (half) {  // (a + 1/2)^2 = a^2 + a + 1/4
    lo += a;
    if (lo < a) ++hi;
  }
  const bool odd = hi >> 63;  // a^2 >= 2^127: sig = a^2 / 2^64, else a^2 / 2^63
  uint64_t sig = nearest_significand(hi, lo);
  if (sig == 0) return false;
  sig += uint64_t(int64_t(offset));
  if (!(sig >> 63)) return false;
  v.sig = sig;
  v.se = uint16_t(16383 + (odd ? 1 : 0));
  return true;
}

// A root a (plus 1/2 when half) of 64 bits whose square's bits below a
// radicand's significand lie within 2^40 of a whole unit, so the root lies
// within 2^-24 of a unit in the last place of a boundary at 64 bits. With
// a = A 2^32 + b those bits are (C A mod 2^(s - 32)) 2^32 + b^2 + half b
// mod 2^s (C = 2b + half; s = 64 when the square reaches 2^127, else 63):
// A solves C A = 2^tz k for a small k, with tz = 1 when C is even.
uint64_t root_near_boundary(Rng& g, bool half) {
  for (;;) {
    const uint32_t b = uint32_t(g.next() % (1u << 18)) | 1;
    const bool odd = g.next() & 1;
    const unsigned width = (odd ? 32 : 31) - (half ? 0 : 1);  // bits of A the congruence fixes
    const uint32_t c = (2 * b + (half ? 1 : 0)) >> (half ? 0 : 1);  // odd
    uint32_t inverse = c;  // c * c = 1 mod 8; each step doubles the bits
    for (int i = 0; i < 5; ++i) inverse *= 2 - c * inverse;
    const uint32_t k = uint32_t(int32_t(g.next() % 256) - 128);
    const uint32_t fixed = width == 32 ? ~0u : (1u << width) - 1;
    const uint32_t high = (uint32_t(k * inverse) & fixed) | (uint32_t(g.next()) & ~fixed);
    if (!(high >> 31)) continue;
    const uint64_t a = uint64_t(high) << 32 | b;
    uint64_t hi, lo;
    multiply128(a, a, hi, lo);
    if (bool(hi >> 63) == odd && hi != ~0ull) return a;
  }
}

}  // namespace

// FSQRT of radicands whose roots lie within 2^-10 (at 64 bits 2^-24) of a
// unit in the last place of a rounding boundary (halfway between two
// results, or on one, as directed rounding and the precision exception see
// it) at 24, 53 and 64 bits, the nearest radicand and its neighbours either
// side, with both exponent parities, under every rounding mode and
// precision: the cases where a root's estimate cannot tell the rounding and
// the exact remainder must.
TEST(X87Native, SquareRootsNearRoundingBoundaries) {
  Runner r;
  ASSERT_NE(r.native.code, nullptr);
  const Insn& fsqrt = insn_named("fsqrt");
  Rng g{0xB0C4DA11ull};
  unsigned made = 0;
  for (const Boundary& b : boundaries) {
    for (int i = 0; i < 300; ++i) {
      uint64_t a;
      bool half = false;
      if (b.bits < 64) {
        a = significand_on(g, b);
      } else {
        half = b.halfway;
        a = root_near_boundary(g, half);
      }
      for (int offset = -1; offset <= 1; ++offset) {
        Value v;
        if (!radicand_near(a, half, offset, v)) continue;
        const int e = 2 * (int(g.next() % 400) - 200);
        v.se = uint16_t(v.se + e);
        ++made;
        check_every_mode(r, fsqrt, g, &v, "radicand " + hex80(v));
      }
    }
  }
  EXPECT_GT(made, 5000u);
  std::printf("x87 square roots near rounding boundaries: %u radicands, %llu cases compared\n", made,
              static_cast<unsigned long long>(r.compared));
}

namespace {

// The inverse of an odd v modulo 2^64 (v v = 1 mod 8; each step doubles the bits).
uint64_t inverse64(uint64_t v) {
  uint64_t x = v;
  for (int i = 0; i < 6; ++i) x *= 2 - v * x;
  return x;
}

// A divisor b and a dividend a (significands) whose quotient a 2^63 / b
// lies within 2^-50 of a unit of a boundary at 64 bits: for w in
// [2^64, 2^65) with w b = a 2^64 + k (k small; w = 2^64 + t with t b = k
// mod 2^64, b odd) the quotient is w / 2 - k / 2b, halfway between two
// results for odd k, on one for even k.
bool quotient_at_64(Rng& g, bool halfway, uint64_t& a, uint64_t& b) {
  b = g.next() | 1ull << 63 | 1;
  const int64_t k = (int64_t(g.next() % 4096) - 2048) * 2 + (halfway ? 1 : 0);
  uint64_t hi, lo;
  multiply128(uint64_t(k) * inverse64(b), b, hi, lo);
  a = b + hi;  // (w b) >> 64
  return a >= b;  // no carry past 2^64
}

// A dividend for the divisor b whose quotient is nearest to q (a
// significand), moved by `offset` units: a = q b / 2^64 when that reaches
// 2^63 (a < b), else q b / 2^63 (a >= b).
bool dividend_for(uint64_t q, uint64_t b, int offset, uint64_t& a) {
  uint64_t hi, lo;
  multiply128(q, b, hi, lo);
  a = nearest_significand(hi, lo);
  if (a == 0) return false;
  a += uint64_t(int64_t(offset));
  return a >> 63;
}

}  // namespace

// FDIV of operands whose quotients lie next to a rounding boundary
// (halfway between two results or on one) at 24, 53 and 64 bits, each
// nearest dividend and its neighbours either side, of either sign, under
// every rounding mode and precision.
TEST(X87Native, QuotientsNearRoundingBoundaries) {
  Runner r;
  ASSERT_NE(r.native.code, nullptr);
  const Insn& fdiv = insn_named("fdiv st,st1");
  Rng g{0xD1D1DE5ull};
  unsigned made = 0;
  for (const Boundary& bd : boundaries) {
    for (int i = 0; i < 300; ++i) {
      for (int offset = -1; offset <= 1; ++offset) {
        uint64_t a, b;
        if (bd.bits == 64) {
          if (!quotient_at_64(g, bd.halfway, a, b)) continue;
          a += uint64_t(int64_t(offset));
          if (!(a >> 63)) continue;
        } else {
          const uint64_t q = significand_on(g, bd);
          b = g.next() | 1ull << 63;
          if (!dividend_for(q, b, offset, a)) continue;
        }
        const uint64_t k = g.next();
        const Value regs[2] = {{a, uint16_t((16383 + int(k % 200) - 100) | (k >> 20 & 1) << 15)},
                               {b, uint16_t((16383 + int((k >> 8) % 200) - 100) | (k >> 21 & 1) << 15)}};
        ++made;
        check_every_mode(r, fdiv, g, regs, "dividend " + hex80(regs[0]) + " divisor " + hex80(regs[1]));
      }
    }
  }
  EXPECT_GT(made, 4000u);
  std::printf("x87 quotients near rounding boundaries: %u operand pairs, %llu cases compared\n", made,
              static_cast<unsigned long long>(r.compared));
}
