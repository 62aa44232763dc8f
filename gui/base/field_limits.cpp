/*
 * Clamps numbers to inclusive ranges; with TIMEOUT_RANGE, "12abc" reads 12 and "9999" becomes
 * 3600.
 */
#include "field_limits.h"

#include <cstdlib>

int clampToRange(long value, NumberRange range) {
  if (value < range.min) return range.min;
  if (value > range.max) return range.max;
  return static_cast<int>(value);
}

int clampFieldText(const char *text, NumberRange range) {
  return clampToRange(text ? strtol(text, nullptr, 10) : 0, range);
}
