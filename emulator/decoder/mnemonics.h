// The mnemonic table of the decoder and disassembler: 272 names, the integer
// instructions first (indexes the opcode records name by their operand size),
// then the coprocessor's from 187 (the coprocessor records name them relative
// to 187). Fixed places: 0 "???", 1 "aaa", 100 "vexal" (the service trap),
// 186 "rdtsc", 187 "f???", 271 "fyl2xp1". Nothing outside the image reads the
// indexes, so the order of the rest is this file's.
#pragma once

#include <stdint.h>

#define EM_INTEGER_MNEMONICS(X) \
  X(UNKNOWN, "???") X(AAA, "aaa") X(AAD, "aad") X(AAM, "aam") X(AAS, "aas") X(ADC, "adc") X(ADD, "add") \
  X(ADRSIZ, "adrsiz") X(AND, "and") X(ARPL, "arpl") X(BOUND, "bound") X(BSF, "bsf") X(BSR, "bsr") \
  X(BSWAP, "bswap") X(BT, "bt") X(BTC, "btc") X(BTR, "btr") X(BTS, "bts") X(CALL, "call") X(CBW, "cbw") \
  X(CDQ, "cdq") X(CLC, "clc") X(CLD, "cld") X(CLI, "cli") X(CLTS, "clts") X(CMC, "cmc") X(CMP, "cmp") \
  X(CMPSB, "cmpsb") X(CMPSD, "cmpsd") X(CMPSW, "cmpsw") X(CMPXCHG, "cmpxchg") X(CPUID, "cpuid") X(CS, "cs") \
  X(CWD, "cwd") X(CWDE, "cwde") X(DAA, "daa") X(DAS, "das") X(DEC, "dec") X(DIV, "div") X(DS, "ds") \
  X(ENTER, "enter") X(ES, "es") X(FS, "fs") X(GS, "gs") X(HLT, "hlt") X(IDIV, "idiv") X(IMUL, "imul") \
  X(IN, "in") X(INC, "inc") X(INSB, "insb") X(INSD, "insd") X(INSW, "insw") X(INT, "int") X(INT1, "int1") \
  X(INTO, "into") X(INVD, "invd") X(INVLPG, "invlpg") X(IRET, "iret") X(IRETD, "iretd") X(JA, "ja") \
  X(JAE, "jae") X(JB, "jb") X(JBE, "jbe") X(JCXZ, "jcxz") X(JE, "je") X(JECXZ, "jecxz") X(JG, "jg") \
  X(JGE, "jge") X(JL, "jl") X(JLE, "jle") X(JMP, "jmp") X(JNE, "jne") X(JNO, "jno") X(JNP, "jnp") \
  X(JNS, "jns") X(JO, "jo") X(JP, "jp") X(JS, "js") X(LAHF, "lahf") X(LAR, "lar") X(LDS, "lds") \
  X(LEA, "lea") X(LEAVE, "leave") X(LES, "les") X(LFS, "lfs") X(LGDT, "lgdt") X(LGS, "lgs") X(LIDT, "lidt") \
  X(LLDT, "lldt") X(LMSW, "lmsw") X(LOADALL, "loadall") X(LOCK, "lock") X(LODSB, "lodsb") X(LODSD, "lodsd") \
  X(LODSW, "lodsw") X(LOOP, "loop") X(LOOPE, "loope") X(LOOPNE, "loopne") X(LSL, "lsl") X(LSS, "lss") \
  X(VEXAL, "vexal") X(LTR, "ltr") X(MOV, "mov") X(MOVSB, "movsb") X(MOVSD, "movsd") X(MOVSW, "movsw") \
  X(MOVSX, "movsx") X(MOVZX, "movzx") X(MUL, "mul") X(NEG, "neg") X(NOP, "nop") X(NOT, "not") \
  X(OPSIZ, "opsiz") X(OR, "or") X(OUT, "out") X(OUTSB, "outsb") X(OUTSD, "outsd") X(OUTSW, "outsw") \
  X(POP, "pop") X(POPA, "popa") X(POPAD, "popad") X(POPF, "popf") X(POPFD, "popfd") X(PUSH, "push") \
  X(PUSHA, "pusha") X(PUSHAD, "pushad") X(PUSHF, "pushf") X(PUSHFD, "pushfd") X(RCL, "rcl") X(RCR, "rcr") \
  X(REPE, "repe") X(REPNE, "repne") X(RET, "ret") X(RETF, "retf") X(ROL, "rol") X(ROR, "ror") \
  X(SAHF, "sahf") X(SAL, "sal") X(SAR, "sar") X(SBB, "sbb") X(SCASB, "scasb") X(SCASD, "scasd") \
  X(SCASW, "scasw") X(SETA, "seta") X(SETAE, "setae") X(SETB, "setb") X(SETBE, "setbe") X(SETE, "sete") \
  X(SETG, "setg") X(SETGE, "setge") X(SETL, "setl") X(SETLE, "setle") X(SETNE, "setne") X(SETNO, "setno") \
  X(SETNP, "setnp") X(SETNS, "setns") X(SETO, "seto") X(SETP, "setp") X(SETS, "sets") X(SGDT, "sgdt") \
  X(SHL, "shl") X(SHLD, "shld") X(SHR, "shr") X(SHRD, "shrd") X(SIDT, "sidt") X(SLDT, "sldt") \
  X(SMSW, "smsw") X(SS, "ss") X(STC, "stc") X(STD, "std") X(STI, "sti") X(STOSB, "stosb") X(STOSD, "stosd") \
  X(STOSW, "stosw") X(STR, "str") X(SUB, "sub") X(TEST, "test") X(UD2, "ud2") X(VERR, "verr") \
  X(VERW, "verw") X(WAIT, "wait") X(WBINVD, "wbinvd") X(XADD, "xadd") X(XCHG, "xchg") X(XLAT, "xlat") \
  X(XOR, "xor") X(RDTSC, "rdtsc")

#define EM_FPU_MNEMONICS(X) \
  X(UNKNOWN, "f???") X(F2XM1, "f2xm1") X(FABS, "fabs") X(FADD, "fadd") X(FADDP, "faddp") X(FBLD, "fbld") \
  X(FBSTP, "fbstp") X(FCHS, "fchs") X(FCLEX, "fclex") X(FCOM, "fcom") X(FCOMP, "fcomp") X(FCOMPP, "fcompp") \
  X(FCOS, "fcos") X(FDECSTP, "fdecstp") X(FDISI, "fdisi") X(FDIV, "fdiv") X(FDIVP, "fdivp") \
  X(FDIVR, "fdivr") X(FDIVRP, "fdivrp") X(FENI, "feni") X(FFREE, "ffree") X(FIADD, "fiadd") \
  X(FICOM, "ficom") X(FICOMP, "ficomp") X(FIDIV, "fidiv") X(FIDIVR, "fidivr") X(FILD, "fild") \
  X(FIMUL, "fimul") X(FINCSTP, "fincstp") X(FINIT, "finit") X(FIST, "fist") X(FISTP, "fistp") \
  X(FISUB, "fisub") X(FISUBR, "fisubr") X(FLD, "fld") X(FLD1, "fld1") X(FLDCW, "fldcw") X(FLDENV, "fldenv") \
  X(FLDL2E, "fldl2e") X(FLDL2T, "fldl2t") X(FLDLG2, "fldlg2") X(FLDLN2, "fldln2") X(FLDPI, "fldpi") \
  X(FLDZ, "fldz") X(FMUL, "fmul") X(FMULP, "fmulp") X(FNCLEX, "fnclex") X(FNDISI, "fndisi") \
  X(FNENI, "fneni") X(FNINIT, "fninit") X(FNOP, "fnop") X(FNSAVE, "fnsave") X(FNSETPM, "fnsetpm") \
  X(FNSTCW, "fnstcw") X(FNSTENV, "fnstenv") X(FNSTSW, "fnstsw") X(FPATAN, "fpatan") X(FPREM, "fprem") \
  X(FPREM1, "fprem1") X(FPTAN, "fptan") X(FRNDINT, "frndint") X(FRSTOR, "frstor") X(FSAVE, "fsave") \
  X(FSCALE, "fscale") X(FSIN, "fsin") X(FSINCOS, "fsincos") X(FSQRT, "fsqrt") X(FST, "fst") \
  X(FSTCW, "fstcw") X(FSTENV, "fstenv") X(FSTP, "fstp") X(FSTSW, "fstsw") X(FSUB, "fsub") X(FSUBP, "fsubp") \
  X(FSUBR, "fsubr") X(FSUBRP, "fsubrp") X(FTST, "ftst") X(FUCOM, "fucom") X(FUCOMP, "fucomp") \
  X(FUCOMPP, "fucompp") X(FXAM, "fxam") X(FXCH, "fxch") X(FXTRACT, "fxtract") X(FYL2X, "fyl2x") \
  X(FYL2XP1, "fyl2xp1")

// The ids fit a byte because the integer names end at 186. A single numbering for both lists would
// reach 271 and overflow the one-byte mnemonic fields, hence the second enum with relative values.
enum Mnemonic : uint8_t {
// The MN_ prefix keeps ids such as INT, CS or IN from clashing with other names. The text argument
// is dropped here, and the macro is undefined afterwards so that the next enum can define it anew.
#define EM_MNEMONIC_ID(id, text) MN_##id,
  EM_INTEGER_MNEMONICS(EM_MNEMONIC_ID)
#undef EM_MNEMONIC_ID
  EM_INTEGER_MNEMONIC_COUNT
};

// Coprocessor mnemonics, relative to EM_FPU_MNEMONIC_BASE.
enum FpuMnemonic : uint8_t {
// A prefix of its own is needed because UNKNOWN is in both lists and unscoped enumerators share
// one scope.
#define EM_MNEMONIC_ID(id, text) FMN_##id,
  EM_FPU_MNEMONICS(EM_MNEMONIC_ID)
#undef EM_MNEMONIC_ID
  EM_FPU_MNEMONIC_COUNT
};

// Add this to a coprocessor id before indexing the names: FMN_F2XM1 is 1, so its text is at 188.
// The sum needs a type wider than a byte, since it can reach 271.
constexpr uint32_t EM_FPU_MNEMONIC_BASE = 187;
// Written as a number and checked against the lists below, so a change in the list length stops
// the build until this is changed with it.
constexpr uint32_t EM_MNEMONIC_COUNT = 272;
// A name added between AAA and VEXAL would push VEXAL to 101 and fail here; two names swapped
// between the fixed places would not be noticed.
static_assert(MN_AAA == 1 && MN_VEXAL == 100 && MN_RDTSC == 186, "the integer names' fixed places");
// Without this equality, base plus relative id would pick a neighbour's text.
static_assert(EM_INTEGER_MNEMONIC_COUNT == EM_FPU_MNEMONIC_BASE, "the coprocessor's names follow");
static_assert(EM_FPU_MNEMONIC_BASE + FMN_FYL2XP1 == 271, "fyl2xp1 at 271");
static_assert(EM_FPU_MNEMONIC_BASE + EM_FPU_MNEMONIC_COUNT == EM_MNEMONIC_COUNT, "272 names");

// Index it with an MN_ value as it is, or with an FMN_ value plus EM_FPU_MNEMONIC_BASE. There is
// no bounds check.
extern const char* const emMnemonics[EM_MNEMONIC_COUNT];
