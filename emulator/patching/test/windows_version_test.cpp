// The version predicates and ClearWindowsVersion.
#include <gtest/gtest.h>

#include "patching/windows_version.h"
#include "synthetic_tables.h"

namespace {

TEST(WindowsVersion, ThePredicatesByVersionAndSubVersion) {
  const struct {
    uint16_t version;
    uint32_t sub;
    bool win9x, osr2, win98;
  } rows[] = {{0, 0, false, false, false},         {WIN_VERSION_31, 0, false, false, false},
              {WIN_VERSION_WFW311, 0, false, false, false}, {WIN_VERSION_95, 0x02, true, false, false},
              {WIN_VERSION_95, 0x04, true, true, false},    {WIN_VERSION_98, 0x08, true, true, true},
              {0, 0x04, false, true, false}};
  // The row for Windows 98 with 0x08 has no 0x04 bit, so IsOSR2OrLater answers true by the version
  // alone. The row with version 0 and 0x04 shows the reverse: the bit is enough without a Windows
  // 9x version.
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.version << " " << r.sub);
    WinVersionNum = r.version;
    W9xDetectedVer = r.sub;
    EXPECT_EQ(IsWin9x(), r.win9x);
    EXPECT_EQ(IsOSR2OrLater(), r.osr2);
    EXPECT_EQ(IsWin98(), r.win98);
  }
  // The last row leaves 0x04 in a global that later tests in the process share.
  fixture::clear_windows_state();
}

TEST(WindowsVersion, ClearingKeepsTheLanguageAndTheSubVersion) {
  WinVersionNum = WIN_VERSION_31;
  emPatchState = EM_PATCH_WIN3;
  emCurrentLanguage = 2;
  // A nonzero value, so that an unwanted reset to 0 would show.
  W9xDetectedVer = 0x04;
  ClearWindowsVersion();
  EXPECT_EQ(WinVersionNum, 0);
  EXPECT_EQ(emPatchState, 0u);
  EXPECT_EQ(emCurrentLanguage, 2u);
  EXPECT_EQ(W9xDetectedVer, 0x04u);
  fixture::clear_windows_state();
}

}  // namespace
