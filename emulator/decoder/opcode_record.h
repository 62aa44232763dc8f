// The decoder's tables: one record per opcode (the one-byte map, the 0F map,
// the nine ModRM groups and the six trap-encoding records) and one 5-byte
// record per coprocessor form. The maps follow the 386/486 opcode maps; only
// the records that name an emulation routine change what the emulator does,
// the others serve the disassembler. Records are 8 bytes; the trace build
// adds each record's execution count (12 bytes) for the instruction
// statistics, so its tables are written at run time.
#pragma once

#include <stdint.h>

#include "runtime/build_kind.h"

enum OpcodeClass : uint8_t {
  EM_CLASS_INVALID = 0,  // not decodable
  EM_CLASS_PLAIN = 1,
  EM_CLASS_MODRM = 2,
  EM_CLASS_ESCAPE = 3,   // 0F: the two-byte map
  EM_CLASS_PREFIX = 4,   // flags: the prefix kind
  EM_CLASS_SEGMENT = 5,  // flags: the segment number
  EM_CLASS_GROUP = 6,    // flags: the group number; group members carry it too
  EM_CLASS_FPU = 7,      // D8-DF
};

// Prefix kinds (class 4).
enum : uint8_t { EM_PFX_OPSIZE = 0x80, EM_PFX_ADSIZE = 0x81, EM_PFX_LOCK = 0x82, EM_PFX_REPNE = 0x83, EM_PFX_REP = 0x84 };
// Flags of the other classes; EM_REG_ZERO: only ModRM reg 0 is the
// instruction (C6, C7, 8F), the other values are undefined.
constexpr uint8_t EM_KEEP_REP = 0x40, EM_KEEP_LOCK = 0x20, EM_REG_ZERO = 0x10;
// Routine byte: the slot in bits 0-6; bit 7 lets it run in a virtual-8086 task.
constexpr uint8_t EM_ROUTINE_SLOT = 0x7f, EM_ROUTINE_V86 = 0x80;

// Operand types (record bytes 3-5).
enum OperandType : uint8_t {
  OT_NONE = 0,
  OT_EB = 1, OT_EV = 2, OT_EW = 3,  // the ModRM r/m operand: byte, by operand size, word
  OT_RD = 4,                        // the r/m field as a doubleword register, whatever mod says
  OT_M = 5,                         // memory of no size
  OT_MP = 6,                        // a far pointer in memory (16:16 or 16:32 by operand size)
  OT_MS = 7,                        // a pseudo-descriptor
  OT_MD = 8, OT_MQ = 9, OT_MT = 10, OT_MW = 11,  // doubleword, quadword, ten bytes, word
  OT_MENV = 12, OT_MSTATE = 13,     // the coprocessor's environment and state (by operand size)
  OT_MA = 14,                       // the BOUND pair (by operand size)
  OT_GB = 15, OT_GV = 16, OT_GW = 17, OT_SW = 18,  // the ModRM reg field
  OT_OB = 19, OT_OV = 20,           // a memory offset after the opcode
  OT_XB = 21, OT_XV = 22,           // the string source DS:(E)SI
  OT_YB = 23, OT_YV = 24,           // the string destination ES:(E)DI
  OT_XLAT = 25,                     // DS:[(E)BX + AL]
  OT_ONE = 26, OT_THREE = 27,       // the constants 1 and 3
  OT_IB = 28, OT_IBS = 29,          // imm8, imm8 sign-extended
  OT_IV = 30, OT_IW = 31,           // imm16 or imm32 by operand size, imm16
  OT_RAW = 32,                      // a raw byte
  OT_JB = 33, OT_JV = 34,           // relative targets: 8-bit, 16 or 32 by operand size
  OT_AP = 35,                       // an immediate far pointer
  OT_STACK = 36,                    // SS:(E)SP as a far pointer
  OT_ZERO_D = 37,                   // an implied doubleword 0
  OT_PEEK = 38,                     // the byte at CS:EIP, read in place
  OT_ZERO_W = 39,                   // an implied word 0
  OT_CD = 40, OT_DD = 48, OT_TD = 56,  // the ModRM reg field as control, debug, test register
  OT_FIXED = 128,                   // 128 and above: a fixed register
};
// The types that name memory only: with a register (ModRM mod 3) the
// processor refuses the instruction.
constexpr bool emMemoryOnly(uint8_t type) { return type >= OT_M && type <= OT_MA; }
// Fixed registers: bits 3-6 the class (0 by operand size, then the register
// classes), bits 0-2 the number: eAX 128, AL 136, DX 146, ES..GS 160-165, ST(i) 192.
constexpr uint8_t emFixedRegister(uint8_t cls, uint8_t number) { return uint8_t(OT_FIXED | cls << 3 | number); }

struct OpcodeRecord {
  uint8_t mnemonic16, mnemonic32;
  uint8_t cls;
  uint8_t operands[3];
  uint8_t routine;
  uint8_t flags;
#if EM_TRACE
  uint32_t count;
#endif
};
static_assert(sizeof(OpcodeRecord) == (kTraceBuild ? 12 : 8), "opcode records of 8 bytes, 12 with the count");

// A coprocessor form; mnemonics relative to EM_FPU_MNEMONIC_BASE.
struct FpuRecord {
  uint8_t nowait, wait;
  uint8_t operands[2];
  uint8_t flags;
};
static_assert(sizeof(FpuRecord) == 5, "coprocessor records of 5 bytes");
constexpr uint8_t EM_FPU_WAITS = 0x01, EM_FPU_FORM = 0x02;

constexpr int EM_GROUPS = 9;
constexpr int EM_TRAP_RECORDS = 6;

// The tables are written only in the trace build (the counts).
#if EM_TRACE
#define EM_OPCODE_TABLE
#else
#define EM_OPCODE_TABLE const
#endif
extern EM_OPCODE_TABLE OpcodeRecord emOneByteMap[256];
extern EM_OPCODE_TABLE OpcodeRecord emTwoByteMap[256];
extern EM_OPCODE_TABLE OpcodeRecord emGroups[EM_GROUPS][8];
extern EM_OPCODE_TABLE OpcodeRecord emTrapRecords[EM_TRAP_RECORDS];
extern const FpuRecord emFpuMemory[8][8];    // escape D8-DF, ModRM reg
struct FpuEscapeForms {
  FpuRecord forms[64];  // by ModRM bits 0-5
};
extern const FpuEscapeForms emFpuRegister[8];  // escape D8-DF

// The trap-encoding record a LOCK prefix selects for byte, or null.
EM_OPCODE_TABLE OpcodeRecord* emTrapRecord(uint8_t byte);
