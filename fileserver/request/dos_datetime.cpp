/*
 * Packs struct tm fields into 16-bit DOS words, clamping years that seven bits can't hold.
 */
#include "dos_datetime.h"

namespace {

constexpr int DOS_FIRST_YEAR = 1980 - 1900;  // years as struct tm counts them
constexpr int DOS_LAST_YEAR = 2107 - 1900;

// The month counts from 0: 1 March 2024 is (124 - 80) << 9 | 3 << 5 | 1 = 0x5861.
uint16_t pack_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - DOS_FIRST_YEAR) << 9) | ((month + 1) << 5) | day);
}

}  // namespace

uint16_t TmToDosTime(const struct tm *t) {
  return static_cast<uint16_t>((t->tm_hour << 11) | (t->tm_min << 5) | (t->tm_sec / 2));
}

uint16_t TmToDosDate(const struct tm *t) {
  if (t->tm_year < DOS_FIRST_YEAR) return pack_date(DOS_FIRST_YEAR, 0, 1);
  if (t->tm_year > DOS_LAST_YEAR) return pack_date(DOS_LAST_YEAR, 11, 31);
  return pack_date(t->tm_year, t->tm_mon, t->tm_mday);
}
