// What the device editor's small dialogs accept: the new token's name field,
// the one-word prompt, and the range dialog's bound fields.
#pragma once

#include <cstdint>
#include <string>

constexpr int TOKEN_NAME_FIELD_MAX = 12;  // characters the new token's name field takes

// An insertion into the name field: its first character must be a digit, a
// letter or "-" (only the first is tested, as a paste arrives whole).
bool tokenNameInsertionAccepted(const char *insertion);
// The text with leading white space skipped, cut at the next white space.
std::string firstWord(const char *text);

// An insertion into a bound field must read whole as one hexadecimal number
// (an optional sign and "0x" allowed).
bool hexInsertionAccepted(const char *insertion);

enum class RangeBounds { ok, lower_out_of_range, upper_out_of_range };
// The range dialog's OK: the lower bound within [min, max], then the upper
// within [lower, max]. *lower is set once the lower bound is accepted (the
// upper label then names it); *text is "%5x - %5x" when both pass.
RangeBounds checkRangeDialogBounds(uint32_t min, uint32_t max, const char *lower_text, const char *upper_text,
                                   uint32_t *lower, std::string *text);
// The label of a bound field: "Lower Bound (%x - %x)    " and alike.
std::string boundLabelText(const char *bound, uint32_t from, uint32_t to, bool trailing_blanks);
