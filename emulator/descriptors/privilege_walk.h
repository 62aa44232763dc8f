// The guest's level and the host forms that follow it. Guest levels 0-2 run
// at host ring 2 and level 3 at ring 3; a conforming code segment's host form
// is put for the level it runs at, so a change of level at access levels 0
// and 1 walks the host LDT's guest entries and puts each present 32-bit
// conforming readable code segment again: DPL 3 at level 3, DPL 2 below it.
// Other segments keep their forms: ring 3 cannot use a DPL-2 segment, and
// the module places nothing of DPL 0 or 1.
#pragma once

#include <stdint.h>

// Sets emCPL to level; a change walks the host LDT as above.
void emSetCPL(uint32_t level);
