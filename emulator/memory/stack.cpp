/*
 * Moves words and doublewords between the emulator and the guest's stack. The forms taking a
 * pointer work on the caller's copy, and emPush and emPop hand them the ESP of the fixed frame.
 * The new pointer is stored after the access, so a refused one leaves it unchanged.
 */
#include "stack.h"

#include "descriptors/segment_registers.h"
#include "segment_access.h"
#include "startup/entry_frame.h"

namespace {

// The stack pointer moved by delta, in the width of SS.
uint32_t moved(uint32_t esp, int32_t delta) {
  if (emBig(emSegs[EM_SS])) return esp + uint32_t(delta);
  // A 16-bit stack keeps the upper half of ESP: 0x12340000 less 2 gives 0x1234fffe.
  return (esp & 0xffff0000u) | ((esp + uint32_t(delta)) & 0xffff);
}

uint32_t offset_of(uint32_t esp) { return emBig(emSegs[EM_SS]) ? esp : esp & 0xffff; }

}  // namespace

void emPushOn(uint32_t* esp, uint32_t size, uint32_t value) {
  const uint32_t bytes = size == 32 ? 4 : 2;
  const uint32_t next = moved(*esp, -int32_t(bytes));
  emSegmentAccess(emSegs[EM_SS], offset_of(next), bytes, true, EM_STACK_FAULT, &value);
  *esp = next;
}

uint32_t emPopOn(uint32_t* esp, uint32_t size) {
  const uint32_t bytes = size == 32 ? 4 : 2;
  uint32_t value = 0;
  emSegmentAccess(emSegs[EM_SS], offset_of(*esp), bytes, false, EM_STACK_FAULT, &value);
  *esp = moved(*esp, int32_t(bytes));
  return value;
}

void emPush(uint32_t size, uint32_t value) { emPushOn(&emFixedFrame().kernel.esp, size, value); }
uint32_t emPop(uint32_t size) { return emPopOn(&emFixedFrame().kernel.esp, size); }
