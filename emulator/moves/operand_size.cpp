/*
 * Turns an operand's kind and size code into a byte count, testing the kind first because
 * registers and memory have separate sets of size codes.
 */
#include "operand_size.h"

uint32_t emOperandBytes(const Operand& o) {
  if (o.kind == EM_OPERAND_REGISTER) {
    switch (o.size) {
      case EM_REG_BYTE: return 1;
      case EM_REG_WORD:
      case EM_REG_SEGMENT: return 2;
      case EM_REG_DWORD: return 4;
      default: return 0;
    }
  }
  if (o.kind == EM_OPERAND_MEMORY) {
    switch (o.size) {
      case EM_SIZE_BYTE: return 1;
      case EM_SIZE_WORD: return 2;
      case EM_SIZE_DWORD: return 4;
      default: return 0;
    }
  }
  return 0;
}
