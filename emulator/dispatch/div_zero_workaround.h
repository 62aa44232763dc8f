// The divide errors of known guest code that the dispatcher mends instead of
// reflecting: the IOS and NDIS cases of Windows 95/98 inside their recorded
// ranges (the divide skipped, a result register set), and the ZDBUI16 DIV BX
// with BX 0 (BX set to 1 and the divide retried). Only DIV and IDIV qualify;
// the skip is the decoded instruction's length.
#pragma once

#include "decoder/decoded_instruction.h"
#include "startup/entry_frame.h"

// True when the divide error was mended (the frame's registers and EIP set).
bool emDivZeroWorkaround(EmEntryFrame* frame, const DecodedInstruction* insn);
