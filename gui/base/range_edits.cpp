/*
 * Checks and applies edits to a main list and its remap list, which are paired by position.
 * addListEntry and remapListEntry change no list: they return an outcome and an item, which may be
 * filled in even on failure and counts only with ok. Both treat hexadecimal ranges and single
 * values separately. The remap list may be shorter than the main list; a missing or blank position
 * means not remapped. Capacity is a separate question, answered by valueListFull.
 */
#include "range_edits.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "range_items.h"

namespace {

// A number with nothing left over, 0 to 0xffffffff.
bool readWholeNumber(const std::string &text, int base, long long *value) {
  // strtoll would turn an empty text into 0 with nothing left over.
  if (text.empty()) return false;
  char *end = nullptr;
  // strtoll sets errno only on an error, so an old value must be cleared first. "1f" is 31 in base
  // 16, but in base 10 it leaves "f" and is refused.
  errno = 0;
  long long v = strtoll(text.c_str(), &end, base);
  if (*end || errno || v < 0 || v > 0xffffffffLL) return false;
  *value = v;
  return true;
}

RangeEdit addRange(int type, const std::vector<std::string> &main, const std::string &text, std::string *item) {
  devRange range;
  if (!parseRangeItem(text, &range)) return RangeEdit::invalid;
  // Reversed bounds are answered as an overlap, before the lists are looked at.
  if (range.start > range.end) return RangeEdit::overlap;
  if (range.start == range.end && mainRangeType(type) != RANGE_IOPORT) return RangeEdit::invalid;
  *item = rangeItem(range.start, range.end);
  // An equal range also overlaps, so this comparison has to come first for the answer to be
  // duplicate.
  for (const std::string &existing : main)
    if (existing == *item) return RangeEdit::duplicate;
  for (const devRange &existing : readRangeItems(main))
    if (rangesOverlap(existing, range)) return RangeEdit::overlap;
  return RangeEdit::ok;
}

RangeEdit addValue(int type, const std::vector<std::string> &main, const std::string &text, std::string *item) {
  long value = 0;
  if (!parseValueItem(text, &value)) return RangeEdit::invalid;
  *item = valueItem(value);
  // Compares the form that valueItem gives, not the typed text. A listed value is answered as
  // duplicate before its validity is checked.
  for (const std::string &existing : main)
    if (existing == *item) return RangeEdit::duplicate;
  return checkValidValue(type, value) ? RangeEdit::ok : RangeEdit::invalid;
}

}  // namespace

bool valueListFull(int type, size_t count) { return count >= static_cast<size_t>(valueListCapacity(type)); }

std::string valueListFullText(int type) {
  char text[64];
  snprintf(text, sizeof text, mainRangeType(type) == RANGE_IRQ ? "Can not have more than %d IRQs." : "Can not have more than %d DMAs.",
           valueListCapacity(type));
  return text;
}

RangeEdit addListEntry(int type, const std::vector<std::string> &main, const std::string &text, std::string *item) {
  return isHexRangeType(type) ? addRange(type, main, text, item) : addValue(type, main, text, item);
}

RangeEdit remapListEntry(int type, const std::vector<std::string> &main, const std::vector<std::string> &remap,
                         size_t position, const std::string &text, std::string *item) {
  if (position >= main.size()) return RangeEdit::invalid;
  long long value = 0;
  if (!readWholeNumber(text, isHexRangeType(type) ? 16 : 10, &value)) return RangeEdit::invalid;
  if (isHexRangeType(type)) {
    devRange from;
    if (!parseRangeItem(main[position], &from)) return RangeEdit::invalid;
    // The sum is made in 64 bits so that passing the top shows instead of wrapping. A range 0x300
    // to 0x31f moved to 0x200 ends at 0x21f; one of the same length moved to 0xfffffff0 would end
    // at 0x10000000f and is out of bound.
    uint64_t upper = static_cast<uint64_t>(value) + (from.end - from.start);
    if (upper > 0xffffffffULL || !checkRangeBound(type, static_cast<uint32_t>(value), static_cast<uint32_t>(upper)))
      return RangeEdit::out_of_bound;
    devRange to = {static_cast<uint32_t>(value), static_cast<uint32_t>(upper)};
    for (const std::string &existing : remap) {
      devRange r;
      // Blank positions are not remapped and take no part in the overlap test.
      if (!isBlankItem(existing) && parseRangeItem(existing, &r) && rangesOverlap(r, to)) return RangeEdit::overlap;
    }
    *item = rangeItem(to.start, to.end);
    return RangeEdit::ok;
  }
  *item = valueItem(static_cast<long>(value));
  for (const std::string &existing : remap)
    if (existing == *item) return RangeEdit::duplicate;
  if (value > 0xffff || !checkValidValue(type, static_cast<long>(value))) return RangeEdit::invalid;
  return RangeEdit::ok;
}

void putRemapItem(std::vector<std::string> *remap, size_t main_count, size_t position, const std::string &item) {
  // With four main entries, one remap item and position 2, the list grows to four and positions 1
  // and 3 stay blank.
  if (remap->size() < main_count) remap->resize(main_count, BLANK_ITEM);
  if (position < remap->size()) (*remap)[position] = item;
}

void clearRemapItem(std::vector<std::string> *remap, size_t position) {
  // A position past the end already counts as not remapped, so the list need not grow.
  if (position < remap->size()) (*remap)[position] = BLANK_ITEM;
}

bool isRemapped(const std::vector<std::string> &remap, size_t position) {
  return position < remap.size() && !isBlankItem(remap[position]);
}

void removeListEntry(std::vector<std::string> *main, std::vector<std::string> *remap, size_t position) {
  // Both lists lose the same position, so later entries move up together and stay paired.
  if (position < main->size()) main->erase(main->begin() + static_cast<long>(position));
  if (position < remap->size()) remap->erase(remap->begin() + static_cast<long>(position));
}

std::string remapPromptText(int type, const std::string &main_item) {
  char text[80];
  if (isHexRangeType(type)) {
    // Preset so that the prompt has a number to show even when the item does not parse.
    devRange from = {0, 0};
    parseRangeItem(main_item, &from);
    snprintf(text, sizeof text, "Remaps virtual 0x%x to physical (hex):", static_cast<unsigned>(from.start));
  } else {
    long value = 0;
    parseValueItem(main_item, &value);
    snprintf(text, sizeof text, "Remaps virtual %ld to physical (dec):", value);
  }
  return text;
}
