// The one-byte map, the 0F map, the nine ModRM groups and the trap-encoding
// records, after the 386/486 opcode maps (with CPUID and RDTSC).
#include "mnemonics.h"
#include "opcode_record.h"
#include "routine_table.h"

namespace {

// The one builder behind all the short constructors below. Being constexpr, it lets the tables be
// written as calls and still be constant-initialised.
constexpr OpcodeRecord record(uint8_t m16, uint8_t m32, uint8_t cls, uint8_t o1, uint8_t o2, uint8_t o3,
                              uint8_t routine, uint8_t flags) {
  // Clearing the whole record first leaves members that are not set here at zero, among them the
  // trace build's count.
  OpcodeRecord r{};
  r.mnemonic16 = m16;
  r.mnemonic32 = m32;
  r.cls = cls;
  // Operands stand in written order, destination first. A zero slot does not end the list: PUSH ES
  // is {ES, 0, STK}, with the stack operand in the third slot, so a reader has to look at all
  // three.
  r.operands[0] = o1;
  r.operands[1] = o2;
  r.operands[2] = o3;
  // Zero when the record names no routine. It may also carry the V86 bit next to the R_ value.
  r.routine = routine;
  // What this byte means depends on the class: a group number for G, a segment number for SEG, a
  // prefix kind for PFX, and the LK, REP and RZ bits for the others. Test the class before reading
  // it.
  r.flags = flags;
  return r;
}

// Plain and ModRM records with one mnemonic, or one per operand size.
constexpr OpcodeRecord P(uint8_t mn, uint8_t o1 = 0, uint8_t o2 = 0, uint8_t o3 = 0, uint8_t rt = 0, uint8_t fl = 0) {
  // For opcodes without a ModRM byte: the operands are fixed registers, immediates, offsets or
  // implied memory.
  return record(mn, mn, EM_CLASS_PLAIN, o1, o2, o3, rt, fl);
}
constexpr OpcodeRecord P2(uint8_t m16, uint8_t m32, uint8_t o1 = 0, uint8_t o2 = 0, uint8_t o3 = 0, uint8_t rt = 0,
                          uint8_t fl = 0) {
  // For opcodes whose name changes with size: 98 is cbw in its 16-bit form and cwde in its 32-bit
  // form.
  return record(m16, m32, EM_CLASS_PLAIN, o1, o2, o3, rt, fl);
}
// The class says that a ModRM byte follows the opcode. The first operand has no default because
// each such record here names at least one, as in IMUL Gv, Ev, Iv for 69.
constexpr OpcodeRecord M(uint8_t mn, uint8_t o1, uint8_t o2 = 0, uint8_t o3 = 0, uint8_t rt = 0, uint8_t fl = 0) {
  return record(mn, mn, EM_CLASS_MODRM, o1, o2, o3, rt, fl);
}
// A ModRM group: the group's member supplies mnemonic, routine and flags.
constexpr OpcodeRecord G(uint8_t group, uint8_t o1 = 0, uint8_t o2 = 0) {
  // The operands given here hold for all eight members, so 80, 81 and 83 share group 0 and differ
  // only in operand types. The group number travels in the flags byte, which is why a group record
  // cannot carry LK itself.
  return record(MN_UNKNOWN, MN_UNKNOWN, EM_CLASS_GROUP, o1, o2, 0, 0, group);
}
// A group member.
constexpr OpcodeRecord GM(uint8_t mn, uint8_t o1 = 0, uint8_t o2 = 0, uint8_t o3 = 0, uint8_t rt = 0, uint8_t fl = 0) {
  // A member names only the operands its map entry leaves out. F6 gives Eb in slot one and its
  // TEST member adds Ib in slot two; FF gives none, so its members name their own. The same slot
  // is never filled on both sides, and a new entry should keep to that.
  return record(mn, mn, EM_CLASS_GROUP, o1, o2, o3, rt, fl);
}
// The segment number goes in the flags byte and uses the same numbering as S() below, 0 for ES up
// to 5 for GS.
constexpr OpcodeRecord SEG(uint8_t mn, uint8_t segment) { return record(mn, mn, EM_CLASS_SEGMENT, 0, 0, 0, 0, segment); }
constexpr OpcodeRecord PFX(uint8_t mn, uint8_t kind) { return record(mn, mn, EM_CLASS_PREFIX, 0, 0, 0, 0, kind); }
// Undefined opcodes have a class of their own, so they can be told apart from G, ESC and FPU
// records, which carry MN_UNKNOWN as well.
constexpr OpcodeRecord BAD() { return record(MN_UNKNOWN, MN_UNKNOWN, EM_CLASS_INVALID, 0, 0, 0, 0, 0); }
// Stands only at 0F of the one-byte map, where the next byte selects from emTwoByteMap.
constexpr OpcodeRecord ESC() { return record(MN_UNKNOWN, MN_UNKNOWN, EM_CLASS_ESCAPE, 0, 0, 0, 0, 0); }
// Fills D8-DF. The mnemonic and operands depend on the ModRM byte as well, so they live in
// emFpuMemory and emFpuRegister.
constexpr OpcodeRecord FPU() { return record(MN_UNKNOWN, MN_UNKNOWN, EM_CLASS_FPU, 0, 0, 0, 0, 0); }

// Short names let the rows below be read against a printed opcode map. The plain memory operand is
// Mn because M is already the constructor.
constexpr uint8_t Eb = OT_EB, Ev = OT_EV, Ew = OT_EW, Rd = OT_RD, Mn = OT_M, Mp = OT_MP, Ms = OT_MS, Ma = OT_MA;
constexpr uint8_t Gb = OT_GB, Gv = OT_GV, Gw = OT_GW, Sw = OT_SW, Ob = OT_OB, Ov = OT_OV;
constexpr uint8_t Xb = OT_XB, Xv = OT_XV, Yb = OT_YB, Yv = OT_YV, XL = OT_XLAT;
// Ibs marks the byte immediates that x86 sign-extends to the operand size (6A, 6B, 83): 83 /0 with
// FF adds -1, not 255. Using Ib there would lose the distinction. ONE and THREE are values implied
// by the opcode, for D0/D1 and CC, with no immediate byte to fetch.
constexpr uint8_t ONE = OT_ONE, THREE = OT_THREE, Ib = OT_IB, Ibs = OT_IBS, Iv = OT_IV, Iw = OT_IW;
constexpr uint8_t Jb = OT_JB, Jv = OT_JV, Ap = OT_AP, STK = OT_STACK, Cd = OT_CD, Dd = OT_DD, Td = OT_TD;
// Fixed registers: by operand size, byte, word, doubleword, segment.
constexpr uint8_t R(uint8_t n) { return emFixedRegister(0, n); }
// In x86 byte numbering 0-3 are AL, CL, DL, BL and 4-7 are AH, CH, DH, BH, so B(4) in the B4 entry
// is AH, not a part of ESP.
constexpr uint8_t B(uint8_t n) { return emFixedRegister(1, n); }
// Used by BSWAP alone, whose register is given as a doubleword whatever the operand size.
constexpr uint8_t D(uint8_t n) { return emFixedRegister(3, n); }
constexpr uint8_t S(uint8_t n) { return emFixedRegister(4, n); }
// eAX follows the operand size, AX or EAX. DX is fixed at a word because x86 port numbers are 16
// bits wide.
constexpr uint8_t eAX = R(0), AL = B(0), CL = B(1), DX = emFixedRegister(2, 2);
constexpr uint8_t ES = S(0), CS = S(1), SS = S(2), DS = S(3), FS = S(4), GS = S(5);

// LK, REP and RZ go into the flags byte, but V86 is or-ed into the routine byte, so a reader must
// separate it from the R_ value. LK stands on read-modify-write forms whose destination can be
// memory: 01 (ADD Ev, Gv) has it, while 03 (ADD Gv, Ev) and CMP do not. RZ marks 8F, C6 and C7,
// where x86 defines only a ModRM reg field of zero.
constexpr uint8_t LK = EM_KEEP_LOCK, REP = EM_KEEP_REP, RZ = EM_REG_ZERO, V86 = EM_ROUTINE_V86;

// The trap encodings, shared by the LOCK forms and the 0F map.
constexpr OpcodeRecord kTrapGroup6 = G(6);
// Points at the same group as 0F 01, so the trap form and the plain form share member records: reg
// 2 is LGDT with R_LGDT in both.
constexpr OpcodeRecord kTrapGroup7 = G(7);
// Operands and routine match 0F 02, and those of LSL below match 0F 03; change each pair together.
constexpr OpcodeRecord kTrapLar = M(MN_LAR, Gv, Ew, 0, R_LAR);
constexpr OpcodeRecord kTrapLsl = M(MN_LSL, Gv, Ew, 0, R_LSL);
// Same fields as 0F A2. This one is reached only behind F0, since the 0F map leaves 54 undefined.
constexpr OpcodeRecord kTrapCpuid = P(MN_CPUID, 0, 0, 0, R_CPUID | V86);
// Takes one immediate byte after the opcode. The record is placed at 5F in the 0F map and last in
// the trap table.
constexpr OpcodeRecord kTrapService = P(MN_VEXAL, Ib, 0, 0, R_SERVICE | V86);

}  // namespace

// The position is the opcode, sixteen entries to each commented row. A missing entry would shift
// every later opcode down by one and zero-fill the end without an error, so count the row after an
// edit. Routines belong to single encodings, not to mnemonics: 09 (OR Ev, Gv) names R_OR_RM_REG
// while 0B (OR Gv, Ev) names none. 90 is NOP in place of XCHG eAX, eAX, and FF has no operands
// here because its members differ between Ev and Mp.
EM_OPCODE_TABLE OpcodeRecord emOneByteMap[256] = {
    // 00
    M(MN_ADD, Eb, Gb, 0, 0, LK), M(MN_ADD, Ev, Gv, 0, 0, LK), M(MN_ADD, Gb, Eb), M(MN_ADD, Gv, Ev),
    P(MN_ADD, AL, Ib), P(MN_ADD, eAX, Iv), P(MN_PUSH, ES, 0, STK, R_PUSH_SREG), P(MN_POP, ES, 0, STK, R_POP_SREG),
    M(MN_OR, Eb, Gb, 0, R_OR_RM_REG, LK), M(MN_OR, Ev, Gv, 0, R_OR_RM_REG, LK), M(MN_OR, Gb, Eb), M(MN_OR, Gv, Ev),
    P(MN_OR, AL, Ib), P(MN_OR, eAX, Iv), P(MN_PUSH, CS, 0, STK, R_PUSH_SREG), ESC(),
    // 10
    M(MN_ADC, Eb, Gb, 0, 0, LK), M(MN_ADC, Ev, Gv, 0, 0, LK), M(MN_ADC, Gb, Eb), M(MN_ADC, Gv, Ev),
    P(MN_ADC, AL, Ib), P(MN_ADC, eAX, Iv), P(MN_PUSH, SS, 0, STK, R_PUSH_SREG), P(MN_POP, SS, 0, STK, R_POP_SREG),
    M(MN_SBB, Eb, Gb, 0, 0, LK), M(MN_SBB, Ev, Gv, 0, 0, LK), M(MN_SBB, Gb, Eb), M(MN_SBB, Gv, Ev),
    P(MN_SBB, AL, Ib), P(MN_SBB, eAX, Iv), P(MN_PUSH, DS, 0, STK, R_PUSH_SREG), P(MN_POP, DS, 0, STK, R_POP_SREG),
    // 20
    M(MN_AND, Eb, Gb, 0, R_AND_RM_REG, LK), M(MN_AND, Ev, Gv, 0, R_AND_RM_REG, LK), M(MN_AND, Gb, Eb),
    M(MN_AND, Gv, Ev), P(MN_AND, AL, Ib), P(MN_AND, eAX, Iv), SEG(MN_ES, 0), P(MN_DAA),
    M(MN_SUB, Eb, Gb, 0, 0, LK), M(MN_SUB, Ev, Gv, 0, 0, LK), M(MN_SUB, Gb, Eb), M(MN_SUB, Gv, Ev),
    P(MN_SUB, AL, Ib), P(MN_SUB, eAX, Iv), SEG(MN_CS, 1), P(MN_DAS),
    // 30
    M(MN_XOR, Eb, Gb, 0, 0, LK), M(MN_XOR, Ev, Gv, 0, 0, LK), M(MN_XOR, Gb, Eb), M(MN_XOR, Gv, Ev),
    P(MN_XOR, AL, Ib), P(MN_XOR, eAX, Iv), SEG(MN_SS, 2), P(MN_AAA),
    M(MN_CMP, Eb, Gb), M(MN_CMP, Ev, Gv), M(MN_CMP, Gb, Eb), M(MN_CMP, Gv, Ev),
    P(MN_CMP, AL, Ib), P(MN_CMP, eAX, Iv), SEG(MN_DS, 3), P(MN_AAS),
    // 40
    P(MN_INC, R(0)), P(MN_INC, R(1)), P(MN_INC, R(2)), P(MN_INC, R(3)),
    P(MN_INC, R(4)), P(MN_INC, R(5)), P(MN_INC, R(6)), P(MN_INC, R(7)),
    P(MN_DEC, R(0)), P(MN_DEC, R(1)), P(MN_DEC, R(2)), P(MN_DEC, R(3)),
    P(MN_DEC, R(4)), P(MN_DEC, R(5)), P(MN_DEC, R(6)), P(MN_DEC, R(7)),
    // 50
    P(MN_PUSH, R(0), 0, STK), P(MN_PUSH, R(1), 0, STK), P(MN_PUSH, R(2), 0, STK), P(MN_PUSH, R(3), 0, STK),
    P(MN_PUSH, R(4), 0, STK), P(MN_PUSH, R(5), 0, STK), P(MN_PUSH, R(6), 0, STK), P(MN_PUSH, R(7), 0, STK),
    P(MN_POP, R(0), 0, STK), P(MN_POP, R(1), 0, STK), P(MN_POP, R(2), 0, STK), P(MN_POP, R(3), 0, STK),
    P(MN_POP, R(4), 0, STK), P(MN_POP, R(5), 0, STK), P(MN_POP, R(6), 0, STK), P(MN_POP, R(7), 0, STK),
    // 60
    P2(MN_PUSHA, MN_PUSHAD, 0, 0, STK), P2(MN_POPA, MN_POPAD, 0, 0, STK), M(MN_BOUND, Gv, Ma),
    M(MN_ARPL, Ew, Gw, 0, R_ARPL), SEG(MN_FS, 4), SEG(MN_GS, 5), PFX(MN_OPSIZ, EM_PFX_OPSIZE),
    PFX(MN_ADRSIZ, EM_PFX_ADSIZE),
    P(MN_PUSH, Iv, 0, STK), M(MN_IMUL, Gv, Ev, Iv), P(MN_PUSH, Ibs, 0, STK), M(MN_IMUL, Gv, Ev, Ibs),
    P(MN_INSB, Yb, DX, 0, R_INS, REP), P2(MN_INSW, MN_INSD, Yv, DX, 0, R_INS, REP),
    P(MN_OUTSB, DX, Xb, 0, R_OUTS, REP), P2(MN_OUTSW, MN_OUTSD, DX, Xv, 0, R_OUTS, REP),
    // 70
    P(MN_JO, Jb), P(MN_JNO, Jb), P(MN_JB, Jb), P(MN_JAE, Jb), P(MN_JE, Jb), P(MN_JNE, Jb), P(MN_JBE, Jb),
    P(MN_JA, Jb), P(MN_JS, Jb), P(MN_JNS, Jb), P(MN_JP, Jb), P(MN_JNP, Jb), P(MN_JL, Jb), P(MN_JGE, Jb),
    P(MN_JLE, Jb), P(MN_JG, Jb),
    // 80
    G(0, Eb, Ib), G(0, Ev, Iv), G(0, Eb, Ib), G(0, Ev, Ibs),
    M(MN_TEST, Eb, Gb), M(MN_TEST, Ev, Gv), M(MN_XCHG, Eb, Gb, 0, 0, LK), M(MN_XCHG, Ev, Gv, 0, 0, LK),
    M(MN_MOV, Eb, Gb, 0, R_MOV_RM_REG), M(MN_MOV, Ev, Gv, 0, R_MOV_RM_REG), M(MN_MOV, Gb, Eb), M(MN_MOV, Gv, Ev),
    M(MN_MOV, Ew, Sw, 0, R_MOV_RM_SREG), M(MN_LEA, Gv, Mn), M(MN_MOV, Sw, Ew, 0, R_MOV_SREG_RM),
    M(MN_POP, Ev, 0, STK, 0, RZ),
    // 90
    P(MN_NOP), P(MN_XCHG, R(1), eAX), P(MN_XCHG, R(2), eAX), P(MN_XCHG, R(3), eAX),
    P(MN_XCHG, R(4), eAX), P(MN_XCHG, R(5), eAX), P(MN_XCHG, R(6), eAX), P(MN_XCHG, R(7), eAX),
    P2(MN_CBW, MN_CWDE), P2(MN_CWD, MN_CDQ), P(MN_CALL, Ap, 0, STK, R_CALLF), P(MN_WAIT),
    P2(MN_PUSHF, MN_PUSHFD, 0, 0, STK, R_PUSHF | V86), P2(MN_POPF, MN_POPFD, 0, 0, STK, R_POPF | V86),
    P(MN_SAHF), P(MN_LAHF),
    // A0
    P(MN_MOV, AL, Ob), P(MN_MOV, eAX, Ov), P(MN_MOV, Ob, AL), P(MN_MOV, Ov, eAX),
    P(MN_MOVSB, Yb, Xb, 0, 0, REP), P2(MN_MOVSW, MN_MOVSD, Yv, Xv, 0, 0, REP),
    P(MN_CMPSB, Xb, Yb, 0, 0, REP), P2(MN_CMPSW, MN_CMPSD, Xv, Yv, 0, 0, REP),
    P(MN_TEST, AL, Ib), P(MN_TEST, eAX, Iv), P(MN_STOSB, Yb, AL, 0, 0, REP),
    P2(MN_STOSW, MN_STOSD, Yv, eAX, 0, 0, REP), P(MN_LODSB, AL, Xb, 0, 0, REP),
    P2(MN_LODSW, MN_LODSD, eAX, Xv, 0, 0, REP), P(MN_SCASB, AL, Yb, 0, 0, REP),
    P2(MN_SCASW, MN_SCASD, eAX, Yv, 0, 0, REP),
    // B0
    P(MN_MOV, B(0), Ib), P(MN_MOV, B(1), Ib), P(MN_MOV, B(2), Ib), P(MN_MOV, B(3), Ib),
    P(MN_MOV, B(4), Ib), P(MN_MOV, B(5), Ib), P(MN_MOV, B(6), Ib), P(MN_MOV, B(7), Ib),
    P(MN_MOV, R(0), Iv), P(MN_MOV, R(1), Iv), P(MN_MOV, R(2), Iv), P(MN_MOV, R(3), Iv),
    P(MN_MOV, R(4), Iv), P(MN_MOV, R(5), Iv), P(MN_MOV, R(6), Iv), P(MN_MOV, R(7), Iv),
    // C0
    G(1, Eb, Ib), G(1, Ev, Ib), P(MN_RET, Iw, 0, STK), P(MN_RET, 0, 0, STK),
    M(MN_LES, Gv, Mp, 0, R_LES), M(MN_LDS, Gv, Mp, 0, R_LDS), M(MN_MOV, Eb, Ib, 0, R_MOV_RM_IMM, RZ),
    M(MN_MOV, Ev, Iv, 0, R_MOV_RM_IMM, RZ),
    P(MN_ENTER, Iw, Ib, STK), P(MN_LEAVE, 0, 0, STK), P(MN_RETF, Iw, 0, STK, R_RETF), P(MN_RETF, 0, 0, STK, R_RETF),
    P(MN_INT, THREE, 0, STK, R_INT | V86), P(MN_INT, Ib, 0, STK, R_INT | V86), P(MN_INTO, 0, 0, STK, R_INTO | V86),
    P2(MN_IRET, MN_IRETD, 0, 0, STK, R_IRET | V86),
    // D0
    G(1, Eb, ONE), G(1, Ev, ONE), G(1, Eb, CL), G(1, Ev, CL), P(MN_AAM, Ib), P(MN_AAD, Ib), BAD(), P(MN_XLAT, XL),
    FPU(), FPU(), FPU(), FPU(), FPU(), FPU(), FPU(), FPU(),
    // E0
    P(MN_LOOPNE, Jb), P(MN_LOOPE, Jb), P(MN_LOOP, Jb), P2(MN_JCXZ, MN_JECXZ, Jb),
    P(MN_IN, AL, Ib, 0, R_IN | V86), P(MN_IN, eAX, Ib, 0, R_IN | V86), P(MN_OUT, Ib, AL, 0, R_OUT | V86),
    P(MN_OUT, Ib, eAX, 0, R_OUT | V86),
    P(MN_CALL, Jv, 0, STK), P(MN_JMP, Jv), P(MN_JMP, Ap, 0, 0, R_JMPF), P(MN_JMP, Jb),
    P(MN_IN, AL, DX, 0, R_IN | V86), P(MN_IN, eAX, DX, 0, R_IN | V86), P(MN_OUT, DX, AL, 0, R_OUT | V86),
    P(MN_OUT, DX, eAX, 0, R_OUT | V86),
    // F0
    PFX(MN_LOCK, EM_PFX_LOCK), P(MN_INT1), PFX(MN_REPNE, EM_PFX_REPNE), PFX(MN_REPE, EM_PFX_REP),
    P(MN_HLT, 0, 0, 0, R_HLT | V86), P(MN_CMC), G(2, Eb), G(3, Ev),
    P(MN_CLC), P(MN_STC), P(MN_CLI, 0, 0, 0, R_CLI | V86), P(MN_STI, 0, 0, 0, R_STI | V86), P(MN_CLD), P(MN_STD),
    G(4, Eb), G(5),
};

// Indexed by the byte after 0F. The low four bits of 70-7F, 0F 80-8F and 0F 90-9F choose the same
// condition, so 74, 0F 84 and 0F 94 are JE, JE and SETE; keep the three rows in one order. The
// test register moves at 24 and 26 share R_MOV_DR with the debug register moves. UD2 at 0F 0B is a
// named instruction, not a BAD entry.
EM_OPCODE_TABLE OpcodeRecord emTwoByteMap[256] = {
    // 0F 00
    G(6), G(7), M(MN_LAR, Gv, Ew, 0, R_LAR), M(MN_LSL, Gv, Ew, 0, R_LSL), BAD(), BAD(), P(MN_CLTS, 0, 0, 0, R_CLTS),
    P(MN_LOADALL, 0, 0, 0, R_LOADALL), P(MN_INVD), P(MN_WBINVD), BAD(), P(MN_UD2), BAD(), BAD(), BAD(), BAD(),
    // 0F 10
    BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
    // 0F 20
    M(MN_MOV, Rd, Cd, 0, R_MOV_CR), M(MN_MOV, Rd, Dd, 0, R_MOV_DR), M(MN_MOV, Cd, Rd, 0, R_MOV_CR),
    M(MN_MOV, Dd, Rd, 0, R_MOV_DR), M(MN_MOV, Rd, Td, 0, R_MOV_DR), BAD(), M(MN_MOV, Td, Rd, 0, R_MOV_DR), BAD(),
    BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
    // 0F 30
    BAD(), P(MN_RDTSC), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
    // 0F 40
    BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
    // 0F 50: the trap encodings
    kTrapGroup6, kTrapGroup7, kTrapLar, kTrapLsl, BAD(), BAD(), BAD(), BAD(),
    BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), kTrapService,
    // 0F 60
    BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
    // 0F 70
    BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
    // 0F 80
    P(MN_JO, Jv), P(MN_JNO, Jv), P(MN_JB, Jv), P(MN_JAE, Jv), P(MN_JE, Jv), P(MN_JNE, Jv), P(MN_JBE, Jv),
    P(MN_JA, Jv), P(MN_JS, Jv), P(MN_JNS, Jv), P(MN_JP, Jv), P(MN_JNP, Jv), P(MN_JL, Jv), P(MN_JGE, Jv),
    P(MN_JLE, Jv), P(MN_JG, Jv),
    // 0F 90
    M(MN_SETO, Eb), M(MN_SETNO, Eb), M(MN_SETB, Eb), M(MN_SETAE, Eb), M(MN_SETE, Eb), M(MN_SETNE, Eb),
    M(MN_SETBE, Eb), M(MN_SETA, Eb), M(MN_SETS, Eb), M(MN_SETNS, Eb), M(MN_SETP, Eb), M(MN_SETNP, Eb),
    M(MN_SETL, Eb), M(MN_SETGE, Eb), M(MN_SETLE, Eb), M(MN_SETG, Eb),
    // 0F A0
    P(MN_PUSH, FS, 0, STK, R_PUSH_SREG), P(MN_POP, FS, 0, STK, R_POP_SREG), P(MN_CPUID, 0, 0, 0, R_CPUID | V86),
    M(MN_BT, Ev, Gv), M(MN_SHLD, Ev, Gv, Ib), M(MN_SHLD, Ev, Gv, CL), BAD(), BAD(),
    P(MN_PUSH, GS, 0, STK, R_PUSH_SREG), P(MN_POP, GS, 0, STK, R_POP_SREG), BAD(), M(MN_BTS, Ev, Gv, 0, 0, LK),
    M(MN_SHRD, Ev, Gv, Ib), M(MN_SHRD, Ev, Gv, CL), BAD(), M(MN_IMUL, Gv, Ev),
    // 0F B0
    M(MN_CMPXCHG, Eb, Gb, 0, 0, LK), M(MN_CMPXCHG, Ev, Gv, 0, 0, LK), M(MN_LSS, Gv, Mp, 0, R_LSS),
    M(MN_BTR, Ev, Gv, 0, 0, LK), M(MN_LFS, Gv, Mp, 0, R_LFS), M(MN_LGS, Gv, Mp, 0, R_LGS), M(MN_MOVZX, Gv, Eb),
    M(MN_MOVZX, Gv, Ew),
    BAD(), BAD(), G(8, Ev, Ib), M(MN_BTC, Ev, Gv, 0, 0, LK), M(MN_BSF, Gv, Ev), M(MN_BSR, Gv, Ev),
    M(MN_MOVSX, Gv, Eb), M(MN_MOVSX, Gv, Ew),
    // 0F C0
    M(MN_XADD, Eb, Gb, 0, 0, LK), M(MN_XADD, Ev, Gv, 0, 0, LK), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
    P(MN_BSWAP, D(0)), P(MN_BSWAP, D(1)), P(MN_BSWAP, D(2)), P(MN_BSWAP, D(3)),
    P(MN_BSWAP, D(4)), P(MN_BSWAP, D(5)), P(MN_BSWAP, D(6)), P(MN_BSWAP, D(7)),
    // 0F D0
    BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
    // 0F E0
    BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
    // 0F F0
    BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(), BAD(),
};

// The first index is the group number from G, the second the ModRM reg field, bits 3-5. For 81 E9
// the map gives G(0, Ev, Iv) and (0xE9 >> 3) & 7 is 5, so the member is SUB and the instruction is
// sub ecx, imm in its 32-bit form. Groups 2 and 3 differ only in the immediate of TEST, Ib against
// Iv. Undefined reg values need their BAD() entry to hold the places of those after them, as reg 5
// does before LMSW in group 7.
EM_OPCODE_TABLE OpcodeRecord emGroups[EM_GROUPS][8] = {
    // 0: the immediate ALU instructions, 80-83
    {GM(MN_ADD, 0, 0, 0, 0, LK), GM(MN_OR, 0, 0, 0, R_OR_RM_IMM, LK), GM(MN_ADC, 0, 0, 0, 0, LK),
     GM(MN_SBB, 0, 0, 0, 0, LK), GM(MN_AND, 0, 0, 0, R_AND_RM_IMM, LK), GM(MN_SUB, 0, 0, 0, 0, LK),
     GM(MN_XOR, 0, 0, 0, 0, LK), GM(MN_CMP)},
    // 1: the shifts, C0, C1, D0-D3
    {GM(MN_ROL), GM(MN_ROR), GM(MN_RCL), GM(MN_RCR), GM(MN_SHL), GM(MN_SHR), GM(MN_SAL), GM(MN_SAR)},
    // 2: F6
    {GM(MN_TEST, 0, Ib), GM(MN_TEST, 0, Ib), GM(MN_NOT, 0, 0, 0, 0, LK), GM(MN_NEG, 0, 0, 0, 0, LK), GM(MN_MUL),
     GM(MN_IMUL), GM(MN_DIV), GM(MN_IDIV)},
    // 3: F7
    {GM(MN_TEST, 0, Iv), GM(MN_TEST, 0, Iv), GM(MN_NOT, 0, 0, 0, 0, LK), GM(MN_NEG, 0, 0, 0, 0, LK), GM(MN_MUL),
     GM(MN_IMUL), GM(MN_DIV), GM(MN_IDIV)},
    // 4: FE
    {GM(MN_INC, 0, 0, 0, 0, LK), GM(MN_DEC, 0, 0, 0, 0, LK), BAD(), BAD(), BAD(), BAD(), BAD(), BAD()},
    // 5: FF
    {GM(MN_INC, Ev, 0, 0, 0, LK), GM(MN_DEC, Ev, 0, 0, 0, LK), GM(MN_CALL, Ev, 0, STK),
     GM(MN_CALL, Mp, 0, STK, R_CALLF), GM(MN_JMP, Ev), GM(MN_JMP, Mp, 0, 0, R_JMPF), GM(MN_PUSH, Ev, 0, STK), BAD()},
    // 6: 0F 00
    {GM(MN_SLDT, Ew, 0, 0, R_SLDT), GM(MN_STR, Ew, 0, 0, R_STR), GM(MN_LLDT, Ew, 0, 0, R_LLDT),
     GM(MN_LTR, Ew, 0, 0, R_LTR), GM(MN_VERR, Ew, 0, 0, R_VERR), GM(MN_VERW, Ew, 0, 0, R_VERW), BAD(), BAD()},
    // 7: 0F 01
    {GM(MN_SGDT, Ms, 0, 0, R_SGDT), GM(MN_SIDT, Ms, 0, 0, R_SIDT), GM(MN_LGDT, Ms, 0, 0, R_LGDT),
     GM(MN_LIDT, Ms, 0, 0, R_LIDT), GM(MN_SMSW, Ew, 0, 0, R_SMSW), BAD(), GM(MN_LMSW, Ew, 0, 0, R_LMSW),
     GM(MN_INVLPG, Mn, 0, 0, R_INVLPG)},
    // 8: 0F BA
    {BAD(), BAD(), BAD(), BAD(), GM(MN_BT), GM(MN_BTS, 0, 0, 0, 0, LK), GM(MN_BTR, 0, 0, 0, 0, LK),
     GM(MN_BTC, 0, 0, 0, 0, LK)},
};

// F0 50-54 and F0 5F.
EM_OPCODE_TABLE OpcodeRecord emTrapRecords[EM_TRAP_RECORDS] = {
    kTrapGroup6, kTrapGroup7, kTrapLar, kTrapLsl, kTrapCpuid, kTrapService,
};

// Takes the byte that follows F0 and returns a pointer into the static table, which the caller
// does not own. Null means the byte is not a trap encoding, so test the result before using it.
EM_OPCODE_TABLE OpcodeRecord* emTrapRecord(uint8_t byte) {
  // The first five table entries must stay in byte order: 0x50 gives index 0 and 0x54 gives index
  // 4, CPUID.
  if (byte >= 0x50 && byte <= 0x54) return &emTrapRecords[byte - 0x50];
  // 5F lies outside the run, and 0x5f - 0x50 = 15 would index past the table. It takes the last
  // entry instead, so the service record has to stay last.
  if (byte == 0x5f) return &emTrapRecords[EM_TRAP_RECORDS - 1];
  return nullptr;
}
