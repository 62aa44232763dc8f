/*
 * Delivers exceptions and interrupts to the guest. The entry functions note the event and decide
 * whether it goes to its gate, on to vector 8 or to a reset. The gate code then uses the real-mode
 * vector table, a task gate, or an interrupt or trap gate with full protected-mode checks.
 * Exceptions end in a long jump to the main recovery point, so code after them does not run. A
 * class variable shared by these steps tells a fresh event from one raised during another
 * delivery, and the jump clears it.
 */
#include "delivery.h"

#include "descriptors/descriptor_tables.h"
#include "descriptors/descriptor_types.h"
#include "descriptors/guest_tables.h"
#include "descriptors/privilege_walk.h"
#include "descriptors/segment_registers.h"
#include "exception_state.h"
#include "host/host_layer.h"
#include "memory/linear_access.h"
#include "memory/segment_load.h"
#include "memory/stack.h"
#include "recovery.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "trace/dumps.h"
#include "trace/exception_report.h"
#include "trace/int_trace.h"
#include "trace/trace_mask.h"
#include "trace/trace_ring.h"
#include "transfers/stack_switch.h"
#include "transfers/task_switch.h"

// Zero means no delivery is in progress. It is set before the gate is run, so that a fault raised
// while reading tables or pushing finds it nonzero.
uint32_t emExcClass;
uint32_t emVectorCounts[256];

namespace {

constexpr uint32_t kDoubleFault = 8, kGeneralProtection = 13, kPageFault = 14;
constexpr uint32_t kClassDoubleFault = 4, kClassNestedPageFault = 8;
constexpr uint8_t kVectorClass[20] = {2, 1, 1, 1, 1, 2, 1, 2, 2, 2, 2, 3, 1, 1, 1, 2, 0, 0, 0, 0};
constexpr uint32_t kTF = 0x100, kIF = 0x200, kNT = 0x4000;
constexpr uint8_t kTaskGate = 5, kIntGate16 = 6, kTrapGate16 = 7, kIntGate32 = 14, kTrapGate32 = 15;

bool external;        // a hardware interrupt is being delivered
uint32_t nested;      // deliveries begun while another was in progress

uint32_t class_of(uint32_t vector) { return vector < 20 ? kVectorClass[vector] : 0; }
uint32_t iopl() { return (vflags >> 12) & 3; }

// The state is cleared before the jump, because the jump drops all the callers that were in the
// middle of a delivery. The vector's low byte travels in the jump's return value.
[[noreturn]] void to_main(uint32_t vector) {
  emExcClass = 0;
  external = false;
  nested = 0;
  if (emMainRecoveryArmed) emLongjmp(&emMainRecovery, int(EM_RECOVERED | (vector & 0xff)));
  emLog("emException: vector %x delivered without a recovery point\n", vector);
  emExit(1);
}

void real_mode_delivery(uint32_t vector) {
  EmEntryFrame& frame = emFixedFrame();
  uint32_t sp = frame.kernel.esp;
  // The pushes move a local copy of the stack pointer; the guest's ESP changes only after the
  // vector table has been read too. The flags are pushed before TF and IF are cleared, so IRET
  // brings the old ones back.
  emPushOn(&sp, 16, vflags & 0xffff);
  emPushOn(&sp, 16, emSegs[EM_CS].selector);
  emPushOn(&sp, 16, frame.kernel.eip & 0xffff);
  uint16_t entry[2];
  // Table entries are four bytes, offset word first and segment second: vector 21h is read from
  // address 84h.
  emLinearAccess(vector * 4, 4, 0, false, entry);
  frame.kernel.esp = sp;
  vflags &= ~(kTF | kIF);
  emSetRealModeSegment(&emSegs[EM_CS], entry[1], EM_ATTR_REAL_MODE);
  emRemapped[EM_CS] = true;
  frame.kernel.eip = entry[0];
}

const char* gate_name(uint8_t type) {
  switch (type) {
    case kIntGate16: return "IntrGate16";
    case kTrapGate16: return "TrapGate16";
    case kIntGate32: return "IntrGate32";
    default: return "TrapGate32";
  }
}

}  // namespace

bool emPushesError(uint32_t vector) { return vector == 8 || (vector >= 10 && vector <= 14) || vector == 17; }

void emException(uint32_t vector, uint32_t error, bool push) {
  // A probe gets the exception first, before any trace entry, counter or guest state has changed.
  if (emProbeArmed()) emRaiseException(vector, error);
  emTraceRingAddException(vector, error);
  emTraceCatchException(vector, error);
  const bool hardware = (error & 1) != 0;
  if (emStackAtFloor()) {
    // Deliveries nested down to the stack's floor: nothing more may nest.
    emLog("emException: the emulator's stack is at its floor, vector %x\n", vector);
    emExcClass = kClassDoubleFault;
    emReset(vector, error);
  }
  // The counter moves only when a delivery is already in progress; a first event leaves it at 0.
  if (emExcClass != 0 && ++nested > EM_MAX_NESTED_DELIVERIES && emExcClass != kClassDoubleFault) {
    // Guest tables that make every delivery fault again: a double fault.
    emExcClass = kClassDoubleFault;
    emException(kDoubleFault, 0, true);
  }
  if (emExcClass == 0 || hardware || class_of(vector) != 2) {
    emExcClass = hardware ? 1 : class_of(vector);
    external = hardware;
    // EIP goes back to the start of the instruction before the gate pushes it, so a handler that
    // returns runs the instruction again.
    emFixedFrame().kernel.eip = emInstructionStart;
    const uint32_t width = emIntGate(vector, false);
    // The width is 0 after a real-mode delivery, where no error code is pushed.
    if (push && width) emPush(width, error | (external ? 1 : 0));
    to_main(vector);
  }
  // This stops the recursion: a class 2 vector that arrives while the class is already
  // kClassDoubleFault goes to the reset and not round again.
  if (emExcClass == kClassDoubleFault) emReset(vector, error);
  emExcClass = kClassDoubleFault;
  emException(kDoubleFault, 0, true);
}

// The mask drops the low two bits, so an error raised here never counts as a hardware event in
// emException.
void emExceptionError(uint32_t vector, uint32_t error) { emException(vector, error & 0xfffc, true); }
// Bit 1, which marks an error code as referring to the IDT, is kept; only the external bit is
// cleared.
void emExceptionIdt(uint32_t vector, uint32_t error) { emException(vector, error & 0xfffe, true); }
void emExceptionNoError(uint32_t vector) { emException(vector, 0, false); }

void PageFlt(uint32_t address, uint32_t error) {
  if (emProbeArmed()) emRaiseException(kPageFault, error);
  // Class 3 means a page fault was being delivered when this one came. CR2 is assigned further
  // down, so it keeps the first fault's address on this path.
  if (emExcClass == 3) {
    emExcClass = kClassNestedPageFault;
    emException(kDoubleFault, 0, true);
  }
  emCR2 = address;
  if (emTraced(EM_TRACE_PAGING))
    emLog("PageFlt: vaddr=%x, PTEP=%x, PTE=%x, err=%x, cs:eip=%x:%x\n", address, 0u, 0u, error,
          uint32_t(emSegs[EM_CS].selector), emInstructionStart);
  emFixedFrame().kernel.eip = emInstructionStart;
  emExcClass = 3;
  if (const uint32_t width = emIntGate(kPageFault, false)) emPush(width, error);
  to_main(kPageFault);
}

// A trace build logs the state and exits. Otherwise the guest gets its start-up state, with
// execution at F000:FFF0, which is linear address FFFF0h.
void emReset(uint32_t vector, uint32_t error) {
  if (kTraceBuild) {
    emLog("emReset: Probably from a double fault.\n");
    emExceptionTrace(vector, error);
    emLog("emReset: IDTR %x, Limit %x.\n", emIDTR.base, uint32_t(emIDTR.limit));
    emDumpDescriptorTable(EM_TABLE_IDT);
    emExit(1);
  }
  EmEntryFrame& frame = emFixedFrame();
  frame.eax = frame.ecx = frame.ebx = frame.ebp = frame.esi = frame.edi = 0;
  frame.kernel.esp = 0;
  frame.edx = 0x300;
  vflags = 2;
  frame.kernel.eip = 0xfff0;
  // Out of protected mode: the host's own LDT back.
  SetUnixLDTDescriptor(0xffffffffu, 0);
  // The limit 3FFh covers 256 real-mode vectors of four bytes, less one.
  emIDTR = table_image{0x3ff, 0};
  emCR0 = EM_CR0_ET;
  emDR[7] = 0;
  emSetCPL(0);
  static const int kCleared[] = {EM_FS, EM_GS, EM_ES, EM_SS, EM_DS};
  for (int r : kCleared) emSetRealModeSegment(&emSegs[r], 0, EM_ATTR_REAL_MODE), emRemapped[r] = true;
  emSetRealModeSegment(&emSegs[EM_CS], 0xf000, EM_ATTR_REAL_MODE);
  emRemapped[EM_CS] = true;
  // No gate is run here; the vector serves only as the code handed to the recovery point.
  to_main(kGeneralProtection);
}

// Returns the width in bits at which an error code must be pushed, or 0 for none. soft marks an
// INT instruction, the only case in which the gate's privilege is checked.
uint32_t emIntGate(uint32_t vector, bool soft) {
  ++emVectorCounts[vector & 0xff];
  if (emInRealMode()) {
    real_mode_delivery(vector);
    return 0;
  }
  // The error code is the vector's offset in the IDT plus the IDT bit: vector 21h gives 10Ah.
  const uint32_t error = (vector & 0xff) * 8 + 2;
  SegmentCache gate;
  emReadDescriptor(EM_TABLE_IDT, vector & 0xff, kGeneralProtection, error, &gate);
  if (!(emDescriptorType(gate.attr).uses & EM_DTYPE_IDT)) emExceptionIdt(kGeneralProtection, error);
  // In a virtual-8086 task an INT passes only with IOPL 3 and a gate of DPL 3. Otherwise it raises
  // general protection with error 0, which lets a monitor handle the INT itself.
  if (soft && emInV86Task() && !(iopl() == 3 && emDPL(gate) == 3)) {
    if (emTraced(EM_TRACE_INT))
      emTraceInt("VM86(GP)", vector, emSegs[EM_CS].selector, emFixedFrame().kernel.eip, 0, 0);
    ++emRefusalCount;
    emExceptionError(kGeneralProtection, 0);
  }
  if (soft && emInProtectedMode() && emDPL(gate) < emCPL) {
    ++emRefusalCount;
    emExceptionIdt(kGeneralProtection, error);
  }
  // Presence is tested after privilege, so an INT without the right to use a gate gets general
  // protection even if the gate is absent.
  if (!emPresent(gate)) emExceptionIdt(EM_SEGMENT_NOT_PRESENT, error);
  const uint8_t type = gate.attr & 0x0f;
  if (type == kTaskGate) {
    if (emTraced(EM_TRACE_INT)) emTraceInt("Taskgate", vector, emSegs[EM_CS].selector, emFixedFrame().kernel.eip, 0, 0);
    emTaskGate(uint16_t(gate.base), EM_TASK_DOLINK);
    return emTssIs32(emTR.type) ? 32 : 16;
  }
  if (emTraced(EM_TRACE_INT))
    emTraceInt(gate_name(type), vector, emSegs[EM_CS].selector, emFixedFrame().kernel.eip, gate.base, gate.highest);
  const uint32_t size = type >= kIntGate32 ? 32 : 16;
  emPMInt(size, uint16_t(gate.base), gate.highest, type == kIntGate16 || type == kIntGate32);
  return size;
}

void emPMInt(uint32_t size, uint16_t selector, uint32_t offset, bool interrupt_gate) {
  // Every check comes before the state changes, and a refusal is raised from
  // the state the instruction began with.
  const uint16_t error = uint16_t(selector & 0xfffc);
  if (error == 0) emRaiseException(kGeneralProtection, 0);
  SegmentCache target;
  emReadSelector(selector, kGeneralProtection, &target);
  uint32_t dpl = emDPL(target);
  if (dpl == 2) dpl = 0;
  const bool code = (target.attr & (EM_ATTR_S | 0x08)) == (EM_ATTR_S | 0x08);
  const bool conforming = (target.attr & 0x1c) == 0x1c;
  if (!code || dpl > emCPL) emRaiseException(kGeneralProtection, error);
  if (!emPresent(target)) emRaiseException(EM_SEGMENT_NOT_PRESENT, error);
  // A conforming handler runs at the current level; any other runs at its segment's own level,
  // which the check above has shown to be no less privileged.
  const uint32_t level = conforming ? emCPL : dpl;
  if (emInV86Task() && level != 0) emRaiseException(kGeneralProtection, error);
  // The cut to 16 bits must come before the limit check, or stale high bits could refuse a valid
  // 16-bit gate.
  if (size == 16) offset &= 0xffff;
  if (offset > target.highest) emRaiseException(kGeneralProtection, 0);
  EmEntryFrame& frame = emFixedFrame();
  // Flags, CS and EIP are saved first, because the stack switch and the CS load below replace
  // state that the handler's return needs.
  const uint32_t old_flags = vflags;
  const uint16_t old_cs = emSegs[EM_CS].selector;
  const uint32_t old_eip = frame.kernel.eip;
  if (level < emCPL) {
    emInnerStack(size, level, 0, selector);
    if (emTraced(EM_TRACE_INT))
      emLog("PM INT: did InnerStack, new ss:sp = %x:%x\n", uint32_t(emSegs[EM_SS].selector), frame.kernel.esp);
  }
  target.selector = error;
  emLoadCS(target, kGeneralProtection);
  // EIP goes last and ends on top, the order in which IRET pops. The pushed flags still hold VM,
  // TF and NT, which are cleared only afterwards.
  emPush(size, old_flags);
  emPush(size, old_cs);
  emPush(size, old_eip);
  vflags &= ~(EM_FLAG_VM | kTF | kNT);
  emLoadSR(EM_SS, emSegs[EM_SS].selector, EM_INVALID_TSS);
  // An interrupt gate turns interrupts off for the handler; a trap gate leaves IF as it was.
  if (interrupt_gate) vflags &= ~kIF;
  emSegs[EM_CS].selector = uint16_t(error | emCPL);
  frame.kernel.eip = offset;
}
