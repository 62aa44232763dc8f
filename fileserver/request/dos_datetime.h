// DOS date and time words of a broken-down local time.
#pragma once

#include <cstdint>
#include <ctime>

// Time word: hour in bits 11-15, minute in bits 5-10, seconds / 2 in bits 0-4.
uint16_t TmToDosTime(const struct tm *t);
// Date word: year - 1980 in bits 9-15, month 1-12 in bits 5-8, day in bits 0-4.
// A date before 1980 gives 1 January 1980, one after 2107 gives 31 December 2107.
uint16_t TmToDosDate(const struct tm *t);
