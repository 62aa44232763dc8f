// The items of the device editor's range lists: list kinds and their limits,
// the value checks, the item texts, filling a list from a devInfo array and
// reading a list back into one.
//
// A value list (IRQ, DMA) holds "%d" items; a range list holds "%5x - %5x"
// items, or "%5x" for a range with equal bounds. A remap list beside a main
// list gives each position its other value; an item " " (or a position past
// the remap list's end) keeps the main entry's value. The main list holds
// what the session sees (the devInfo's irq, dma, ioports, memmapped), the
// remap list the host's (physirq, physdma, physioports, physmem).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexaladmin.h"

enum RangeType : int {
  RANGE_IRQ = 1,
  RANGE_DMA = 2,
  RANGE_IOPORT = 20,
  RANGE_MEMMAPPED = 24,
  RANGE_UMB = 28,
};
constexpr int RANGE_HEX_BIT = 0x10;    // the list holds hexadecimal ranges
constexpr int RANGE_REMAP_BIT = 0x20;  // a remap list: its main list's type plus this

inline int mainRangeType(int type) { return type & ~RANGE_REMAP_BIT; }
inline bool isHexRangeType(int type) { return (type & RANGE_HEX_BIT) != 0; }

struct RangeLimits {
  uint32_t min;
  uint32_t max;
};
// The limits of a range type (20, 24, 28; a remap type counts as its main
// type); false for another type.
bool rangeTypeLimits(int type, RangeLimits *limits);
// How many entries a value list takes: 16 IRQs, 8 DMA channels.
int valueListCapacity(int type);

// IRQ: 0, 2-7, 9-13, 15; DMA: 0-7. Another type prints an error and rejects.
bool checkValidValue(int type, long value);
// lower and upper within the range type's limits. Another type prints an
// error and rejects.
bool checkRangeBound(int type, uint32_t lower, uint32_t upper);

extern const char BLANK_ITEM[];  // " ": a position of a remap list that is not remapped
inline bool isBlankItem(const std::string &item) { return item == BLANK_ITEM; }

std::string valueItem(long value);
std::string rangeItem(uint32_t lower, uint32_t upper);
// Reads a range item: longer than 9 characters "lower - upper", else one
// bound. False when the text does not read so.
bool parseRangeItem(const std::string &item, devRange *range);
// Reads a value item: digits only.
bool parseValueItem(const std::string &item, long *value);
// Whether two ranges share an address.
inline bool rangesOverlap(devRange a, devRange b) { return a.end >= b.start && b.end >= a.start; }

// The items of a frame's two lists from devInfo arrays. The remap list is
// empty when no physical entries exist; a physical entry equal to its main
// entry is " ".
struct ListItems {
  std::vector<std::string> main;
  std::vector<std::string> remap;
};
ListItems valueListItems(const int32_t *values, int count, const int32_t *physical, int physcount);
ListItems rangeListItems(const devRange *ranges, int count, const devRange *physical, int physcount);

// Reading back. A value list gives at most its capacity of values.
std::vector<int32_t> readValueItems(int type, const std::vector<std::string> &items);
std::vector<devRange> readRangeItems(const std::vector<std::string> &items);
// A remap list read back against its main list: one entry per main position,
// the remapped one or the main entry's.
std::vector<int32_t> readRemapValues(int type, const std::vector<std::string> &main,
                                     const std::vector<std::string> &remap);
std::vector<devRange> readRemapRanges(const std::vector<std::string> &main, const std::vector<std::string> &remap);

// The physical lists of a direct token: no value twice, no two ranges that
// share an address.
bool valuesDistinct(const std::vector<int32_t> &values);
bool rangesDisjoint(const std::vector<devRange> &ranges);
