#include "service_table.h"

#include "startup/entry_frame.h"
#include "statistics.h"
#include "table_services.h"

// Slot n: the handler (the trace build adds the slot's name and a count).
#if EM_TRACE
#define SLOT(n, handler) {handler, kServiceNames[n], 0}
#else
#define SLOT(n, handler) handler
#endif
// A slot whose service is not served here (yet): the dispatcher refuses it.
#define EMPTY(n) SLOT(n, nullptr)

VexalServiceSlot wn_service_table[EM_SERVICES] = {
    EMPTY(0x00), EMPTY(0x01), EMPTY(0x02), EMPTY(0x03),
    EMPTY(0x04), EMPTY(0x05), EMPTY(0x06), EMPTY(0x07),
    EMPTY(0x08), EMPTY(0x09), SLOT(0x0a, wnDumpRegs), SLOT(0x0b, wnSleep),
    EMPTY(0x0c), EMPTY(0x0d), EMPTY(0x0e), SLOT(0x0f, wnSSHack),
    SLOT(0x10, wnDumpStats), SLOT(0x11, wnNoOp), SLOT(0x12, wnClearStats), SLOT(0x13, wnSetContextTest),
    SLOT(0x14, wnClearDebug), SLOT(0x15, wnSetDebug), EMPTY(0x16), SLOT(0x17, wnDebugIRET),
    SLOT(0x18, wnFlushTrace), EMPTY(0x19), EMPTY(0x1a), SLOT(0x1b, wnGetVMPid),
    EMPTY(0x1c), EMPTY(0x1d),
    EMPTY(0x1e), EMPTY(0x1f),
    SLOT(0x20, wnDumpRegs16), SLOT(0x21, wnDumpRegs32), EMPTY(0x22), EMPTY(0x23),
    EMPTY(0x24), EMPTY(0x25), EMPTY(0x26), EMPTY(0x27),
    EMPTY(0x28), EMPTY(0x29), EMPTY(0x2a), EMPTY(0x2b),
    EMPTY(0x2c), EMPTY(0x2d), EMPTY(0x2e), SLOT(0x2f, wnNoOp),
    SLOT(0x30, wnTestFault), EMPTY(0x31), EMPTY(0x32), EMPTY(0x33),
    EMPTY(0x34), EMPTY(0x35), EMPTY(0x36), EMPTY(0x37),
    EMPTY(0x38), EMPTY(0x39), EMPTY(0x3a), EMPTY(0x3b), EMPTY(0x3c), EMPTY(0x3d), EMPTY(0x3e), EMPTY(0x3f),
    EMPTY(0x40), EMPTY(0x41), EMPTY(0x42), EMPTY(0x43), EMPTY(0x44), EMPTY(0x45), EMPTY(0x46), EMPTY(0x47),
    EMPTY(0x48), EMPTY(0x49), EMPTY(0x4a), EMPTY(0x4b), EMPTY(0x4c), EMPTY(0x4d), EMPTY(0x4e), EMPTY(0x4f),
    EMPTY(0x50), EMPTY(0x51), EMPTY(0x52), EMPTY(0x53), EMPTY(0x54), EMPTY(0x55), EMPTY(0x56), EMPTY(0x57),
    EMPTY(0x58), EMPTY(0x59), EMPTY(0x5a), SLOT(0x5b, wnGetVxlWinDebugMask),
    EMPTY(0x5c), EMPTY(0x5d), SLOT(0x5e, wnNormalExitVM), EMPTY(0x5f),
};

#undef EMPTY
#undef SLOT

EmRoutine emServiceHandler(uint32_t number) {
  if (number >= EM_SERVICES) return nullptr;
#if EM_TRACE
  return wn_service_table[number].handler;
#else
  return wn_service_table[number];
#endif
}

int emVexalFunc(DecodedInstruction* insn) {
  emFixedFrame().kernel.eip = insn->eip;
  const uint32_t number = insn->operands[0].value;
  const EmRoutine handler = emServiceHandler(number);
  if (!handler) return -1;
#if EM_TRACE
  ++wn_service_table[number].count;
#endif
  return handler(insn);
}
