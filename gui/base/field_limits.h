// The ranges of the configuration window's number fields and scales, and the
// clamps that keep a value within them.
#pragma once

struct NumberRange {
  int min;
  int max;
};

constexpr NumberRange MEMORY_RANGE = {1, 64};         // megabytes
constexpr NumberRange EMS_RANGE = {0, 8};             // megabytes
constexpr NumberRange TIMEOUT_RANGE = {0, 3600};      // printer time-out, seconds
constexpr NumberRange WINDOW_WIDTH_RANGE = {600, 1600};
constexpr NumberRange WINDOW_HEIGHT_RANGE = {400, 1200};
constexpr int TIMEOUT_FIELD_MAX_LENGTH = 4;

// The value moved into the range.
int clampToRange(long value, NumberRange range);
// The number a field's text holds (an empty or non-numeric text reads 0),
// moved into the range.
int clampFieldText(const char *text, NumberRange range);
