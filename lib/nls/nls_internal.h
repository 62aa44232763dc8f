// Helpers of the national-language set-up.
#pragma once

#include <cstdint>

// Writes to the log whenever logging is on (mask nonzero), or, with a mask,
// only when the log mask has one of its bits.
void nls_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void nls_log_masked(uint32_t mask, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The number of a name "pc" followed by 1 to 4 digits, or -1.
int nls_pc_number(const char *name);
