// The symbol table: exact and nearest-below lookups per selector, the extra
// form, the three refusals with the table unchanged, and clearing that frees
// every name.
#include <gtest/gtest.h>

#include <string>

#include "guest_fixture.h"
#include "runtime/heap.h"
#include "runtime/malloc.h"
#include "trace/symbols.h"

namespace {

class SymbolsTest : public fixture::Guest {};

std::string found(uint16_t selector, uint32_t offset) {
  const char* s = emSymbolLookup(selector, offset);
  return s ? s : "(none)";
}

TEST_F(SymbolsTest, Lookups) {
  ASSERT_TRUE(emAddSym("Start", 0x1000, 0x28, 0));
  ASSERT_TRUE(emAddSym("Handler", 0x1200, 0x28, 0));
  ASSERT_TRUE(emAddSym("Other", 0x1230, 0x30, 0));
  ASSERT_TRUE(emAddSym("Seg", 0x100, 0x38, 0x1f));
  const struct {
    uint16_t selector;
    uint32_t offset;
    const char* text;
  } rows[] = {
      {0x28, 0x1234, "Handler+34"},  // the closest lower symbol of the same selector
      {0x28, 0x1200, "Handler"},     // an exact match is the name alone
      {0x28, 0x11ff, "Start+1ff"},
      {0x28, 0x0fff, "(none)"},      // nothing at or below
      {0x30, 0x1234, "Other+4"},     // another selector's symbols do not count
      {0x40, 0x1234, "(none)"},
      {0x38, 0x180, "Seg(1f)+80"},   // with its extra word
      {0x38, 0x100, "Seg"},
  };
  for (const auto& r : rows) EXPECT_EQ(found(r.selector, r.offset), r.text) << r.selector << ":" << r.offset;
}

TEST_F(SymbolsTest, TheRefusalsLeaveTheTableUnchanged) {
  for (uint32_t i = 0; i < EM_SYMBOLS; ++i) ASSERT_TRUE(emAddSym("S", i * 16, 0x28, 0)) << i;
  EXPECT_FALSE(emAddSym("Late", 0x9000, 0x28, 0));
  EXPECT_EQ(emSymbolCount(), EM_SYMBOLS);
  EXPECT_EQ(found(0x28, 0x9000), "S+70d0") << "the 501st symbol is not there";
  emClearSymbols();
  const std::string longest(63, 'n'), too_long(64, 'x');
  EXPECT_TRUE(emAddSym(longest.c_str(), 0x10, 0x28, 0));
  EXPECT_FALSE(emAddSym(too_long.c_str(), 0x20, 0x28, 0));
  EXPECT_EQ(emSymbolCount(), 1u);
  EXPECT_EQ(found(0x28, 0x20), longest + "+10");
  EXPECT_EQ(log_text(), "emAddSym: Symbol Table Overflow\nemAddSym: Symbol Name '" + too_long + "' Too Long\n");
}

TEST_F(SymbolsTest, ANameCutAtItsFieldInTheLine) {
  const std::string guest_bytes(200, 'g');  // no NUL within the field
  EXPECT_FALSE(emAddSym(guest_bytes.c_str(), 0, 0x28, 0));
  EXPECT_EQ(log_text(), "emAddSym: Symbol Name '" + guest_bytes.substr(0, 64) + "' Too Long\n");
}

TEST_F(SymbolsTest, AFailedAllocationIsRefused) {
  EndEmBrkP = emrt::currentBreak();
  EXPECT_FALSE(emAddSym("Name", 0, 0x28, 0));
  EXPECT_EQ(emSymbolCount(), 0u);
  EXPECT_EQ(log_text().substr(log_text().find("emAddSym")), "emAddSym: malloc(5) failed\n");
}

TEST_F(SymbolsTest, ClearingFreesEveryName) {
  const uint32_t before = emrt::mallocBlocksInUse();
  for (uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(emAddSym("Name", i, 0x28, 0));
  EXPECT_EQ(emrt::mallocBlocksInUse(), before + 40);
  emClearSymbols();
  EXPECT_EQ(emrt::mallocBlocksInUse(), before);
  EXPECT_EQ(emSymbolCount(), 0u);
  EXPECT_EQ(found(0x28, 5), "(none)");
}

}  // namespace
