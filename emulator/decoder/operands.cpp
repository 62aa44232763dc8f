// emDecodeOperand: one switch over the operand types of the records.
#include "decoder.h"
#include "descriptors/segment_registers.h"
#include "opcode_record.h"
#include "runtime/emlog.h"
#include "startup/entry_frame.h"

namespace {

enum : uint8_t { kEBX = 3, kESP = 4, kEBP = 5, kESI = 6, kEDI = 7 };
// Both tables are read with the same r/m value: 2 gives EBP here and ESI in kIndex16, the form
// [BP+SI]. Entry 6 serves mod 1 and 2, since mod 0 makes it a bare offset.
constexpr uint8_t kBase16[8] = {kEBX, kEBX, kEBP, kEBP, kESI, kEDI, kEBP, kEBX};
constexpr uint8_t kIndex16[8] = {kESI, kEDI, kESI, kEDI, EM_NO_REGISTER, EM_NO_REGISTER, EM_NO_REGISTER,
                                 EM_NO_REGISTER};

bool o32(const DecodedInstruction* in) { return in->operand_size == 32; }
bool a32(const DecodedInstruction* in) { return in->address_size == 32; }
uint8_t by_operand_size(const DecodedInstruction* in, uint8_t small, uint8_t big) { return o32(in) ? big : small; }

void set_register(Operand* op, uint8_t cls, uint8_t number) {
  op->kind = EM_OPERAND_REGISTER;
  op->size = cls;
  op->reg = number;
}

void set_immediate(Operand* op, uint8_t size, uint32_t value) {
  op->kind = EM_OPERAND_IMMEDIATE;
  op->size = size;
  op->value = value;
}

// A memory operand: the prefix's segment when one was given, else the default.
void set_memory(DecodedInstruction* in, Operand* op, uint8_t size, uint8_t segment, uint8_t base, uint8_t index,
                uint8_t scale, uint8_t mod, uint32_t value, bool overridable = true) {
  const uint8_t prefixed = in->prefixes & EM_PREFIX_SEGMENT;
  uint8_t seg = segment;
  // The flag tells a segment chosen by a prefix from the same segment taken by default. The string
  // destination is passed as not overridable, because the processor takes it from ES whatever the
  // prefix says.
  if (overridable && prefixed != EM_PREFIX_NO_SEGMENT) seg = uint8_t(prefixed | EM_SEGMENT_PREFIXED);
  op->kind = EM_OPERAND_MEMORY;
  op->size = size;
  op->segbase = uint8_t(seg | base << 4);
  // Index in bits 0-3, scale in bits 4-5, mod in bits 6-7: [EBX+ESI*4] with an 8-bit displacement
  // packs index 6, scale 2 and mod 1 into 0x66.
  op->index = uint8_t(index | scale << 4 | mod << 6);
  op->value = value;
  in->mode |= EM_MODE_MEMORY;
}

// The ModRM r/m operand: a register of cls when mod is 3, else memory of size.
void decode_rm(DecodedInstruction* in, Operand* op, uint8_t size, uint8_t cls) {
  const uint8_t mod = in->modrm >> 6, rm = in->modrm & 7;
  // No address bytes follow a register form, so nothing is fetched here. The memory-only types
  // come through this path too and get a register operand; refusing it is not done in this
  // function.
  if (mod == 3) {
    set_register(op, cls, rm);
    return;
  }
  uint8_t base, index = EM_NO_REGISTER, scale = 0;
  uint32_t disp = 0;
  if (!a32(in)) {
    // The bytes 8C 3E 34 12 have mod 0 and r/m 6: the operand is the bare offset 0x1234 with DS as
    // its default segment.
    if (mod == 0 && rm == 6) {
      base = EM_NO_REGISTER;
      disp = emFetchWord(in);
    } else {
      base = kBase16[rm];
      index = kIndex16[rm];
      // The displacement is kept sign-extended to 32 bits; 0xff becomes 0xffffffff, and adding it
      // to BX = 0x10 gives 0x0f once the address is wrapped to 16 bits.
      if (mod == 1) disp = uint32_t(int32_t(emFetchSignedByte(in)));
      else if (mod == 2) disp = emFetchWord(in);
    }
  } else {
    base = rm;
    if (rm == 4) {
      // The SIB byte comes before the displacement, so it must be fetched first. ModRM 0x84 with
      // SIB 0x24 has mod 2, scale 0, no index and base 4: [ESP + disp32].
      const uint8_t sib = emFetchByte(in);
      scale = sib >> 6;
      const uint8_t i = (sib >> 3) & 7;
      // Index value 4 means no index; ESP cannot be scaled.
      index = i == kESP ? EM_NO_REGISTER : i;
      base = sib & 7;
      // Base 5 stands for EBP with mod 1 or 2, but with mod 0 it means a 32-bit displacement
      // without a base, still combined with the index.
      if (base == kEBP && mod == 0) {
        base = EM_NO_REGISTER;
        disp = emFetchDword(in);
      }
    } else if (rm == kEBP && mod == 0) {
      base = EM_NO_REGISTER;
      disp = emFetchDword(in);
    }
    // The mod 0 forms have already taken their displacement above and match neither test, so it is
    // fetched once.
    if (mod == 1) disp = uint32_t(int32_t(emFetchSignedByte(in)));
    else if (mod == 2) disp = emFetchDword(in);
  }
  // The default follows the base alone, after the no-base forms have cleared it: [EBP+4] uses SS,
  // while [EBX+EBP] uses DS.
  const uint8_t segment = base == kEBP || base == kESP ? EM_SS : EM_DS;
  set_memory(in, op, size, segment, base, index, scale, mod, disp);
}

uint32_t relative_target(const DecodedInstruction* in, int32_t rel) {
  // in->eip has to stand past the displacement already, which holds because the callers fetch it
  // first. With EIP 2 and a displacement of -4 the sum is 0xfffffffe, cut to 0xfffe for 16-bit
  // operands.
  const uint32_t target = in->eip + uint32_t(rel);
  return o32(in) ? target : target & 0xffff;
}

void set_branch(DecodedInstruction* in, Operand* op, int32_t rel) {
  op->kind = EM_OPERAND_BRANCH;
  op->size = a32(in) ? EM_SIZE_DWORD : EM_SIZE_WORD;
  op->value = relative_target(in, rel);
}

// A fixed register: bits 3-6 the class (0: by operand size), bits 0-2 the number.
bool decode_fixed(const DecodedInstruction* in, Operand* op, uint8_t type) {
  // Type 146 (0x92) gives class 2 and number 2, which is DX; type 128 gives class 0 and number 0,
  // so AX or EAX by operand size.
  uint8_t cls = (type >> 3) & 0x0f;
  if (cls == 0) cls = by_operand_size(in, EM_REG_WORD, EM_REG_DWORD);
  if (cls > EM_REG_FPU) return false;
  set_register(op, cls, type & 7);
  return true;
}

}  // namespace

// Fills op from type, fetching whatever bytes the type needs, so operands must be decoded in the
// order of their bytes: a ModRM displacement before the immediate behind it. The prefixes, both
// sizes and the ModRM byte must be in the record beforehand. OT_NONE has no case and would be
// logged, so callers skip empty operands.
void emDecodeOperand(DecodedInstruction* in, Operand* op, uint8_t type) {
  *op = Operand{};
  const uint8_t reg = (in->modrm >> 3) & 7;
  const uint8_t word_or_dword = by_operand_size(in, EM_SIZE_WORD, EM_SIZE_DWORD);
  const uint8_t register_by_size = by_operand_size(in, EM_REG_WORD, EM_REG_DWORD);
  switch (type) {
    case OT_EB: decode_rm(in, op, EM_SIZE_BYTE, EM_REG_BYTE); break;
    case OT_EV: decode_rm(in, op, word_or_dword, register_by_size); break;
    case OT_EW: decode_rm(in, op, EM_SIZE_WORD, EM_REG_WORD); break;
    case OT_RD: set_register(op, EM_REG_DWORD, in->modrm & 7); break;
    case OT_M: decode_rm(in, op, EM_SIZE_NONE, register_by_size); break;
    case OT_MP: decode_rm(in, op, by_operand_size(in, EM_SIZE_FAR16, EM_SIZE_FAR32), register_by_size); break;
    case OT_MS: decode_rm(in, op, EM_SIZE_PSEUDO, register_by_size); break;
    case OT_MD: decode_rm(in, op, EM_SIZE_DWORD, register_by_size); break;
    case OT_MQ: decode_rm(in, op, EM_SIZE_QWORD, register_by_size); break;
    case OT_MT: decode_rm(in, op, EM_SIZE_TBYTE, register_by_size); break;
    case OT_MW: decode_rm(in, op, EM_SIZE_WORD, EM_REG_WORD); break;
    case OT_MENV: decode_rm(in, op, by_operand_size(in, EM_SIZE_ENV14, EM_SIZE_ENV28), register_by_size); break;
    case OT_MSTATE:
      decode_rm(in, op, by_operand_size(in, EM_SIZE_STATE94, EM_SIZE_STATE108), register_by_size);
      break;
    case OT_MA: decode_rm(in, op, by_operand_size(in, EM_SIZE_BOUND16, EM_SIZE_BOUND32), register_by_size); break;
    case OT_GB: set_register(op, EM_REG_BYTE, reg); break;
    case OT_GV: set_register(op, register_by_size, reg); break;
    case OT_GW: set_register(op, EM_REG_WORD, reg); break;
    case OT_SW: set_register(op, EM_REG_SEGMENT, reg); break;
    case OT_OB:
    case OT_OV: {
      // The address size sets the width of the offset; the operand size affects the width of the
      // data alone.
      const uint32_t offset = a32(in) ? emFetchDword(in) : emFetchWord(in);
      set_memory(in, op, type == OT_OB ? uint8_t(EM_SIZE_BYTE) : word_or_dword, EM_DS, EM_NO_REGISTER, EM_NO_REGISTER, 0, 0,
                 offset);
      break;
    }
    case OT_XB: set_memory(in, op, EM_SIZE_BYTE, EM_DS, kESI, EM_NO_REGISTER, 0, 0, 0); break;
    case OT_XV: set_memory(in, op, word_or_dword, EM_DS, kESI, EM_NO_REGISTER, 0, 0, 0); break;
    case OT_YB: set_memory(in, op, EM_SIZE_BYTE, EM_ES, kEDI, EM_NO_REGISTER, 0, 0, 0, false); break;
    case OT_YV: set_memory(in, op, word_or_dword, EM_ES, kEDI, EM_NO_REGISTER, 0, 0, 0, false); break;
    case OT_XLAT:  // the table at (E)BX, indexed by AL as it is now
      // AL goes into the displacement at decode time, so a later change of AL does not move this
      // operand, while (E)BX is still read when the address is computed.
      set_memory(in, op, EM_SIZE_BYTE, EM_DS, kEBX, EM_NO_REGISTER, 0, 0, emFixedFrame().eax & 0xff);
      break;
    case OT_ONE: set_immediate(op, EM_SIZE_BYTE, 1); break;
    case OT_THREE: set_immediate(op, EM_SIZE_BYTE, 3); break;
    case OT_IB: set_immediate(op, EM_SIZE_BYTE, emFetchByte(in)); break;
    case OT_IBS: set_immediate(op, EM_SIZE_SBYTE, uint32_t(int32_t(emFetchSignedByte(in)))); break;
    case OT_IV: set_immediate(op, word_or_dword, o32(in) ? emFetchDword(in) : emFetchWord(in)); break;
    case OT_IW: set_immediate(op, EM_SIZE_WORD, emFetchWord(in)); break;
    case OT_RAW:
      op->kind = EM_OPERAND_RAW;
      op->size = EM_SIZE_BYTE;
      op->value = emFetchByte(in);
      break;
    case OT_JB: set_branch(in, op, emFetchSignedByte(in)); break;
    // The 16-bit value passes through int16_t to keep its sign: 0xfffe becomes -2, not 65534.
    case OT_JV: set_branch(in, op, o32(in) ? int32_t(emFetchDword(in)) : int16_t(emFetchWord(in))); break;
    case OT_AP:
      op->kind = EM_OPERAND_FAR;
      op->size = word_or_dword;
      // The offset precedes the selector in the encoding: 9A 00 10 08 00 with 16-bit operands is
      // 0008:1000.
      op->value = o32(in) ? emFetchDword(in) : emFetchWord(in);
      op->selector = emFetchWord(in);
      break;
    case OT_STACK:
      op->kind = EM_OPERAND_FAR;
      op->size = emBig(emSegs[EM_SS]) ? EM_SIZE_DWORD : EM_SIZE_WORD;
      op->reg = kESP;
      op->selector = emSegs[EM_SS].selector;
      op->value = emFixedFrame().kernel.esp;
      break;
    case OT_ZERO_D: set_immediate(op, EM_SIZE_DWORD, 0); break;
    // Peeking leaves EIP and the instruction's length alone, unlike the fetches of the other
    // immediates.
    case OT_PEEK: set_immediate(op, EM_SIZE_BYTE, emPeekByte(in, 0)); break;
    case OT_ZERO_W: set_immediate(op, EM_SIZE_WORD, 0); break;
    case OT_CD: set_register(op, EM_REG_CONTROL, reg); break;
    case OT_DD: set_register(op, EM_REG_DEBUG, reg); break;
    case OT_TD: set_register(op, EM_REG_TEST, reg); break;
    default:
      // decode_fixed runs for types from 128 up, and its failure is logged like an unknown type;
      // op then stays cleared.
      if (type < OT_FIXED || !decode_fixed(in, op, type)) emLog("emDecodeOperand: Case not handled. type %x.\n", type);
      break;
  }
}
