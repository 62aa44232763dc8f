// The Windows swap file (service 50): a host file sized from the free disk
// space, its name removed at once, mapped at 0xB9C00000 through the kernel
// module, grown, shrunk and closed on request.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

constexpr uint32_t EM_SWAP_ADDR = 0xB9C00000;
constexpr uint32_t MAX_SWAPFILE_ADDR = 0x5000000;  // 80 MB

extern int32_t emSwapFd;     // -1 when no swap file is open
extern uint32_t emSwapSize;  // bytes mapped, a multiple of 4096

// Service 50: 0, or -1 for an unknown sub-function.
int wnPageFile(DecodedInstruction*);

// VXL_MMAP of length bytes of fd from offset at address, read-write shared:
// the address, or -1 (logged).
int32_t emMmap(int fd, uint32_t address, uint32_t length, uint32_t offset);
// VXL_MUNMAP: 0, or -1 (logged).
int32_t emMunmap(uint32_t address, uint32_t length);
