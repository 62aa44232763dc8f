/*
 * Carries out IRET by one of four courses, chosen from the mode, IOPL and NT: a real-mode frame, a
 * refusal, a task return or a protected-mode return. The returns pop through a local ESP, so a
 * fault while popping leaves the guest's own ESP as it was. New flags are worked out from the old
 * vflags and emCPL, and are stored only after the checks that still need the old ones.
 */
#include "iret.h"

#include "decoder/decoder.h"
#include "descriptors/guest_tables.h"
#include "descriptors/privilege_walk.h"
#include "descriptors/segment_registers.h"
#include "exception_state.h"
#include "memory/linear_access.h"
#include "memory/segment_load.h"
#include "memory/stack.h"
#include "recovery.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "trace/disasm.h"
#include "trace/trace_mask.h"
#include "transfers/far_transfers.h"
#include "transfers/task_switch.h"

namespace {

constexpr uint32_t kGeneralProtection = 13;
// kReserved covers bits 1, 3, 5 and 15. Bit 1 is cleared with the others and then set again
// through kAlwaysOne.
constexpr uint32_t kIOPL = 0x3000, kIF = 0x200, kNT = 0x4000, kReserved = 0x802a, kAlwaysOne = 0x2;
constexpr uint16_t kNoRpl = 0xfffc;

uint32_t iopl_of(uint32_t flags) { return (flags >> 12) & 3; }
// A 16-bit IRET replaces the low word of EFLAGS only.
uint32_t merged(uint32_t size, uint32_t popped) { return size == 16 ? (vflags & 0xffff0000) | (popped & 0xffff) : popped; }

void real_mode_return(uint32_t size) {
  EmEntryFrame& frame = emFixedFrame();
  uint32_t esp = frame.kernel.esp;
  const uint32_t ip = emPopOn(&esp, size);
  const uint16_t cs = uint16_t(emPopOn(&esp, size));
  uint32_t flags = merged(size, emPopOn(&esp, size));
  // VM never changes here; a virtual-8086 task keeps its IOPL.
  flags = (flags & ~EM_FLAG_VM) | (vflags & EM_FLAG_VM);
  // With IOPL 3 and VM set, a popped word of 0x0202 gives flags of 0x23202: the task cannot lower
  // its own IOPL.
  if (emInV86Task()) flags = (flags & ~kIOPL) | (vflags & kIOPL);
  if (emTraced(EM_TRACE_IRET))
    emLog("VM86 iret%s: %x:%x => %x:%x, ax=%x, eflags=%x\n", size == 32 ? "d" : "", uint32_t(emSegs[EM_CS].selector),
          frame.kernel.eip, uint32_t(cs), ip, frame.eax & 0xffff, flags);
  // The load can raise an exception, so it comes before the flags, ESP and EIP are stored.
  emLoadSR(EM_CS, cs, kGeneralProtection);
  vflags = flags;
  frame.kernel.esp = esp;
  frame.kernel.eip = ip & 0xffff;
}

// The trace line of the instruction the return goes to, read under the
// probe: a target that cannot be read leaves the CATCH_FAULT line and is
// the guest's to meet when it runs.
void disassemble_target(const char* label) {
  // Call it only after CS and EIP hold the return's target, since both are read back from the
  // guest's state.
  if (!emTraced(EM_TRACE_IRET)) return;
  DecodedInstruction target;
  target.cs = emSegs[EM_CS];
  target.eip = emFixedFrame().kernel.eip;
  emProbeCall(label, [&] {
    emFetchInstruction(&target);
    emDisasm(&target);
  });
}

// From level 0 with VM popped: the six segments and the stack of the task.
void return_to_v86(uint16_t cs, uint32_t eip, uint32_t flags, uint32_t* esp) {
  EmEntryFrame& frame = emFixedFrame();
  // EIP, CS and EFLAGS are already popped. ESP comes next, then the selectors in the order of
  // kPopped, and all of them are read before the first register changes, so a stack fault here
  // finds the guest unchanged.
  const uint32_t new_esp = emPopOn(esp, 32);
  static const int kPopped[] = {EM_SS, EM_ES, EM_DS, EM_FS, EM_GS};
  uint16_t values[5];
  for (int i = 0; i < 5; ++i) values[i] = uint16_t(emPopOn(esp, 32));
  vflags = flags;
  emSetRealModeSegment(&emSegs[EM_CS], cs, EM_ATTR_V86);
  // No descriptor is read for these: selector 0x3000 simply becomes base 0x30000.
  for (int i = 0; i < 5; ++i) emSetRealModeSegment(&emSegs[kPopped[i]], values[i], EM_ATTR_V86);
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) emRemapped[r] = true;
  emSetCPL(3);
  frame.kernel.eip = eip & 0xffff;
  frame.kernel.esp = new_esp;
  if (emTraced(EM_TRACE_IRET))
    emLog("PM to VM86 iret: New ES %x, DS %x, FS %x, GS %x\n", uint32_t(values[1]), uint32_t(values[2]),
          uint32_t(values[3]), uint32_t(values[4]));
  disassemble_target("emIret: vmInstruction Fetch");
}

void protected_mode_return(uint32_t size) {
  EmEntryFrame& frame = emFixedFrame();
  uint32_t esp = frame.kernel.esp;
  uint32_t eip = emPopOn(&esp, size);
  const uint16_t cs = uint16_t(emPopOn(&esp, size));
  uint32_t flags = merged(size, emPopOn(&esp, size));
  // Only level 0 may enter a virtual-8086 task, so VM popped at any other level is dropped before
  // it is tested.
  if (emCPL > 0) flags &= ~EM_FLAG_VM;
  if (flags & EM_FLAG_VM) {
    // The reserved bits read as the processor keeps them in a virtual-8086 task too.
    flags = (flags & ~kReserved) | kAlwaysOne;
    if (emTraced(EM_TRACE_IRET))
      emLog("PM to VM86 iret: %x:%x => %x:%x, ax=%x, eflags=%x\n", uint32_t(emSegs[EM_CS].selector), frame.kernel.eip,
            uint32_t(cs), eip & 0xffff, frame.eax & 0xffff, flags);
    return_to_v86(cs, eip, flags, &esp);
    return;
  }
  flags = (flags & ~(kReserved | EM_FLAG_VM)) | kAlwaysOne;
  if (emCPL > 0) flags = (flags & ~kIOPL) | (vflags & kIOPL);
  // IF follows the popped value only when the current level is within IOPL. At level 3 with IOPL 0
  // a popped IF is ignored, with IOPL 3 it is taken.
  if (iopl_of(vflags) < emCPL) flags = (flags & ~kIF) | (vflags & kIF);
  // Only levels 0 and 3 are told apart: an RPL of 1 or 2 counts as 0.
  const uint32_t rpl = (cs & 3) == 3 ? 3 : 0;
  if ((cs & kNoRpl) == 0) emRaiseException(kGeneralProtection, 0);
  // A return may not go inward: from level 3, a CS with RPL 0 is refused with the selector as the
  // error.
  if (rpl < emCPL) emRaiseException(kGeneralProtection, cs & kNoRpl);
  SegmentCache target;
  emReadSelector(cs, kGeneralProtection, &target);
  if (!(target.attr & EM_ATTR_S)) emRaiseException(kGeneralProtection, cs & kNoRpl);
  emCheckCS(target, rpl, kGeneralProtection);
  if (size == 16) eip &= 0xffff;
  // highest is the last valid offset, so with 0xffff an EIP of 0xffff passes and 0x10000 is
  // refused.
  if (eip > target.highest) emRaiseException(kGeneralProtection, 0);
  if (rpl > emCPL) {
    if (emTraced(EM_TRACE_IRET)) emLog("PM iret: doing outer stack\n");
    // A return outward has ESP and SS above EFLAGS in the frame, read on from the local esp.
    emOuterStack(size, rpl, 0, &esp);
  } else {
    frame.kernel.esp = esp;
  }
  if (emTraced(EM_TRACE_IRET))
    emLog("PM iret: %x:%x => %x:%x, ax=%x, eflags=%x\n", uint32_t(emSegs[EM_CS].selector), frame.kernel.eip,
          uint32_t(cs), eip, frame.eax & 0xffff, flags);
  emLoadCS(target, kGeneralProtection);
  // emCPL is the new level by now, so selector 0x0a returned to at level 0 is kept as 0x08.
  emSegs[EM_CS].selector = uint16_t((cs & kNoRpl) | emCPL);
  vflags = flags;
  frame.kernel.eip = eip;
  disassemble_target("emIret: pmInstruction Fetch");
}

}  // namespace

int emIret(DecodedInstruction* insn) {
  // Left set when the return faults: the exception report shows the IRET.
  emInIret = true;
  const uint32_t size = insn->operand_size;
  if (emInRealMode() || (emInV86Task() && iopl_of(vflags) == 3)) {
    real_mode_return(size);
  } else if (emInV86Task()) {
    // Nothing has been popped, so the handler finds the IRET's frame intact.
    emRaiseException(kGeneralProtection, 0);
  } else if (vflags & kNT) {
    uint16_t back_link = 0;
    // The back link is the first word of the current TSS.
    emLinearAccess(emTR.base, 2, 0, false, &back_link);
    emFixedFrame().kernel.eip = insn->eip;  // what the task switch saves
    emTaskGate(back_link, EM_TASK_UNLINK);
  } else {
    protected_mode_return(size);
  }
  emInIret = false;
  return 0;
}
