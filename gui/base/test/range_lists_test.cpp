// The device editor's range lists: items, value and bound checks, adding,
// remapping and reading the lists back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/range_edits.h"
#include "base/range_items.h"

namespace {

using Items = std::vector<std::string>;

// Runs the range and value helpers over small tables and compares results with expected texts,
// numbers and verdicts. Two parallel string lists carry the data: a main list of virtual entries
// and a remap list of physical ones, matched by position. A blank remap item, or a position past
// that list's end, means the physical entry equals the main one. The first tests cover the checks
// and the conversion between numbers and item texts; the later ones add, remap and remove entries
// on top of that.
TEST(RangeItems, ValueChecksByType) {
  // The loop runs one step past both ends, so -1 and 16 test the limits. Of 0 to 15, the values 1,
  // 8 and 14 are refused.
  for (long irq = -1; irq <= 16; irq++) {
    bool valid = irq >= 0 && irq <= 15 && irq != 1 && irq != 8 && irq != 14;
    EXPECT_EQ(checkValidValue(RANGE_IRQ, irq), valid) << "IRQ " << irq;
    // The remap bit leaves the value rule unchanged: 14 is refused as a physical IRQ just as it is
    // as a virtual one.
    EXPECT_EQ(checkValidValue(RANGE_IRQ + RANGE_REMAP_BIT, irq), valid) << "remap IRQ " << irq;
  }
  for (long dma = -1; dma <= 8; dma++) EXPECT_EQ(checkValidValue(RANGE_DMA, dma), dma >= 0 && dma <= 7) << dma;
  // The capture has to start before the two calls, because their messages on standard output are
  // part of what is tested. Each check knows its own types: the value check refuses I/O ports and
  // the bound check refuses IRQs, returning false in both cases.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(checkValidValue(RANGE_IOPORT, 3));
  EXPECT_FALSE(checkRangeBound(RANGE_IRQ, 0, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "checkValidValue: ERROR: unknown type 0x14\ncheckRangeBound: ERROR: unknown type 0x1\n");
}

// Both ends of a range must lie within the bounds of its type, and the bounds are inclusive. 0x7f0
// to 0x80f starts inside the I/O limit of 0x7ff but ends beyond it, so it fails; 0xbffff to
// 0xc0000 fails for its first address alone.
TEST(RangeItems, BoundsByType) {
  struct Case {
    int type;
    uint32_t lower, upper;
    bool within;
  } const cases[] = {
      {RANGE_IOPORT, 0, 0x7ff, true},          {RANGE_IOPORT, 0x7f0, 0x80f, false},
      {RANGE_MEMMAPPED, 0xc0000, 0xeffff, true}, {RANGE_MEMMAPPED, 0xbffff, 0xc0000, false},
      {RANGE_MEMMAPPED, 0xe0000, 0xf0000, false}, {RANGE_UMB, 0xa0000, 0xfffff, true},
      {RANGE_UMB, 0x9ffff, 0xa1000, false},     {RANGE_IOPORT + RANGE_REMAP_BIT, 0x340, 0x35f, true},
  };
  for (const Case &c : cases) EXPECT_EQ(checkRangeBound(c.type, c.lower, c.upper), c.within) << c.type << " " << c.lower;
}

// Addresses are written in hex, padded with blanks to five places, and a range of one address is
// written as a single number. The parser undoes this: "  2e8" gives 0x2e8 as both start and end,
// while a blank item, a missing end or a non-hex text is refused.
TEST(RangeItems, ItemTextsReadBack) {
  EXPECT_EQ(rangeItem(0x3f8, 0x3ff), "  3f8 -   3ff");
  EXPECT_EQ(rangeItem(0x2e8, 0x2e8), "  2e8");
  EXPECT_EQ(rangeItem(0xc8000, 0xcffff), "c8000 - cffff");
  EXPECT_EQ(valueItem(12), "12");
  struct Case {
    const char *item;
    bool reads;
    devRange range;
  } const cases[] = {
      {"  3f8 -   3ff", true, {0x3f8, 0x3ff}}, {"  2e8", true, {0x2e8, 0x2e8}}, {"c8000 - cffff", true, {0xc8000, 0xcffff}},
      {" ", false, {}},                       {"  3f8 - ", false, {}},       {"zz", false, {}},
  };
  for (const Case &c : cases) {
    devRange r = {0, 0};
    ASSERT_EQ(parseRangeItem(c.item, &r), c.reads) << c.item;
    // The range is compared only after a successful read; what a refused text leaves in r is not
    // tested.
    if (c.reads) {
      EXPECT_TRUE(r.start == c.range.start && r.end == c.range.end) << c.item;
    }
  }
}

TEST(RangeItems, FillingAndReadingBackWithRemaps) {
  const int32_t irq[] = {5, 7};
  const int32_t physirq[] = {10, 7};
  // Physical 10 differs from virtual 5 and gets an item of its own. 7 maps to itself, yet still
  // takes a blank place so that both lists keep the same positions.
  ListItems values = valueListItems(irq, 2, physirq, 2);
  EXPECT_EQ(values.main, (Items{"5", "7"}));
  EXPECT_EQ(values.remap, (Items{"10", " "})) << "an entry equal to its main entry is blank";
  // With no physical values at all the remap list stays empty instead of being filled with blanks.
  EXPECT_TRUE(valueListItems(irq, 2, nullptr, 0).remap.empty());
  EXPECT_EQ(readValueItems(RANGE_IRQ, values.main), (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(readRemapValues(RANGE_IRQ + RANGE_REMAP_BIT, values.main, values.remap), (std::vector<int32_t>{10, 7}));
  EXPECT_EQ(readRemapValues(RANGE_IRQ + RANGE_REMAP_BIT, values.main, Items{"3"}), (std::vector<int32_t>{3, 7}))
      << "positions past the remap list's end keep their main entry";

  // Two ranges with just one physical counterpart: the second position has none, so its remap item
  // is blank and reading back returns 0x2e8 from the main list.
  const devRange io[] = {{0x300, 0x31f}, {0x2e8, 0x2e8}};
  const devRange physio[] = {{0x340, 0x35f}};
  ListItems ranges = rangeListItems(io, 2, physio, 1);
  EXPECT_EQ(ranges.main, (Items{"  300 -   31f", "  2e8"}));
  EXPECT_EQ(ranges.remap, (Items{"  340 -   35f", " "}));
  std::vector<devRange> back = readRemapRanges(ranges.main, ranges.remap);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0].start == 0x340 && back[0].end == 0x35f && back[1].start == 0x2e8 && back[1].end == 0x2e8);

  Items many;
  // The modulo keeps the ten values within 0 to 7, all valid DMA channels, so it is the cap and
  // not the value check that shortens the result to 8.
  for (int i = 0; i < 10; i++) many.push_back(valueItem(i % 8));
  EXPECT_EQ(readValueItems(RANGE_DMA, many).size(), 8u) << "a DMA list reads at most 8 values";
}

// Distinctness holds across the whole list, not just between neighbours, as 5, 10, 5 shows. Range
// ends are inclusive: 0x31f followed by 0x320 is disjoint, but two ranges that both contain 0x31f
// are not.
TEST(RangeItems, PhysicalListsChecks) {
  EXPECT_TRUE(valuesDistinct({5, 7, 10}));
  EXPECT_FALSE(valuesDistinct({5, 10, 5}));
  EXPECT_TRUE(rangesDisjoint({{0x300, 0x31f}, {0x320, 0x33f}}));
  EXPECT_FALSE(rangesDisjoint({{0x300, 0x31f}, {0x31f, 0x33f}}));
}

// Entries are compared by value, not by text, so "05" duplicates "5", and trailing characters as
// in "5a" make a number invalid. For ranges an identical entry is a duplicate and a partial one an
// overlap: 3f0 to 3f9 meets 3f8, while 3f0 to 3f7 just misses it. A reversed range is reported as
// overlap too. One address is enough for an I/O port but not for the two memory types.
TEST(RangeEdits, AddingEntries) {
  const Items ports = {"  3f8 -   3ff"};
  struct Case {
    int type;
    Items main;
    const char *text;
    RangeEdit result;
    // Null where the entry is refused; the item text is compared only for accepted ones.
    const char *item;
  } const cases[] = {
      {RANGE_IRQ, {}, "5", RangeEdit::ok, "5"},
      {RANGE_IRQ, {}, "8", RangeEdit::invalid, nullptr},
      {RANGE_IRQ, {}, "14", RangeEdit::invalid, nullptr},
      {RANGE_IRQ, {}, "5a", RangeEdit::invalid, nullptr},
      {RANGE_IRQ, {"5"}, "5", RangeEdit::duplicate, nullptr},
      {RANGE_IRQ, {"5"}, "05", RangeEdit::duplicate, nullptr},
      {RANGE_DMA, {}, "7", RangeEdit::ok, "7"},
      {RANGE_DMA, {}, "8", RangeEdit::invalid, nullptr},
      {RANGE_IOPORT, ports, "  3f8 -   3ff", RangeEdit::duplicate, nullptr},
      {RANGE_IOPORT, ports, "  3f0 -   3f9", RangeEdit::overlap, nullptr},
      {RANGE_IOPORT, ports, "  3f0 -   3f7", RangeEdit::ok, "  3f0 -   3f7"},
      {RANGE_IOPORT, ports, "  2e8 -   2e8", RangeEdit::ok, "  2e8"},
      {RANGE_IOPORT, ports, "  3ff -   3ff", RangeEdit::overlap, nullptr},
      {RANGE_IOPORT, ports, "  300 -   2ff", RangeEdit::overlap, nullptr},
      {RANGE_MEMMAPPED, {}, "c8000 - c8000", RangeEdit::invalid, nullptr},
      {RANGE_UMB, {}, "d0000 - d0000", RangeEdit::invalid, nullptr},
      {RANGE_MEMMAPPED, {}, "c8000 - cffff", RangeEdit::ok, "c8000 - cffff"},
  };
  for (const Case &c : cases) {
    std::string item;
    EXPECT_EQ(addListEntry(c.type, c.main, c.text, &item), c.result) << c.type << " '" << c.text << "'";
    if (c.item) {
      EXPECT_EQ(item, c.item) << c.text;
    }
  }
}

// The count passed in is the number of entries already present, so 15 IRQs leave room for one more
// and 16 leave none.
TEST(RangeEdits, FullValueLists) {
  EXPECT_FALSE(valueListFull(RANGE_IRQ, 15));
  EXPECT_TRUE(valueListFull(RANGE_IRQ, 16));
  EXPECT_TRUE(valueListFull(RANGE_DMA, 8));
  EXPECT_EQ(valueListFullText(RANGE_IRQ), "Can not have more than 16 IRQs.");
  EXPECT_EQ(valueListFullText(RANGE_DMA), "Can not have more than 8 DMAs.");
}

// For a range the user enters only the physical start; the end follows from the main entry's
// length. 300 to 31f moved to 340 ends at 340 + 1f = 35f, and moved to 7f0 it would end at 80f,
// above the I/O limit. Adding 1f to fffffff0 exceeds 32 bits and must still count as out of bound,
// not wrap to a small end. IRQ texts are strictly decimal: neither "0xa" nor a trailing blank
// passes.
TEST(RangeEdits, Remapping) {
  struct Case {
    int type;
    Items main, remap;
    // Index into the main list of the entry to remap. The new value is checked against the remaps
    // at other positions, such as 350 against 340 to 35f.
    size_t position;
    const char *text;
    RangeEdit result;
    const char *item;
  } const cases[] = {
      {RANGE_IRQ + RANGE_REMAP_BIT, {"5"}, {}, 0, "10", RangeEdit::ok, "10"},
      {RANGE_IRQ + RANGE_REMAP_BIT, {"5", "7"}, {" ", "10"}, 0, "10", RangeEdit::duplicate, nullptr},
      {RANGE_IRQ + RANGE_REMAP_BIT, {"5"}, {}, 0, "14", RangeEdit::invalid, nullptr},
      {RANGE_IRQ + RANGE_REMAP_BIT, {"5"}, {}, 0, "0xa", RangeEdit::invalid, nullptr},
      {RANGE_IRQ + RANGE_REMAP_BIT, {"5"}, {}, 0, "10 ", RangeEdit::invalid, nullptr},
      {RANGE_IOPORT + RANGE_REMAP_BIT, {"  300 -   31f"}, {}, 0, "340", RangeEdit::ok, "  340 -   35f"},
      {RANGE_IOPORT + RANGE_REMAP_BIT, {"  300 -   31f"}, {}, 0, "7f0", RangeEdit::out_of_bound, nullptr},
      {RANGE_IOPORT + RANGE_REMAP_BIT, {"  300 -   31f", "  2e8"}, {"  340 -   35f"}, 1, "350", RangeEdit::overlap, nullptr},
      {RANGE_IOPORT + RANGE_REMAP_BIT, {"  300 -   31f"}, {}, 0, "fffffff0", RangeEdit::out_of_bound, nullptr},
      {RANGE_IOPORT + RANGE_REMAP_BIT, {"  300 -   31f"}, {}, 0, "100000000", RangeEdit::invalid, nullptr},
      {RANGE_IOPORT + RANGE_REMAP_BIT, {"  300 -   31f"}, {}, 0, "34g", RangeEdit::invalid, nullptr},
      {RANGE_MEMMAPPED + RANGE_REMAP_BIT, {"c8000 - cffff"}, {}, 0, "e8000", RangeEdit::ok, "e8000 - effff"},
  };
  for (const Case &c : cases) {
    std::string item;
    EXPECT_EQ(remapListEntry(c.type, c.main, c.remap, c.position, c.text, &item), c.result) << c.text;
    if (c.item) {
      EXPECT_EQ(item, c.item) << c.text;
    }
  }
}

TEST(RangeEdits, RemapUnmapAndRemoveKeepPositions) {
  Items main = {"3", "5", "7"}, remap;
  // Putting an item at position 1 of an empty remap list fills the other places with blanks;
  // without them "10" would belong to virtual 3.
  putRemapItem(&remap, main.size(), 1, "10");
  EXPECT_EQ(remap, (Items{" ", "10", " "})) << "padded to the main list's length";
  EXPECT_TRUE(isRemapped(remap, 1));
  EXPECT_FALSE(isRemapped(remap, 0));
  // A position past the end counts as not remapped, so callers may ask about a list that was never
  // filled.
  EXPECT_FALSE(isRemapped(remap, 5));
  EXPECT_EQ(readValueItems(RANGE_IRQ, main), (std::vector<int32_t>{3, 5, 7}));
  EXPECT_EQ(readRemapValues(RANGE_IRQ + RANGE_REMAP_BIT, main, remap), (std::vector<int32_t>{3, 10, 7}));
  // Unmapping blanks the item instead of erasing it, since erasing would shift the later items
  // onto the wrong main entries.
  clearRemapItem(&remap, 1);
  EXPECT_EQ(readRemapValues(RANGE_IRQ + RANGE_REMAP_BIT, main, remap), (std::vector<int32_t>{3, 5, 7}))
      << "unmapping makes the physical IRQ 5 again";
  putRemapItem(&remap, main.size(), 2, "9");
  // Removal, in contrast, takes the position out of both lists: "9" moves from 2 to 1 together
  // with its main entry "7".
  removeListEntry(&main, &remap, 0);
  EXPECT_EQ(main, (Items{"5", "7"}));
  EXPECT_EQ(remap, (Items{" ", "9"}));
  // The remap list may be shorter than the main list, here empty, and the main entry is still
  // removed.
  Items short_remap;
  removeListEntry(&main, &short_remap, 1);
  EXPECT_EQ(main, (Items{"5"}));
  // Values are quoted and asked for in decimal; of a range just the start is quoted, in hex.
  EXPECT_EQ(remapPromptText(RANGE_IRQ + RANGE_REMAP_BIT, "5"), "Remaps virtual 5 to physical (dec):");
  EXPECT_EQ(remapPromptText(RANGE_IOPORT + RANGE_REMAP_BIT, "  300 -   31f"), "Remaps virtual 0x300 to physical (hex):");
}

}  // namespace
