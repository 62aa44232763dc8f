// The one small layer through which the emulator reaches what lies outside
// its own memory: guest linear and physical memory, I/O ports, the kernel
// functions behind int 0x22, vm86 commands on the session node, the host LDT,
// the kernel's virtual flags word and a few processor routines.
//
// In the image (host_image.cpp) these are the machine itself: guest linear L
// at L, physical P at 0xB1000000 + P, port instructions at ring 1, int 0x22,
// ioctl through int 0x80, the LDT through selector 0x75, the flags word
// through 0x8D. Native test programs link a layer of their own that keeps
// guest memory in a buffer, records ports, kernel functions and requests and
// answers from a script (emulator/test/script_host.cpp).
#pragma once

#include <stdint.h>

#include <sysdev.h>  // sysCallT

// Guest memory: the bytes at a linear or physical address (the caller checked
// the range against the guest's segment or memory size first).
uint8_t* guestLinear(uint32_t linear);
uint8_t* guestPhysical(uint32_t physical);

// Port instructions at ring 1 (the module serves the ports of its devices).
void outb(uint16_t port, uint8_t value);
void outw(uint16_t port, uint16_t value);
uint8_t inb(uint16_t port);
uint16_t inw(uint16_t port);

// int 0x22 with the function number in EAX: EAX after the call.
uint32_t emKernelFunction(uint32_t function);

// ioctl(fd, 0, block) on the session node: the command's result, -1 with em_errno.
int32_t emVm86Request(int fd, sysCallT* block);
// The CD request 0x5308 of the host system-call bridge on a guest's
// descriptor with its four-word block: the ioctl's result, -1 with em_errno.
int32_t emCdRequest(int fd, uint32_t block[4]);

// Host LDT entries through the alias 0x75: the 8 bytes of entry index.
void emPutLdtEntry(const void* source, uint32_t index);
void emGetLdtEntry(void* destination, uint32_t index);
// The u32 at offset 0 of selector 0x8D: the session's virtual flags in the kernel.
uint32_t wnGetKernVflags();

// Whether the ring-1 stack has come down to its floor: the last 2 KB above
// the parameter block, kept for the report that ends the emulator.
bool emStackAtFloor();

// FS and GS become the null selector.
void emZeroFsGs();
// The coprocessor's status word replaced (environment stored, changed, loaded).
void emSetFpuStatus(uint16_t status);
// CPUID of leaf into out {EAX, EBX, ECX, EDX}: 1, or 0 when the ID flag of
// EFLAGS cannot be toggled both ways (no CPUID instruction).
int wnCPUID(uint32_t leaf, uint32_t out[4]);
