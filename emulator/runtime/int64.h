// 64-bit division for the image. Debian's libgcc builds its division helpers
// with ENDBR32, which no 486 executes, so the image brings its own
// (libc_symbols.cpp exports them under the compiler's names).
#pragma once

#include <stdint.h>

namespace emrt {

// The quotient, and the remainder through rem when it is not null; shifts and
// subtractions only. A divisor of 0 divides as the processor does: #DE.
uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t* rem);
int64_t sdivmod64(int64_t n, int64_t d, int64_t* rem);

}  // namespace emrt
