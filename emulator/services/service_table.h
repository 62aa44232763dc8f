// The service table of the service trap F0 5F nn: 96 slots by service
// number. The trace build's slot is {handler, name, call count}; the release
// build's is the bare handler. An empty slot has no handler.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"
#include "service_names.h"

struct VexalService {
  EmRoutine handler;
  const char* name;
  uint32_t count;
};
#if EM_TRACE
using VexalServiceSlot = VexalService;
#else
using VexalServiceSlot = EmRoutine;
#endif
extern VexalServiceSlot wn_service_table[EM_SERVICES];

// The handler of the service trap (routine slot 27): the guest resumes
// behind the three bytes; a number above 0x5F or an empty slot answers -1,
// any other the handler's answer (the trace build counts the call first).
int emVexalFunc(DecodedInstruction* insn);
// The slot's handler, null for an empty slot.
EmRoutine emServiceHandler(uint32_t number);
