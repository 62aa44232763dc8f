// The fault dispatch's test hook: the vm86 command VEXAL_TEST with four
// arguments (the kernel module answers EINVAL).
#pragma once

#include <stdint.h>

int32_t vxlTest(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);
