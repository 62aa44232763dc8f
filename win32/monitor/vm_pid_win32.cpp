// Service 27 of the emulator: the trap bytes F0 5F 1B return the VM's process id in EAX.
#include "qpx_api.h"

uint32_t wnGetVMPid(void) {
  uint32_t pid = 0;
  __asm__ __volatile__(".byte 0xF0, 0x5F, 0x1B" : "+a"(pid) : : "memory");
  return pid;
}
