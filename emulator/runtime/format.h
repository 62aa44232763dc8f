// The image's bounded formatter: the printf conversions its log lines use
// (d i u x X o c s p %, flags '-' '0' '+' ' ', width and precision with '*',
// sizes h l ll). Output is cut at the buffer's size and always ends in a NUL.
#pragma once

#include <stdarg.h>
#include <stddef.h>

namespace emrt {

// Like vsnprintf: writes at most size - 1 characters and a NUL; answers the
// length the whole text would have.
int vformat(char* out, size_t size, const char* fmt, va_list args);
int format(char* out, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

}  // namespace emrt
