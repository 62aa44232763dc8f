/*
 * Logs a software interrupt in two halves, one before it runs and one after. The entry point takes
 * the vector and the phase from EAX and passes a snapshot of the guest's registers to the matching
 * half. The first half saves AX, because the interrupt overwrites it, and the second half uses the
 * saved value to find the function again and choose which results to print. There is one saved
 * slot, so the second half describes whichever call was logged last.
 */
#include "int_dbg.h"

#include "descriptors/segment_registers.h"
#include "dos_call.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "trace/guest_reads.h"

namespace {

constexpr uint32_t kAfterCall = 0xff000000, kTracedMark = 0x80000000;
constexpr uint8_t kDos = 0x21, kDiskRead = 0x25, kDiskWrite = 0x26;
constexpr uint8_t kLastPlainFunction = 0x37;  // the functions above report failure by the carry flag
constexpr uint32_t kCallerIP = 6;             // IP, then CS, on the hook's stack

// What the call before leaves for the call after.
struct TraceState {
  uint16_t ax;
  bool carry_function;
  char description[TextLine::kSize];
};
TraceState state;

void log_registers(const DosRegs& r) {
  emLog("AX=%04x DX=%04x BX=%04x CX=%04x SP=%04x BP=%04x SI=%04x DI=%04x         ", r.ax, r.dx, r.bx, r.cx, r.sp,
        r.bp, r.si, r.di);
  emLog("ES=%04x DS=%04x SS=%04x ", r.es, r.ds, r.ss);
  const SegmentCache& ss = emSegs[EM_SS];
  // A 32-bit stack segment needs the whole ESP; the snapshot keeps just the low 16 bits, which
  // suffice for a 16-bit stack.
  const uint32_t sp = emBig(ss) ? emFixedFrame().kernel.esp : r.sp;
  uint16_t caller[2];  // IP, CS
  if (emReadGuest(ss, sp + kCallerIP, sizeof caller, caller, "Reading Old CS:EIP"))
    emLog("CS:IP=%04x:%04x ", caller[1], caller[0]);
  emLog("EFLAGS=%08X\n", r.eflags);
}

void before(uint8_t vector, const DosRegs& r) {
  state.ax = r.ax;
  // Decided from AH now, since AH may hold a result later: 3Dh is above 37h and uses carry, 36h
  // does not.
  state.carry_function = r.ah() > kLastPlainFunction;
  TextLine description;
  if (vector == kDos) {
    const DosFunction f = dosInt21Function(r);
    description.add("%s", f.name);
    dosInt21Inputs(f.input, r, &description);
  } else if (vector == kDiskRead || vector == kDiskWrite) {
    description.add("Absolute Disk %s. Drive %c", vector == kDiskRead ? "Read" : "Write", 'A' + r.al());
  }
  emrt::strlcpy(state.description, description.text, sizeof state.description);
  emLog("--------------------------------\n");
  emLog("%s\n", state.description);
  emLog("INT %02x entry ", vector);
  log_registers(r);
  emFixedFrame().eax |= kTracedMark;
}

void after(uint8_t vector, const DosRegs& r) {
  emLog("INT %02x exit  ", vector);
  log_registers(r);
  if (vector == kDiskRead || vector == kDiskWrite) {
    dosDiskIoResults(r);
    return;
  }
  if (vector != kDos) return;
  // The lookup needs the AX of the request, while the results below need the returned registers,
  // so only this copy gets the saved AX.
  DosRegs called = r;
  called.ax = state.ax;
  const DosFunction f = dosInt21Function(called);
  if (state.carry_function) {
    if (r.carry()) {
      emLog("FAILED: Error 0x%x\n", r.ax);
      return;
    }
    emLog("OK\n");
  }
  dosInt21Results(f.result, r);
}

}  // namespace

DosRegs dosRegs() {
  const EmEntryFrame& f = emFixedFrame();
  return DosRegs{uint16_t(f.eax), uint16_t(f.ebx), uint16_t(f.ecx), uint16_t(f.edx), uint16_t(f.esi),
                 uint16_t(f.edi), uint16_t(f.ebp), uint16_t(f.kernel.esp), emSegs[EM_DS].selector,
                 emSegs[EM_ES].selector, emSegs[EM_SS].selector, vflags};
}

int wnINTdbg(DecodedInstruction*) {
  const uint32_t eax = emFixedFrame().eax;
  const uint8_t vector = uint8_t(eax >> 16);
  if (eax & kAfterCall) after(vector, dosRegs());
  else before(vector, dosRegs());
  return 0;
}
