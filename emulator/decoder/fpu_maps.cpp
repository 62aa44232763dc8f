// The coprocessor forms of D8-DF: memory forms by escape and ModRM reg,
// register forms by escape and the ModRM's low six bits (reg and r/m), after
// the 387's opcode map. Every form waits for the coprocessor except the
// control instructions' no-wait forms; the forms of the coprocessor Part
// (status word, environment, state, clear and initialise) carry its mark.
#include "mnemonics.h"
#include "opcode_record.h"

namespace {

constexpr uint8_t W = EM_FPU_WAITS, F = EM_FPU_FORM;
constexpr uint8_t Md = OT_MD, Mq = OT_MQ, Mt = OT_MT, Mw = OT_MW, Me = OT_MENV, Mst = OT_MSTATE;
constexpr uint8_t ST0 = emFixedRegister(8, 0);
constexpr uint8_t ST(uint8_t i) { return emFixedRegister(8, i); }
constexpr uint8_t AX = emFixedRegister(2, 0);

// A form with one mnemonic (it waits), a control form with its no-wait and
// wait mnemonics, and the undefined form.
constexpr FpuRecord f(uint8_t mn, uint8_t o1 = 0, uint8_t o2 = 0) { return FpuRecord{mn, mn, {o1, o2}, W}; }
constexpr FpuRecord c(uint8_t nowait, uint8_t wait, uint8_t o1 = 0, uint8_t flags = 0) {
  return FpuRecord{nowait, wait, {o1, 0}, flags};
}
constexpr FpuRecord X = FpuRecord{FMN_UNKNOWN, FMN_UNKNOWN, {0, 0}, 0};
// An undefined memory form: the processor still takes its address (and its
// displacement) with the escape.
constexpr FpuRecord XM = FpuRecord{FMN_UNKNOWN, FMN_UNKNOWN, {OT_M, 0}, 0};

// The eight forms of one reg value over ST(0)..ST(7).
struct Row {
  FpuRecord r[8];
};
constexpr Row st0_sti(uint8_t mn) {  // op ST, ST(i)
  return {{f(mn, ST0, ST(0)), f(mn, ST0, ST(1)), f(mn, ST0, ST(2)), f(mn, ST0, ST(3)), f(mn, ST0, ST(4)),
           f(mn, ST0, ST(5)), f(mn, ST0, ST(6)), f(mn, ST0, ST(7))}};
}
constexpr Row sti_st0(uint8_t mn) {  // op ST(i), ST
  return {{f(mn, ST(0), ST0), f(mn, ST(1), ST0), f(mn, ST(2), ST0), f(mn, ST(3), ST0), f(mn, ST(4), ST0),
           f(mn, ST(5), ST0), f(mn, ST(6), ST0), f(mn, ST(7), ST0)}};
}
constexpr Row sti(uint8_t mn) {  // op ST(i)
  return {{f(mn, ST(0)), f(mn, ST(1)), f(mn, ST(2)), f(mn, ST(3)), f(mn, ST(4)), f(mn, ST(5)), f(mn, ST(6)),
           f(mn, ST(7))}};
}
constexpr Row none() { return {{X, X, X, X, X, X, X, X}}; }
constexpr Row one(FpuRecord at0) { return {{at0, X, X, X, X, X, X, X}}; }
constexpr Row plain(uint8_t a, uint8_t b, uint8_t c_, uint8_t d, uint8_t e, uint8_t g, uint8_t h, uint8_t i) {
  auto p = [](uint8_t mn) { return mn == FMN_UNKNOWN ? X : f(mn); };
  return {{p(a), p(b), p(c_), p(d), p(e), p(g), p(h), p(i)}};
}

// The 64 forms of one escape from its eight rows.
constexpr FpuEscapeForms escape(Row r0, Row r1, Row r2, Row r3, Row r4, Row r5, Row r6, Row r7) {
  FpuEscapeForms e{};
  const Row rows[8] = {r0, r1, r2, r3, r4, r5, r6, r7};
  for (int reg = 0; reg < 8; ++reg)
    for (int rm = 0; rm < 8; ++rm) e.forms[reg * 8 + rm] = rows[reg].r[rm];
  return e;
}

}  // namespace

const FpuEscapeForms emFpuRegister[8] = {
    // D8
    escape(st0_sti(FMN_FADD), st0_sti(FMN_FMUL), sti(FMN_FCOM), sti(FMN_FCOMP), st0_sti(FMN_FSUB),
           st0_sti(FMN_FSUBR), st0_sti(FMN_FDIV), st0_sti(FMN_FDIVR)),
    // D9
    escape(sti(FMN_FLD), sti(FMN_FXCH), one(f(FMN_FNOP)), none(),
           plain(FMN_FCHS, FMN_FABS, FMN_UNKNOWN, FMN_UNKNOWN, FMN_FTST, FMN_FXAM, FMN_UNKNOWN, FMN_UNKNOWN),
           plain(FMN_FLD1, FMN_FLDL2T, FMN_FLDL2E, FMN_FLDPI, FMN_FLDLG2, FMN_FLDLN2, FMN_FLDZ, FMN_UNKNOWN),
           plain(FMN_F2XM1, FMN_FYL2X, FMN_FPTAN, FMN_FPATAN, FMN_FXTRACT, FMN_FPREM1, FMN_FDECSTP, FMN_FINCSTP),
           plain(FMN_FPREM, FMN_FYL2XP1, FMN_FSQRT, FMN_FSINCOS, FMN_FRNDINT, FMN_FSCALE, FMN_FSIN, FMN_FCOS)),
    // DA
    escape(none(), none(), none(), none(), none(), {{X, f(FMN_FUCOMPP), X, X, X, X, X, X}}, none(), none()),
    // DB
    escape(none(), none(), none(), none(),
           {{c(FMN_FNENI, FMN_FENI), c(FMN_FNDISI, FMN_FDISI), c(FMN_FNCLEX, FMN_FCLEX, 0, F),
             c(FMN_FNINIT, FMN_FINIT, 0, F), c(FMN_FNSETPM, FMN_FNSETPM), X, X, X}},
           none(), none(), none()),
    // DC
    escape(sti_st0(FMN_FADD), sti_st0(FMN_FMUL), none(), none(), sti_st0(FMN_FSUBR), sti_st0(FMN_FSUB),
           sti_st0(FMN_FDIVR), sti_st0(FMN_FDIV)),
    // DD
    escape(sti(FMN_FFREE), none(), sti(FMN_FST), sti(FMN_FSTP), sti(FMN_FUCOM), sti(FMN_FUCOMP), none(), none()),
    // DE
    escape(sti_st0(FMN_FADDP), sti_st0(FMN_FMULP), none(), {{X, f(FMN_FCOMPP), X, X, X, X, X, X}},
           sti_st0(FMN_FSUBRP), sti_st0(FMN_FSUBP), sti_st0(FMN_FDIVRP), sti_st0(FMN_FDIVP)),
    // DF
    escape(none(), none(), none(), none(), one(c(FMN_FNSTSW, FMN_FSTSW, AX, F)), none(), none(), none()),
};

const FpuRecord emFpuMemory[8][8] = {
    // D8
    {f(FMN_FADD, Md), f(FMN_FMUL, Md), f(FMN_FCOM, Md), f(FMN_FCOMP, Md), f(FMN_FSUB, Md), f(FMN_FSUBR, Md),
     f(FMN_FDIV, Md), f(FMN_FDIVR, Md)},
    // D9
    {f(FMN_FLD, Md), XM, f(FMN_FST, Md), f(FMN_FSTP, Md), f(FMN_FLDENV, Me), f(FMN_FLDCW, Mw),
     c(FMN_FNSTENV, FMN_FSTENV, Me, F), c(FMN_FNSTCW, FMN_FSTCW, Mw)},
    // DA
    {f(FMN_FIADD, Md), f(FMN_FIMUL, Md), f(FMN_FICOM, Md), f(FMN_FICOMP, Md), f(FMN_FISUB, Md), f(FMN_FISUBR, Md),
     f(FMN_FIDIV, Md), f(FMN_FIDIVR, Md)},
    // DB
    {f(FMN_FILD, Md), XM, f(FMN_FIST, Md), f(FMN_FISTP, Md), XM, f(FMN_FLD, Mt), XM, f(FMN_FSTP, Mt)},
    // DC
    {f(FMN_FADD, Mq), f(FMN_FMUL, Mq), f(FMN_FCOM, Mq), f(FMN_FCOMP, Mq), f(FMN_FSUB, Mq), f(FMN_FSUBR, Mq),
     f(FMN_FDIV, Mq), f(FMN_FDIVR, Mq)},
    // DD
    {f(FMN_FLD, Mq), XM, f(FMN_FST, Mq), f(FMN_FSTP, Mq), f(FMN_FRSTOR, Mst), XM, c(FMN_FNSAVE, FMN_FSAVE, Mst, F),
     c(FMN_FNSTSW, FMN_FSTSW, Mw, F)},
    // DE
    {f(FMN_FIADD, Mw), f(FMN_FIMUL, Mw), f(FMN_FICOM, Mw), f(FMN_FICOMP, Mw), f(FMN_FISUB, Mw), f(FMN_FISUBR, Mw),
     f(FMN_FIDIV, Mw), f(FMN_FIDIVR, Mw)},
    // DF
    {f(FMN_FILD, Mw), XM, f(FMN_FIST, Mw), f(FMN_FISTP, Mw), f(FMN_FBLD, Mt), f(FMN_FILD, Mq), f(FMN_FBSTP, Mt),
     f(FMN_FISTP, Mq)},
};

