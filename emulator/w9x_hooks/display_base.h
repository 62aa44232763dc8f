// The display memory whose writes the module tracks for Windows.
#pragma once

#include <stdint.h>

// SET_WIN_DSPVIRTBASE: the guest address of the tracked display memory, 0 to stop.
void SetDspVirtBase(uint32_t base);
