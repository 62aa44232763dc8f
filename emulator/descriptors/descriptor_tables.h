// The guest's descriptor tables and their host form.
#pragma once

#include <stdint.h>

// Start-up of the tables with the kernel's virtual-flags address. The tables
// start empty and nothing is installed on the host until the descriptor
// tables are built.
void InitGDTLDT(uint32_t kernel_vflags_address);
