// Memory and string functions of the image.
#pragma once

#include <stddef.h>

namespace emrt {

void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
size_t strnlen(const char* s, size_t limit);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
const char* strchr(const char* s, int c);
// Copies at most size - 1 characters and a NUL; answers the source's length.
size_t strlcpy(char* dst, const char* src, size_t size);

}  // namespace emrt
