/*
 * Turns the bytes at CS:EIP into a DecodedInstruction: prefixes first, then the opcode's record
 * from the one-byte, two-byte, trap or group table, then the operands and the routine that
 * emulates it. Fetched bytes come through one function that reads guest memory, or the buffer
 * emDecodeBytes places in the shared source, and that keeps the count and EIP in step. A failed
 * fetch raises a guest exception instead of returning an error, so a caller needs a recovery point
 * armed.
 */
#include "decoder.h"

#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "memory/segment_access.h"
#include "mnemonics.h"
#include "opcode_record.h"
#include "routine_table.h"
#include "runtime/strings.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t kGeneralProtection = 13;
constexpr uint8_t kWait = 0x9b, kFpuFirst = 0xd8, kFpuLast = 0xdf, kMovSregRegister = 1;

// Bytes given in place of guest memory (emDecodeBytes), or null.
struct ByteSource {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t start;  // the EIP the first byte stands at
};
// Null bytes select guest memory, so this must be empty again before the next ordinary decode.
ByteSource source;

void fetch(DecodedInstruction* in, uint32_t size, void* out) {
  // Checked before reading: with 14 bytes fetched, a word would make 16 and raises general
  // protection.
  if (in->count + size > EM_MAX_INSTRUCTION) emRaiseException(kGeneralProtection, 0);
  if (source.bytes) {
    const uint32_t at = in->eip - source.start;
    // The sum is taken in 64 bits because an offset near 0xffffffff would otherwise wrap to a
    // small number and pass.
    if (uint64_t(at) + size > source.length) emRaiseException(kGeneralProtection, 0);
    emrt::memcpy(out, source.bytes + at, size);
  } else {
    emSegmentFetch(in->cs, in->eip, size, out);
  }
  // Recorded after the read succeeded, so after a fault count and EIP still describe the bytes
  // really fetched.
  emrt::memcpy(in->bytes + in->count, out, size);
  in->count = uint8_t(in->count + size);
  in->eip += size;
}

const OpcodeRecord& record_of(uint8_t byte) { return emOneByteMap[byte]; }
bool is_prefix(uint8_t byte) {
  return record_of(byte).cls == EM_CLASS_PREFIX || record_of(byte).cls == EM_CLASS_SEGMENT;
}

// The prefixes before the opcode; the opcode byte.
uint8_t read_prefixes(DecodedInstruction* in) {
  uint8_t b = emFetchByte(in);
  // WAIT joins the instruction behind it if that is a coprocessor opcode, even across prefixes: 9b
  // dd 7d fc continues with dd and the WAIT flag set. Otherwise 9b is kept as the byte to decode
  // and nothing behind it is consumed.
  if (b == kWait) {
    uint32_t d = 0;
    while (d < EM_MAX_INSTRUCTION && is_prefix(emPeekByte(in, d))) ++d;
    const uint8_t next = emPeekByte(in, d);
    if (next >= kFpuFirst && next <= kFpuLast) {
      in->prefixes |= EM_PREFIX_WAIT;
      b = emFetchByte(in);
    }
  }
  // Bounded by the length check: a sixteenth byte raises general protection.
  while (is_prefix(b)) {
    const OpcodeRecord& p = record_of(b);
    if (p.cls == EM_CLASS_SEGMENT) {
      // A later segment prefix replaces an earlier one, and also the initial value 8 that stands
      // for none.
      in->prefixes = uint8_t((in->prefixes & ~EM_PREFIX_SEGMENT) | p.flags);
    } else {
      switch (p.flags) {
        // 16 ^ 32 is 48, and XOR with 48 turns 32 into 16 and 16 into 32.
        case EM_PFX_OPSIZE: in->operand_size ^= 16 ^ 32; break;
        case EM_PFX_ADSIZE: in->address_size ^= 16 ^ 32; break;
        case EM_PFX_LOCK: in->prefixes |= EM_PREFIX_LOCK; break;
        // REP and REPNE exclude each other; the one that comes last counts.
        case EM_PFX_REPNE: in->prefixes = uint8_t((in->prefixes | EM_PREFIX_REPNE) & ~EM_PREFIX_REP); break;
        case EM_PFX_REP: in->prefixes = uint8_t((in->prefixes | EM_PREFIX_REP) & ~EM_PREFIX_REPNE); break;
      }
    }
    b = emFetchByte(in);
  }
  return b;
}

// Keyed by the waiting mnemonic for both forms, so FSTSW and FNSTSW share one routine.
EmRoutine fpu_routine(uint8_t wait_mnemonic) {
  switch (wait_mnemonic) {
    case FMN_FSTSW: return emFpuRoutines[FR_FSTSW];
    case FMN_FSTENV: return emFpuRoutines[FR_FSTENV];
    case FMN_FSAVE: return emFpuRoutines[FR_FSAVE];
    case FMN_FCLEX: return emFpuRoutines[FR_FCLEX];
    case FMN_FINIT: return emFpuRoutines[FR_FINIT];
    default: return nullptr;
  }
}

// A segment-register operand that names no segment register (reg 6 or 7), or
// a load of CS: the instruction is invalid and gets no routine.
bool names_bad_segment(const DecodedInstruction* in, uint8_t slot) {
  for (const Operand& o : in->operands)
    if (o.kind == EM_OPERAND_REGISTER && o.size == EM_REG_SEGMENT && o.reg >= EM_SEGMENT_REGISTERS) return true;
  // Reads the decoded operands, so they must be in place before a routine is chosen.
  return slot == R_MOV_SREG_RM && in->operands[0].reg == kMovSregRegister;
}

EmRoutine choose_routine(const DecodedInstruction* in, uint8_t routine) {
  const uint8_t slot = routine & EM_ROUTINE_SLOT;
  if (slot == R_NONE || names_bad_segment(in, slot)) return nullptr;
  // In a V86 task a routine is given only to records that carry the V86 flag.
  if (emInV86Task() && !(routine & EM_ROUTINE_V86)) return nullptr;
  // Far transfers of real-mode code run natively.
  if (emInRealMode() && (slot == R_CALLF || slot == R_JMPF || slot == R_RETF)) return nullptr;
  return emRoutineTable[slot];
}

void decode_fpu(DecodedInstruction* in, uint8_t opcode, const OpcodeRecord& base) {
  in->modrm = emFetchByte(in);
  in->mode |= EM_MODE_MODRM;
  const uint8_t esc = uint8_t(opcode - kFpuFirst);
  // Mod 3 selects a register form by the low six bits, otherwise reg selects a memory form: df e0
  // uses forms[0x20] of escape 7, and d9 35 uses entry 6 of escape 1.
  const FpuRecord& f = (in->modrm >> 6) == 3 ? emFpuRegister[esc].forms[in->modrm & 0x3f]
                                              : emFpuMemory[esc][(in->modrm >> 3) & 7];
  // Set by an explicit WAIT or by a record that waits on its own; fpNotAvail reads it to decide
  // whether a pending error is reported.
  if ((in->prefixes & EM_PREFIX_WAIT) || (f.flags & EM_FPU_WAITS)) in->mode |= EM_MODE_FPU_WAIT;
  if (f.flags & EM_FPU_FORM) in->mode |= EM_MODE_FPU_FORM;
  const uint8_t mn = (in->prefixes & EM_PREFIX_WAIT) ? f.wait : f.nowait;
  in->mnemonic = emMnemonics[EM_FPU_MNEMONIC_BASE + mn];
  in->cls = base.cls;
  for (int i = 0; i < 2; ++i)
    if (f.operands[i]) emDecodeOperand(in, &in->operands[i], f.operands[i]);
  in->prefixes &= uint8_t(~(EM_PREFIX_LOCK | EM_PREFIX_REP | EM_PREFIX_REPNE));
  in->routine = emInV86Task() ? nullptr : fpu_routine(f.wait);
}

// A form the processor refuses with invalid opcode: a memory-only operand
// given a register, or a reg field the record does not define.
bool refused_form(const DecodedInstruction* in, const OpcodeRecord& r) {
  if ((r.flags & EM_REG_ZERO) && ((in->modrm >> 3) & 7) != 0) return true;
  // The remaining test concerns register forms, which mod 3 marks.
  if ((in->modrm >> 6) != 3) return false;
  for (uint8_t type : r.operands)
    if (emMemoryOnly(type)) return true;
  return false;
}

// Decoded for its length only: no mnemonic, operands or routine.
void make_invalid(DecodedInstruction* in) {
  // The fetched bytes, count and EIP are left alone, so the instruction's length stays known.
  in->cls = EM_CLASS_INVALID;
  in->mnemonic = emMnemonics[MN_UNKNOWN];
  emrt::memset(in->operands, 0, sizeof in->operands);
  in->mode &= uint8_t(~EM_MODE_MEMORY);
  in->prefixes &= uint8_t(~(EM_PREFIX_LOCK | EM_PREFIX_REP | EM_PREFIX_REPNE));
  in->prefix = nullptr;
  in->routine = nullptr;
}

void decode(DecodedInstruction* in) {
  const uint8_t size = emBig(in->cs) ? 32 : 16;
  // CS and EIP are the inputs; they are saved across the memset, which clears whatever the
  // caller's record held.
  const SegmentCache cs = in->cs;
  const uint32_t eip = in->eip;
  emrt::memset(in, 0, sizeof *in);
  in->cs = cs;
  in->eip = in->start = eip;
  in->address_size = in->operand_size = size;
  // Zero would name segment register 0 as an override.
  in->prefixes = EM_PREFIX_NO_SEGMENT;
  if (emInProtectedMode()) in->mode |= EM_MODE_PROTECTED;

  const uint8_t opcode = read_prefixes(in);
  EM_OPCODE_TABLE OpcodeRecord* rec = &emOneByteMap[opcode];
  if (rec->cls == EM_CLASS_ESCAPE) rec = &emTwoByteMap[emFetchByte(in)];
  if (in->prefixes & EM_PREFIX_LOCK) {
    // LOCK before certain opcodes is an encoding of the emulator's own, as in f0 5f 16; the prefix
    // then belongs to the opcode and is dropped.
    if (EM_OPCODE_TABLE OpcodeRecord* trap = emTrapRecord(opcode)) {
      rec = trap;
      in->prefixes &= uint8_t(~EM_PREFIX_LOCK);
    }
  }
#if EM_TRACE
  in->executions = &rec->count;
#endif
  if (rec->cls == EM_CLASS_FPU) {
    decode_fpu(in, opcode, *rec);
    return;
  }
  // A copy, because a group merges operand types into it and the table must stay unchanged.
  OpcodeRecord r = *rec;
  if (r.cls == EM_CLASS_MODRM || r.cls == EM_CLASS_GROUP) {
    in->modrm = emFetchByte(in);
    in->mode |= EM_MODE_MODRM;
  }
  if (r.cls == EM_CLASS_GROUP) {
    // The outer record's flags hold the group number and reg picks the member: in 81 64 24 04 the
    // ModRM byte 64 has reg 4, which is AND.
    EM_OPCODE_TABLE OpcodeRecord& member = emGroups[rec->flags][(in->modrm >> 3) & 7];
    r = member;
    // Operand types may stand in the outer record or in the member; OR with a zero entry keeps the
    // other's type.
    for (int i = 0; i < 3; ++i) r.operands[i] |= rec->operands[i];
#if EM_TRACE
    in->executions = &member.count;
#endif
  }
  in->cls = r.cls;
  in->mnemonic = emMnemonics[in->operand_size == 32 ? r.mnemonic32 : r.mnemonic16];
  for (int i = 0; i < 3; ++i)
    if (r.operands[i]) emDecodeOperand(in, &in->operands[i], r.operands[i]);

  if (!(r.flags & EM_KEEP_REP)) in->prefixes &= uint8_t(~(EM_PREFIX_REP | EM_PREFIX_REPNE));
  // LOCK stays only where the record allows it and the operand is in memory, so the operands have
  // to be decoded first.
  if (!(r.flags & EM_KEEP_LOCK) || !(in->mode & EM_MODE_MEMORY)) in->prefixes &= uint8_t(~EM_PREFIX_LOCK);
  in->prefix = (in->prefixes & EM_PREFIX_LOCK)    ? emMnemonics[MN_LOCK]
               : (in->prefixes & EM_PREFIX_REPNE) ? emMnemonics[MN_REPNE]
               : (in->prefixes & EM_PREFIX_REP)   ? emMnemonics[MN_REPE]
                                                  : nullptr;
  in->routine = choose_routine(in, r.routine);
  // Tested last, when displacement and immediate have been fetched and the length is complete.
  if ((in->mode & EM_MODE_MODRM) && refused_form(in, r)) make_invalid(in);
}

void decode_thunk(void* insn) { decode(static_cast<DecodedInstruction*>(insn)); }

}  // namespace

uint8_t emFetchByte(DecodedInstruction* in) {
  uint8_t v;
  fetch(in, 1, &v);
  return v;
}

int8_t emFetchSignedByte(DecodedInstruction* in) { return int8_t(emFetchByte(in)); }

uint16_t emFetchWord(DecodedInstruction* in) {
  uint8_t v[2];
  fetch(in, 2, v);
  return uint16_t(v[0] | v[1] << 8);
}

uint32_t emFetchDword(DecodedInstruction* in) {
  uint8_t v[4];
  fetch(in, 4, v);
  return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
}

// Looks ahead without moving EIP or count. Beyond the segment or buffer, or when the read faults,
// it gives 0, which is no coprocessor opcode, so a WAIT there stands alone.
uint8_t emPeekByte(const DecodedInstruction* in, uint32_t distance) {
  const uint32_t at = in->eip + distance;
  if (source.bytes) {
    const uint32_t i = at - source.start;
    return i < source.length ? source.bytes[i] : 0;
  }
  if (!emInSegment(in->cs, at, 1)) return 0;
  struct Peek {
    const SegmentCache* cs;
    uint32_t at;
    uint8_t value;
  } peek{&in->cs, at, 0};
  // The probe catches a fault on a byte the instruction may not even contain.
  emProbe([](void* p) {
    Peek* k = static_cast<Peek*>(p);
    emSegmentFetch(*k->cs, k->at, 1, &k->value);
  }, &peek);
  return peek.value;
}

void emFetchInstruction(DecodedInstruction* in) { decode(in); }

void emDecodeBytes(DecodedInstruction* in, const uint8_t* bytes, uint32_t length) {
  // The caller sets CS and EIP beforehand; the first byte of the buffer counts as standing at that
  // EIP.
  source = ByteSource{bytes, length, in->eip};
  uint32_t vector = 0;
  // The probe holds back an exception until source is cleared; it is then raised again with the
  // same vector and error code 0.
  const bool decoded = emProbe(decode_thunk, in, &vector);
  source = ByteSource{};
  if (!decoded) emRaiseException(vector, 0);
}
