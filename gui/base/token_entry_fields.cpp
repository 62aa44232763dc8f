/*
 * Checks and formats the text typed into the device editor's small dialogs. The insertion checks
 * judge only the piece being inserted, so a field may still hold an unfinished or out-of-range
 * number; the range check then reads both bounds when the dialog is confirmed. The functions share
 * no state.
 */
#include "token_entry_fields.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The field's number read with base 16 as strtol reads it; a text that is not
// a number at all reads as none.
bool readBound(const char *text, long long *value) {
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(text ? text : "", &end, 16);
  // errno is cleared before the call because strtoll sets it on overflow but never resets it.
  if (end == text || errno) return false;
  *value = v;
  return true;
}

}  // namespace

bool tokenNameInsertionAccepted(const char *insertion) {
  if (!insertion || !*insertion) return true;
  // The ctype functions need an unsigned char value; a negative char would be undefined behaviour.
  unsigned char c = static_cast<unsigned char>(*insertion);
  return isdigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::string firstWord(const char *text) {
  if (!text) return "";
  while (*text && isspace(static_cast<unsigned char>(*text))) text++;
  const char *end = text;
  while (*end && !isspace(static_cast<unsigned char>(*end))) end++;
  return std::string(text, end);
}

bool hexInsertionAccepted(const char *insertion) {
  if (!insertion || !*insertion) return true;
  char *end = nullptr;
  errno = 0;
  strtoll(insertion, &end, 16);
  return end != insertion && *end == '\0' && !errno;
}

RangeBounds checkRangeDialogBounds(uint32_t min, uint32_t max, const char *lower_text, const char *upper_text,
                                   uint32_t *lower, std::string *text) {
  long long lo = 0, up = 0;
  // The comparisons are made in long long, so "-1" stays negative and is refused instead of
  // wrapping to a large unsigned value.
  if (!readBound(lower_text, &lo) || lo < min || lo > max) return RangeBounds::lower_out_of_range;
  *lower = static_cast<uint32_t>(lo);
  if (!readBound(upper_text, &up) || up < lo || up > max) return RangeBounds::upper_out_of_range;
  char range[32];
  snprintf(range, sizeof range, "%5x - %5x", static_cast<unsigned>(lo), static_cast<unsigned>(up));
  *text = range;
  return RangeBounds::ok;
}

std::string boundLabelText(const char *bound, uint32_t from, uint32_t to, bool trailing_blanks) {
  char label[80];
  snprintf(label, sizeof label, "%s (%x - %x)%s", bound, static_cast<unsigned>(from), static_cast<unsigned>(to),
           trailing_blanks ? "    " : "");
  return label;
}
