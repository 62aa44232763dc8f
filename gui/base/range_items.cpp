/*
 * Turns value and range arrays into the text items of a main list and a remap list, and reads such
 * items back. Builders and parsers depend on the same text forms, so a change to one side has to
 * be made on the other. The parsers test only how an item is written; checkValidValue and
 * checkRangeBound have to be called separately for the limits.
 */
#include "range_items.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

const char BLANK_ITEM[] = " ";

namespace {

struct RangeTypeRow {
  int type;
  RangeLimits limits;
};
constexpr RangeTypeRow kRangeTypes[] = {
    {RANGE_IOPORT, {0, 0x7ff}},
    {RANGE_MEMMAPPED, {0xc0000, 0xeffff}},
    {RANGE_UMB, {0xa0000, 0xfffff}},
};

// Indexed by IRQ number, the second row starting at 8, so 1, 8 and 14 are refused.
constexpr bool kValidIrq[ADM_MAX_IRQS] = {true, false, true, true, true, true, true, true,
                                          false, true, true, true, true, true, false, true};

// A hexadecimal number with optional blanks before it; *end is left after it.
bool readHex(const char *text, uint32_t *value, const char **end) {
  while (*text == ' ') text++;
  // Without this test strtoul would take a minus sign, or give 0 for text with no digits.
  if (!isxdigit(static_cast<unsigned char>(*text))) return false;
  char *stop = nullptr;
  unsigned long v = strtoul(text, &stop, 16);
  // Where unsigned long has 64 bits, this rejects 0x100000000 instead of letting the cast cut it
  // to 0.
  if (v > 0xffffffffUL) return false;
  *value = static_cast<uint32_t>(v);
  *end = stop;
  return true;
}

}  // namespace

bool rangeTypeLimits(int type, RangeLimits *limits) {
  for (const RangeTypeRow &row : kRangeTypes) {
    if (row.type == mainRangeType(type)) {
      *limits = row.limits;
      return true;
    }
  }
  return false;
}

int valueListCapacity(int type) { return mainRangeType(type) == RANGE_IRQ ? ADM_MAX_IRQS : ADM_MAX_DMAS; }

bool checkValidValue(int type, long value) {
  switch (mainRangeType(type)) {
    case RANGE_IRQ:
      // The bounds come first because they guard the index into kValidIrq.
      return value >= 0 && value < ADM_MAX_IRQS && kValidIrq[value];
    case RANGE_DMA:
      return value >= 0 && value < ADM_MAX_DMAS;
    default:
      printf("checkValidValue: ERROR: unknown type 0x%x\n", static_cast<unsigned>(type));
      return false;
  }
}

bool checkRangeBound(int type, uint32_t lower, uint32_t upper) {
  RangeLimits limits;
  if (!rangeTypeLimits(type, &limits)) {
    printf("checkRangeBound: ERROR: unknown type 0x%x\n", static_cast<unsigned>(type));
    return false;
  }
  return lower >= limits.min && upper <= limits.max;
}

std::string valueItem(long value) { return std::to_string(value); }

std::string rangeItem(uint32_t lower, uint32_t upper) {
  char text[32];
  // A pair takes at least 13 characters (5 + 3 + 5), a single bound 5 to 8, and parseRangeItem
  // tells them apart by that length. 0x3f8 to 0x3ff gives "  3f8 -   3ff".
  if (upper > lower)
    snprintf(text, sizeof text, "%5x - %5x", static_cast<unsigned>(lower), static_cast<unsigned>(upper));
  else
    snprintf(text, sizeof text, "%5x", static_cast<unsigned>(lower));
  return text;
}

bool parseRangeItem(const std::string &item, devRange *range) {
  const char *end = nullptr;
  uint32_t lower = 0, upper = 0;
  if (!readHex(item.c_str(), &lower, &end)) return false;
  // Nine lies between the two lengths that rangeItem produces. A short "3f8-3ff" is read as one
  // bound and then fails on the text left over.
  if (item.size() > 9) {
    while (*end == ' ') end++;
    if (*end != '-' || !readHex(end + 1, &upper, &end)) return false;
  } else {
    upper = lower;
  }
  while (*end == ' ') end++;
  if (*end) return false;
  // Written only after the whole text was read, so a failure leaves *range as it was.
  range->start = lower;
  range->end = upper;
  return true;
}

bool parseValueItem(const std::string &item, long *value) {
  // Nine digits give at most 999999999, which fits the int32_t that readValueItems casts to.
  if (item.empty() || item.size() > 9) return false;
  for (char c : item)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *value = strtol(item.c_str(), nullptr, 10);
  return true;
}

ListItems valueListItems(const int32_t *values, int count, const int32_t *physical, int physcount) {
  ListItems items;
  for (int i = 0; i < count; i++) {
    items.main.push_back(valueItem(values[i]));
    if (physcount == 0) continue;
    // Values {5, 7} with physical {5, 10} give the remap items " " and "10"; a position past
    // physcount is blank too.
    bool remapped = i < physcount && physical[i] != values[i];
    items.remap.push_back(remapped ? valueItem(physical[i]) : BLANK_ITEM);
  }
  return items;
}

ListItems rangeListItems(const devRange *ranges, int count, const devRange *physical, int physcount) {
  ListItems items;
  for (int i = 0; i < count; i++) {
    items.main.push_back(rangeItem(ranges[i].start, ranges[i].end));
    if (physcount == 0) continue;
    bool remapped = i < physcount && (physical[i].start != ranges[i].start || physical[i].end != ranges[i].end);
    items.remap.push_back(remapped ? rangeItem(physical[i].start, physical[i].end) : BLANK_ITEM);
  }
  return items;
}

std::vector<int32_t> readValueItems(int type, const std::vector<std::string> &items) {
  std::vector<int32_t> values;
  for (const std::string &item : items) {
    // Counts the values accepted so far, so an unreadable item uses up no capacity.
    if (static_cast<int>(values.size()) == valueListCapacity(type)) break;
    long v = 0;
    if (parseValueItem(item, &v)) values.push_back(static_cast<int32_t>(v));
  }
  return values;
}

std::vector<devRange> readRangeItems(const std::vector<std::string> &items) {
  std::vector<devRange> ranges;
  for (const std::string &item : items) {
    devRange r;
    if (parseRangeItem(item, &r)) ranges.push_back(r);
  }
  return ranges;
}

std::vector<int32_t> readRemapValues(int type, const std::vector<std::string> &main,
                                     const std::vector<std::string> &remap) {
  // Pairing is by position among the values read, so it relies on main items that all parse: a
  // dropped one shifts those after it against remap.
  std::vector<int32_t> values = readValueItems(type, main);
  for (size_t i = 0; i < values.size() && i < remap.size(); i++) {
    long v = 0;
    if (!isBlankItem(remap[i]) && parseValueItem(remap[i], &v)) values[i] = static_cast<int32_t>(v);
  }
  return values;
}

std::vector<devRange> readRemapRanges(const std::vector<std::string> &main, const std::vector<std::string> &remap) {
  std::vector<devRange> ranges = readRangeItems(main);
  for (size_t i = 0; i < ranges.size() && i < remap.size(); i++) {
    devRange r;
    if (!isBlankItem(remap[i]) && parseRangeItem(remap[i], &r)) ranges[i] = r;
  }
  return ranges;
}

bool valuesDistinct(const std::vector<int32_t> &values) {
  for (size_t i = 0; i < values.size(); i++)
    for (size_t j = i + 1; j < values.size(); j++)
      if (values[i] == values[j]) return false;
  return true;
}

// Bounds are inclusive: 0x300-0x30f and 0x30f-0x31f collide at 0x30f, while a second range
// starting at 0x310 passes. An empty list passes.
bool rangesDisjoint(const std::vector<devRange> &ranges) {
  for (size_t i = 0; i < ranges.size(); i++)
    for (size_t j = i + 1; j < ranges.size(); j++)
      if (rangesOverlap(ranges[i], ranges[j])) return false;
  return true;
}
