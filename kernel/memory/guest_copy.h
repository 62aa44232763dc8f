// Copies of the calling process's user memory for code that works on guest
// memory. For a virtual machine process whose guest paging is on, a page of
// the guest's range that is not mapped yet is looked up in the guest's page
// tables first (once per page and copy), as a kernel page fault would be.
#pragma once

#include <hk/types.h>

// Bytes not copied.
unsigned long _V_guest_copy_in(void* to, u32 from, unsigned long n);
unsigned long _V_guest_copy_out(u32 to, const void* from, unsigned long n);

// Copies count elements of unit bytes (2 or 4; anything else bytes) from
// user memory (VCOPY_IN) or to it (VCOPY_OUT), one element at a time;
// answers how many were copied (count when nothing faulted).
enum : int { VCOPY_IN = 0, VCOPY_OUT = 1 };
u32 _V_vcopy(u32 source, u32 destination, u32 unit, u32 count, int direction);
