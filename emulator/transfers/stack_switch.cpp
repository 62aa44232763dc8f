/*
 * Moves the guest to an inner level's stack and builds the part of the new frame above the return
 * address, which the caller pushes afterwards. The old SS and ESP are saved first, as the
 * parameters are still read through them after SS has been replaced.
 */
#include "stack_switch.h"

#include "descriptors/descriptor_types.h"
#include "descriptors/privilege_walk.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "memory/linear_access.h"
#include "memory/segment_access.h"
#include "memory/segment_load.h"
#include "memory/stack.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"

void emInnerStack(uint32_t size, uint32_t level, uint32_t count, uint16_t fault_selector) {
  const bool tss32 = emTssIs32(emTR.type);
  // For level 0, a 32-bit TSS has ESP at 4 and SS at 8 and needs a limit of at least 11; a 16-bit
  // one has SP at 2 and SS at 4 and needs 5.
  const uint32_t at = tss32 ? 4 + level * 8 : 2 + level * 4;
  if (uint64_t(emTR.limit) < uint64_t(at) + (tss32 ? 7 : 3)) emRaiseException(EM_INVALID_TSS, fault_selector & 0xfffc);
  uint32_t new_esp = 0;
  uint16_t new_ss = 0;
  emLinearAccess(emTR.base + at, tss32 ? 4 : 2, 0, false, &new_esp);
  emLinearAccess(emTR.base + at + (tss32 ? 4 : 2), 2, 0, false, &new_ss);
  EmEntryFrame& frame = emFixedFrame();
  const SegmentCache old_ss = emSegs[EM_SS];
  const uint32_t old_esp = frame.kernel.esp;
  const bool was_v86 = emInV86Task();
  emSetCPL(level);
  // VM is clear during the load so that new_ss is taken as a protected-mode selector, then set
  // again for an interrupted virtual-8086 task.
  vflags &= ~EM_FLAG_VM;
  emLoadSR(EM_SS, new_ss, EM_INVALID_TSS);
  if (was_v86) vflags |= EM_FLAG_VM;
  uint32_t esp = new_esp;
  if (was_v86) {
    static const int kPushed[] = {EM_GS, EM_FS, EM_DS, EM_ES};
    for (int r : kPushed) {
      emPushOn(&esp, size, emSegs[r].selector);
      emSegs[r] = SegmentCache{};
      emRemapped[r] = true;
    }
  }
  emPushOn(&esp, size, old_ss.selector);
  emPushOn(&esp, size, old_esp);
  const uint32_t width = size == 32 ? 4 : 2;
  // Copying from the highest address down keeps the order: with two 32-bit parameters at old ESP
  // 0x100, 0x104 is pushed before 0x100.
  for (uint32_t i = count; i-- > 0;) {
    uint32_t value = 0;
    const uint32_t offset = emBig(old_ss) ? old_esp + i * width : (old_esp + i * width) & 0xffff;
    emSegmentAccess(old_ss, offset, width, false, EM_STACK_FAULT, &value);
    emPushOn(&esp, size, value);
  }
  frame.kernel.esp = esp;
}
