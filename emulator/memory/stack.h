// Pushes and pops on the guest's stack through SS with the stack checks
// (vector 12): the width of the stack pointer follows SS's B bit (SP wraps in
// 16 bits), the pointer moves before a push writes and after a pop reads.
#pragma once

#include <stdint.h>

constexpr uint32_t EM_STACK_FAULT = 12;

// On a copy of ESP, which the caller stores once the whole operation succeeded.
void emPushOn(uint32_t* esp, uint32_t size, uint32_t value);
uint32_t emPopOn(uint32_t* esp, uint32_t size);
// On the guest's ESP in the fixed frame.
void emPush(uint32_t size, uint32_t value);
uint32_t emPop(uint32_t size);
