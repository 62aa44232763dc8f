// The decoded-instruction record: what decoding one guest instruction yields
// for the emulation routines, the services, the dispatcher and the trace ring
// (which stores copies, so the layout is fixed). Up to three operands, the
// instruction's bytes and length, its mnemonic for the disassembler and the
// emulation routine to run, or none.
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"

// One operand.
enum OperandKind : uint8_t {
  EM_OPERAND_RAW = 0,     // a raw byte (size 1); kind 0 with size 0 is no operand
  EM_OPERAND_REGISTER = 1,
  EM_OPERAND_MEMORY = 2,
  EM_OPERAND_IMMEDIATE = 3,
  EM_OPERAND_BRANCH = 4,  // a branch target
  EM_OPERAND_FAR = 5,     // a far pointer: selector and offset
};

// Register classes (the size field of a register operand).
enum RegisterClass : uint8_t {
  EM_REG_BYTE = 1, EM_REG_WORD = 2, EM_REG_DWORD = 3, EM_REG_SEGMENT = 4,
  EM_REG_CONTROL = 5, EM_REG_DEBUG = 6, EM_REG_TEST = 7, EM_REG_FPU = 8,
};

// Size codes of memory operands, immediates, branch targets and far pointers.
enum SizeCode : uint8_t {
  EM_SIZE_NONE = 0, EM_SIZE_BYTE = 1, EM_SIZE_WORD = 2, EM_SIZE_DWORD = 3,
  EM_SIZE_QWORD = 4, EM_SIZE_TBYTE = 5,
  EM_SIZE_FAR16 = 6, EM_SIZE_FAR32 = 7,        // memory far pointers: 16:16 and 16:32
  EM_SIZE_PSEUDO = 8,                          // a descriptor-table pseudo-descriptor
  EM_SIZE_ENV14 = 9, EM_SIZE_ENV28 = 10,       // the coprocessor's environment
  EM_SIZE_STATE94 = 11, EM_SIZE_STATE108 = 12, // and its whole state
  EM_SIZE_BOUND16 = 13, EM_SIZE_BOUND32 = 14,  // the BOUND pair
  EM_SIZE_SBYTE = 15,                          // an immediate byte, sign-extended
};

constexpr uint8_t EM_NO_REGISTER = 8;  // no base or index register
constexpr uint8_t EM_SEGMENT_PREFIXED = 0x08;

struct Operand {
  uint8_t kind;
  uint8_t size;      // register class, or size code
  uint8_t reg;       // register number; for the stack operand (a far pointer) 4, ESP
  uint8_t reserved;
  uint32_t value;    // immediate, displacement or target; a far pointer's offset
  uint8_t segbase;   // bits 0-2 segment, bit 3 a prefix gave it, bits 4-7 base register (8 none)
  uint8_t index;     // bits 0-3 index register (8 none), bits 4-5 scale, bits 6-7 ModRM mod
  uint16_t selector; // far pointers
};
static_assert(sizeof(Operand) == 12, "operand of 12 bytes");

inline bool emOperandPresent(const Operand& o) { return o.kind != EM_OPERAND_RAW || o.size != 0; }
inline uint8_t emOperandSegment(const Operand& o) { return o.segbase & 7; }
inline uint8_t emOperandBase(const Operand& o) { return o.segbase >> 4; }
inline uint8_t emOperandIndex(const Operand& o) { return o.index & 0x0f; }
inline uint8_t emOperandScale(const Operand& o) { return (o.index >> 4) & 3; }
inline uint8_t emOperandMod(const Operand& o) { return o.index >> 6; }

// Mode flags.
constexpr uint8_t EM_MODE_MODRM = 0x01, EM_MODE_MEMORY = 0x02, EM_MODE_PROTECTED = 0x04;
constexpr uint8_t EM_MODE_FPU_WAIT = 0x10, EM_MODE_FPU_FORM = 0x20;
// Set by the HLT routine on the instruction a HLT HLT pair announces: its
// patch check passes, and a POPF there changes IF and IOPL without a NEED
// PATCH line.
constexpr uint8_t EM_MODE_ANNOUNCED = 0x40;
// Prefix state: the segment override in bits 0-2 (8, none, in bits 0-3), then the rest.
constexpr uint8_t EM_PREFIX_NO_SEGMENT = 0x08, EM_PREFIX_SEGMENT = 0x0f;
constexpr uint8_t EM_PREFIX_LOCK = 0x10, EM_PREFIX_REPNE = 0x20, EM_PREFIX_REP = 0x40, EM_PREFIX_WAIT = 0x80;
constexpr uint32_t EM_MAX_INSTRUCTION = 15;

struct DecodedInstruction;
// An emulation routine: runs the instruction on the emulator's state; 0, or
// -1 for a refused sub-function (the service trap's).
using EmRoutine = int (*)(DecodedInstruction*);

struct DecodedInstruction {
  EmRoutine routine;
  SegmentCache cs;          // the code segment's cache
  uint32_t eip;             // fetch position; after decoding, the end of the instruction
  uint32_t start;           // offset of the first byte
  const char* mnemonic;     // for the operand size
  const char* prefix;       // "lock", "repne", "repe" or null
  uint32_t write_address;   // linear address of the last memory write through operand access
  Operand operands[3];
  uint8_t mode;
  uint8_t cls;              // the record's class
  uint8_t address_size;     // 16 or 32
  uint8_t operand_size;     // 16 or 32
  uint8_t count;            // bytes fetched so far
  uint8_t write_size;       // size of the last memory write
  uint8_t modrm;
  uint8_t bytes[EM_MAX_INSTRUCTION];
  uint8_t prefixes;
  uint8_t reserved;
  uint32_t* executions;     // the record's execution count (trace build), else null
};
static_assert(sizeof(DecodedInstruction) == 104, "decoded-instruction record of 104 bytes");
