// The task switch on the guest's TSSs: the current state saved into the
// current TSS, the new task's loaded from its TSS, the back link and the busy
// bits by link mode. A fault in the middle leaves what was loaded in place,
// as the processor does.
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"

enum TaskLink : uint32_t {
  EM_TASK_UNLINK = 0,  // IRET: the old TSS made available
  EM_TASK_DOLINK = 1,  // CALL and interrupts: the back link, NT, the new TSS busy
  EM_TASK_JMP = 2,     // JMP: the old TSS available, the new one busy
};

// Through a TSS selector (a task gate's, or the back link): a non-null GDT
// selector of an available TSS (a busy one for UNLINK), else invalid TSS
// (selector); not present: segment not present (selector).
void emTaskGate(uint16_t selector, uint32_t mode);
// To the TSS of descriptor (its selector as given).
void emTaskSwitch(const SegmentCache& descriptor, uint32_t mode);
