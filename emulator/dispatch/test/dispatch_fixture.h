// A protected-mode guest whose events go through the fault dispatch: the
// level-0 and level-3 code and stacks of the transfers' guest, a data segment,
// an IDT whose vectors 0-0x3f enter level-0 handlers at kHandlers + vector x
// 0x10, the TSS's level-0 stack, and a frame as the module writes it for an
// event at kEventEip with the host's selectors (level 0 runs at host level 2).
#pragma once

#include <cstring>
#include <vector>

#include "coprocessor/fpu.h"
#include "decoder/routine_table.h"
#include "descriptors/descriptor_tables.h"
#include "dispatch/debug_step.h"
#include "dispatch/dispatch_state.h"
#include "dispatch/fault_dispatch.h"
#include "exceptions/delivery.h"
#include "transfers/test/level_fixture.h"

namespace fixture {

constexpr uint32_t kIdtBase = 0x14000, kTssBase = 0x30000, kHandlers = 0x1000, kEventEip = 0x100;
constexpr uint16_t kData0 = 0x10;
constexpr uint32_t kTssEsp0 = 0x8000, kFrameEsp = 0x4000;

// What a test routine in a slot saw.
struct RoutineLog {
  int runs;
  uint32_t eip;  // the frame's EIP when it ran
};
extern RoutineLog routine_log;
int marking_routine(DecodedInstruction*);

class Dispatch : public Levels {
 protected:
  void fresh() override {
    Levels::fresh();
    gdt(kData0, descriptor(kDataBase, 0xffff, 0x93, 0x40));
    std::memset(guestLinear(kIdtBase), 0, 0x800);
    for (uint32_t v = 0; v < 0x40; ++v) idt(v, gate(kCode0, kHandlers + v * 0x10, 0x8e));
    emIDTR = table_image{0x7ff, kIdtBase};
    std::memset(guestLinear(kTssBase), 0, 0x68);
    const uint32_t esp0 = kTssEsp0, ss0 = kStack0;
    std::memcpy(guestLinear(kTssBase + 4), &esp0, 4);
    std::memcpy(guestLinear(kTssBase + 8), &ss0, 4);
    emTR = tr_image{11, {}, kTssBase, 0x67};
    // The guest's GDT entries are installed in the host GDT (as its LGDT leaves them).
    emTables.avl_gdt[0] |= 0xff;
    emResetFaultDispatch();
    emFpu = FpuState{};
    emFpSingleStep = false;
    emDebugStep = 0;
    HaveFPU = 0;
    emExcClass = 0;
    std::memset(emVectorCounts, 0, sizeof emVectorCounts);
    routine_log = RoutineLog{};
    EmEntryFrame& f = frame();
    std::memset(&f, 0, sizeof f);
    f.kernel.cs = kCode0 | 2;
    f.kernel.ss = kStack0 | 2;
    f.ds = f.es = kData0 | 2;
    f.kernel.esp = kFrameEsp;
    f.kernel.eip = kEventEip;
    f.kernel.eflags = 0x202;
    f.kernel.cr0 = EM_CR0_PE | EM_CR0_ET;
  }
  void idt(uint32_t vector, uint64_t d) { std::memcpy(guestLinear(kIdtBase + vector * 8), &d, 8); }
  // The event: code at CS:kEventEip, the trap and error in the frame.
  int event(uint32_t trap, const std::vector<uint8_t>& code, uint32_t error = 0) {
    put(kCodeBase + frame().kernel.eip, code);
    frame().kernel.trapno = trap;
    frame().kernel.error = error;
    return wnPMFault(&frame());
  }
  // A word of the level-0 stack at the frame's ESP + offset.
  uint32_t stacked(uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, guestLinear(kStackBase + frame().kernel.esp + offset), 4);
    return v;
  }
};

}  // namespace fixture
