// The coprocessor's trace at start-up.
#pragma once

// With trace bit 0x1000 (trace build): log the line and set TS, so that every
// coprocessor instruction traps (int 0x22 function 7).
void emTraceFpInit();
