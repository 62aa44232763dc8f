#include "exception_report.h"

#include "runtime/emlog.h"
#include "startup/em_state.h"

namespace {

const char* const kExceptionNames[] = {
    "Divide Error",        "Debug",         "NMI",
    "Breakpoint",          "Overflow",      "Bounds Check",
    "Invalid Opcode",      "Coprocessor Not Available",
    "Double Fault",        "Coprocessor Segment Overrun",
    "Invalid TSS",         "Segment Not Present",
    "Stack Fault",         "General Protection",
    "Page Fault",          "Reserved",      "Coprocessor Error",
    "Alignment Check",     "Machine Check", "Reserved",
    "Reserved",
};
static_assert(sizeof kExceptionNames / sizeof kExceptionNames[0] == 21, "names of vectors 0-20");

const char* name_of(uint32_t vector) { return vector < 21 ? kExceptionNames[vector] : "Unknown"; }

}  // namespace

void emDumpFrame(const EmEntryFrame& f) {
  const emFrame& k = f.kernel;
  emLog("EAX=%08x ECX=%08x EDX=%08x EBX=%08x\nESP=%08x EBP=%08x ESI=%08x EDI=%08x\n", f.eax, f.ecx, f.edx, f.ebx,
        k.esp, f.ebp, f.esi, f.edi);
  emLog("ES=%04x DS=%04x FS=%04x GS=%04x emCPL=%04x emCR0=%08X\nCS:IP=%04x:%08X SS:SP=%04x:%08X EFLAGS=%08X\n",
        f.es & 0xffff, f.ds & 0xffff, f.fs & 0xffff, f.gs & 0xffff, emCPL, emCR0, k.cs & 0xffff, k.eip,
        k.ss & 0xffff, k.esp, k.eflags);
  emLog("V86ES=%04x V86DS=%04x V86FS=%04x V86GS=%04x ", k.es & 0xffff, k.ds & 0xffff, k.fs & 0xffff, k.gs & 0xffff);
  emLog("TrapNum=%04x Error=%08x.\n", k.trapno, k.error);
}

void emExceptionTrace(uint32_t vector, uint32_t error) {
  emLog("emExceptionTrace: IntNumber = %0x, %s, Error = %04x\n", vector, name_of(vector), error);
  emDumpFrame(emFixedFrame());
  emLogFlush();
}

void emTraceRingInit() {}
