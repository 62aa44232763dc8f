// The patch-list interpreter: directives keyed to the sub-version bits,
// captures, the range byte under the level check, whole-or-nothing writes,
// HLT registration and the bounds of the checked access.
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "patch_fixture.h"
#include "host/host_layer.h"
#include "patching/hlt_table.h"
#include "patching/patch_process.h"
#include "patching/windows_version.h"
#include "runtime/build_kind.h"
#include "startup/em_state.h"
#include "trace/trace_mask.h"

namespace {

using fixture::capture_rec;
using fixture::directive;
using fixture::rec;
using testing::KilledBySignal;

constexpr uint32_t kBase = 0x30000;

class PatchProcessTest : public fixture::Patching {
 protected:
  // Runs a list at kBase. The sixth argument is 0, so a list that passes is written;
  // TheCheckLineOfTraceBit31 passes 1 there to check only.
  int apply(const std::vector<PatchRecord>& list, int level_check = 0, uint32_t extra = 0,
            uint64_t window = PATCH_UNBOUNDED) {
    return PatchCheckAndApply(list.data(), uint32_t(list.size()), kBase, extra, level_check, 0, window);
  }
};

// The directive's argument is a mask and its offset a shift for the records after it. With bits
// 0x02 or 0x04 the mask 0x06 is met and the record at 0x10 lands at kBase + 0x110; with 0x01 or no
// bits it stays at kBase + 0x10.
TEST_F(PatchProcessTest, SetBaseFollowsTheSubVersionBits) {
  const std::vector<PatchRecord> list = {directive(PATCH_SET_BASE, 0x06, 0x100), rec(0x10, 0xAA, 0xBB)};
  const struct {
    uint32_t detected;
    uint32_t written_at;
  } rows[] = {{0x02, kBase + 0x110}, {0x04, kBase + 0x110}, {0x01, kBase + 0x10}, {0, kBase + 0x10}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.detected);
    // Both possible targets hold the old byte, so the compare passes at either one and only the
    // written byte tells which base was used.
    put(kBase + 0x10, {0xAA});
    put(kBase + 0x110, {0xAA});
    W9xDetectedVer = r.detected;
    ASSERT_EQ(apply(list), 0);
    EXPECT_EQ(bytes(r.written_at, 1), std::vector<uint8_t>{0xBB});
    const uint32_t other = r.written_at == kBase + 0x10 ? kBase + 0x110 : kBase + 0x10;
    EXPECT_EQ(bytes(other, 1), std::vector<uint8_t>{0xAA});
  }
}

TEST_F(PatchProcessTest, ConditionalBlocksApplyOnlyWithACommonBit) {
  // A block whose record would mismatch: it is skipped unless its mask meets the bits.
  const std::vector<PatchRecord> list = {rec(0, 0x11, 0x22), directive(PATCH_START_DEF, 0x0C), rec(1, 0x33, 0x44),
                                         directive(PATCH_END_DEF, 0x0C), rec(2, 0x55, 0x66)};
  const struct {
    uint32_t detected;
    uint8_t inside;
  } rows[] = {{0x08, 0x44}, {0x04, 0x44}, {0x03, 0x99}, {0, 0x99}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.detected);
    // When the block is to be skipped, its byte is 0x99, which is neither the old 0x33 nor the new
    // 0x44. Were the record looked at after all, the list would fail and the return value would
    // show it.
    put(kBase, {0x11, r.inside == 0x44 ? uint8_t(0x33) : uint8_t(0x99), 0x55});
    W9xDetectedVer = r.detected;
    ASSERT_EQ(apply(list), 0);
    EXPECT_EQ(bytes(kBase, 3), (std::vector<uint8_t>{0x22, r.inside, 0x66}));
  }
}

TEST_F(PatchProcessTest, DirectiveErrorsFailTheListWithTheirLines) {
  const struct {
    const char* what;
    std::vector<PatchRecord> list;
    const char* line;
  } rows[] = {
      {"nested", {directive(PATCH_START_DEF, 1), directive(PATCH_START_DEF, 1)}, "PatchProcess: nested ifdefs not allowed\n"},
      {"mismatched", {directive(PATCH_START_DEF, 1), directive(PATCH_END_DEF, 2)}, "PatchProcess: mismatched START_DEF/END_DEF\n"},
      {"missing", {directive(PATCH_END_DEF, 1)}, "PatchProcess: missing START_DEF\n"},
      {"unknown", {directive(7, 0)}, "PatchProcess: unknown directive type 7\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    put(kBase, {0x11});
    // A valid record goes ahead of the faulty directives, so the unchanged byte shows that an
    // error later in the list also holds back the records before it.
    std::vector<PatchRecord> list = {rec(0, 0x11, 0x22)};
    list.insert(list.end(), r.list.begin(), r.list.end());
    EXPECT_EQ(apply(list), -1);
    EXPECT_EQ(bytes(kBase, 1), std::vector<uint8_t>{0x11}) << "nothing written";
    // Comparing with kTraceBuild checks both ways: the line must be there in a trace build and
    // must be absent in any other.
    EXPECT_EQ(log_text().find(r.line) != std::string::npos, kTraceBuild) << log_text();
  }
}

// Captures 1 to 4 supply the bytes of the value from the lowest up, so 78 56 34 12 becomes
// 0x12345678. Their new bytes equal what the guest already holds, so these four places look the
// same afterwards.
TEST_F(PatchProcessTest, CapturesAssembleTheDisplayCallOffset) {
  put(kBase, {0x78, 0x56, 0x34, 0x12, 0xEE, 0xDD});
  const std::vector<PatchRecord> list = {capture_rec(0, 0x78, 1), capture_rec(1, 0x56, 2), capture_rec(2, 0x34, 3),
                                         capture_rec(3, 0x12, 4),
                                         capture_rec(4, 0x01, 0),       // capture 0: not compared, still written
                                         capture_rec(5, 0x02, 0x101)};  // the flag bits extend the number: none
  // The start value shares no byte with the expected one, so a capture that did not arrive would
  // show. The record numbered 0x101 has 1 in its range byte; taken for capture 1, it would disturb
  // the lowest byte.
  W95VddSSMCallOff = 0xCCCCCCCC;
  ASSERT_EQ(apply(list), 0);
  EXPECT_EQ(W95VddSSMCallOff, 0x12345678u);
  EXPECT_EQ(bytes(kBase + 4, 2), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(log_text().find("PatchProcess: W95VddSSMCallOff 12345678\n") != std::string::npos, kTraceBuild);
}

// The rows fit a range byte with the lowest level in bits 0 and 1 and the highest in bits 2 and 3:
// 0x08 covers levels 0 to 2, 0x04 covers 0 to 1, and 0x09 covers 1 to 2 and so leaves out level 0.
// With the level check off, the range is not consulted.
TEST_F(PatchProcessTest, TheRangeByteUnderTheLevelCheck) {
  const struct {
    uint8_t range;
    int level_check;
    uint32_t level;
    bool written;
  } rows[] = {{0x08, 1, 0, true},  {0x08, 1, 1, true},  {0x08, 1, 2, true},  {0x08, 1, 3, false},
              {0x04, 1, 1, true},  {0x04, 1, 2, false}, {0x09, 1, 0, false}, {0x08, 0, 3, true},
              {0x00, 0, 2, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "range " << int(r.range) << " check " << r.level_check << " level " << r.level);
    put(kBase, {0x11});
    vxl_security = r.level;
    // A record outside its range is passed over and is no failure: the call returns 0 whether or
    // not the byte was written.
    ASSERT_EQ(apply({rec(0, 0x11, 0x22, r.range)}, r.level_check), 0);
    EXPECT_EQ(bytes(kBase, 1), std::vector<uint8_t>{uint8_t(r.written ? 0x22 : 0x11)});
  }
}

// None of the five guest bytes equals its record's old byte; each equals the new one. A record
// must accept either, or a list could not be applied a second time over its own result.
TEST_F(PatchProcessTest, AListAlreadyHoldingItsNewBytesMatchesAndStays) {
  put(kBase, {0xF0, 0x5F, 0x19, 0x90, 0x90});
  const std::vector<PatchRecord> list = {rec(0, 0x9A, 0xF0), rec(1, 0x00, 0x5F), rec(2, 0x00, 0x19),
                                         rec(3, 0xCB, 0x90), rec(4, 0x00, 0x90)};
  ASSERT_EQ(apply(list), 0);
  EXPECT_EQ(bytes(kBase, 5), (std::vector<uint8_t>{0xF0, 0x5F, 0x19, 0x90, 0x90}));
}

TEST_F(PatchProcessTest, OneDifferingByteLeavesGuestMemoryAsItWas) {
  const std::vector<PatchRecord> list = {rec(0, 0x0F, 0xF0), rec(1, 0x01, 0x51), rec(0x20, 0xE6, 0x87),
                                         rec(0x21, 0x70, 0xC9)};
  // Each round spoils the byte of one record, by its index in the list. Index 3 is the telling
  // case: three records have matched by then and still none may be written.
  for (uint32_t differing : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(differing);
    put(kBase, {0x0F, 0x01});
    put(kBase + 0x20, {0xE6, 0x70});
    *guestLinear(kBase + list[differing].offset) = 0x55;
    // The span runs from 0x10 below the base to 0x2F above it, which takes in both groups of
    // records and the bytes around them.
    const std::vector<uint8_t> before = bytes(kBase - 0x10, 0x40);
    EXPECT_EQ(apply(list), -1);
    EXPECT_EQ(bytes(kBase - 0x10, 0x40), before);
  }
  if (kTraceBuild) {
    const std::string log = log_text();
    const size_t at = log.find("Patch Mismatch.  Current values: \n");
    ASSERT_NE(at, std::string::npos) << log;
    // Four rounds have each logged a mismatch, so the text is cut at the next report. The first
    // round put 0x55 at offset 0, hence the 55 at location 30000.
    const std::string first = log.substr(at, log.find("Patch Mismatch", at + 1) - at);
    fixture::expect_in_order(first, std::vector<std::string>{
        "  location 2fff0: 0\n", "  location 30000: 55\n", "  location 30001: 1\n", "  location 3000f: 0\n"});
    EXPECT_EQ(first.find("  location 30010:"), std::string::npos) << "32 bytes from 16 below";
    EXPECT_EQ(first.find("  location 2ffef:"), std::string::npos);
  } else {
    EXPECT_EQ(log_text().find("Patch Mismatch"), std::string::npos);
  }
}

TEST_F(PatchProcessTest, TheCheckLineOfTraceBit31) {
  emTraceMask = EM_TRACE_VERBOSE;
  // The old byte is put at the record's own offset, but the extra offset 0x10 moves the compare to
  // kBase + 0x14, so the first call fails. The second succeeds once the byte is there, and the log
  // gives the sum, offset 14.
  put(kBase + 4, {0x9C});
  ASSERT_EQ(PatchCheckAndApply(std::vector<PatchRecord>{rec(4, 0x9C, 0xF4)}.data(), 1, kBase, 0x10, 0, 1), -1);
  put(kBase + 0x14, {0x9C});
  ASSERT_EQ(PatchCheckAndApply(std::vector<PatchRecord>{rec(4, 0x9C, 0xF4)}.data(), 1, kBase, 0x10, 0, 1), 0);
  EXPECT_EQ(bytes(kBase + 0x14, 1), std::vector<uint8_t>{0x9C}) << "check only";
  EXPECT_EQ(log_text().find("PatchChk: vaddr 30014: offset 14 from 9c to f4, cur val 9c\n") != std::string::npos,
            kTraceBuild)
      << log_text();
}

TEST_F(PatchProcessTest, HltPointsRegisterTheReplacedInstruction) {
  const std::vector<PatchRecord> list = {rec(0, 0x9C, 0xF4), rec(7, 0x9D, 0xF4), rec(9, 0x90, 0xF4),
                                         rec(11, 0x9C, 0xF4, 0, PATCH_OFF)};
  put(kBase, {0x9C});
  put(kBase + 7, {0x9D, 0x00, 0x90, 0x00, 0x9C});
  ASSERT_EQ(apply(list), 0);
  // The list is applied first and registered in a second pass. By then guest memory holds 0xF4 at
  // these places, so the replaced instruction can be known only from each record's old byte: 0x9C
  // gives PUSHF, 0x9D gives POPF.
  ASSERT_EQ(PatchProcess(list.data(), uint32_t(list.size()), kBase, 0, 0, PATCH_REGISTER_HLT), 0);
  EXPECT_EQ(HltNumPatches(), 3u);
  EXPECT_EQ(HltPeek(kBase), HLT_OP_PUSHF);
  EXPECT_EQ(HltPeek(kBase + 7), HLT_OP_POPF);
  EXPECT_EQ(HltPeek(kBase + 9), HLT_OP_HLT) << "a NOP is registered as HLT";
  EXPECT_EQ(HltPeek(kBase + 11), 0) << "an off record registers nothing";
  EXPECT_EQ(bytes(kBase + 7, 5), (std::vector<uint8_t>{0xF4, 0x00, 0xF4, 0x00, 0x9C}));
}

TEST_F(PatchProcessTest, AFullHltTableEndsTheEmulatorWithCode2) {
  // Takes every slot, at addresses away from kBase, so that the one registration below finds no
  // room.
  for (uint32_t i = 0; i < MAX_PATCH; ++i) ASSERT_NE(HltAddPatch(0x100000 + i, HLT_OP_PUSHF), nullptr);
  const std::vector<PatchRecord> list = {rec(0, 0x9C, 0xF4)};
  // EXPECT_EXIT runs the call in a child process. The test itself goes on and then reads the log
  // lines that the child left.
  EXPECT_EXIT(PatchProcess(list.data(), 1, kBase, 0, 0, PATCH_REGISTER_HLT), KilledBySignal(SIGTERM), "");
  const std::string log = log_text();
  EXPECT_NE(log.find("PatchProcess: Out of hlt patch array mem\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Unknown Trap"), std::string::npos) << "code 2 has no trap report";
}

TEST_F(PatchProcessTest, WhatFailsWithoutAnyWrite) {
  put(kBase, {0x11, 0x11});
  const std::vector<PatchRecord> one = {rec(0, 0x11, 0x22)};
  const std::vector<PatchRecord> outside = {rec(0, 0x11, 0x22), rec(0x10, 0x00, 0x33)};
  EXPECT_EQ(PatchCheckAndApply(nullptr, 0, kBase, 0, 0, 0), -1) << "no list";
  EXPECT_EQ(PatchCheckAndApply(one.data(), 0, kBase, 0, 0, 0), -1) << "count 0";
  // A window of 0x10 admits offsets 0 to 0xF, so the record at 0x10 is the first one outside. The
  // last check of this test widens the window by one byte and the same list passes.
  EXPECT_EQ(apply(outside, 0, 0, 0x10), -1) << "a record beyond the window";
  // The record's offset is 0, but with the extra 0x10 it lies at 0x10, again just past the window.
  EXPECT_EQ(apply(one, 0, 0x10, 0x10), -1) << "the extra offset counts against the window";
  EXPECT_EQ(bytes(kBase, 1), std::vector<uint8_t>{0x11});
  EXPECT_EQ(PatchCheckAndApply(one.data(), 1, 0xB0FFFFFF, 1, 0, 0), -1) << "the memory image";
  emGuestMemorySize = 0x100000;
  // The old byte is 0xFF so that a read beyond memory that yielded all ones would count as a
  // match. The -1 must then come from the bounds check and not from the compare.
  const std::vector<PatchRecord> all_ones = {rec(0, 0xFF, 0x90)};
  EXPECT_EQ(PatchCheckAndApply(all_ones.data(), 1, 0x100000, 0, 0, 0), -1) << "beyond guest memory, paging off";
  // The full size comes back before the remaining checks, which need kBase to be reachable for
  // their own reasons to decide the result.
  emGuestMemorySize = EM_PHYSICAL_WINDOW;
  EXPECT_EQ(PatchProcess(one.data(), 1, kBase, 0, 0, 3), -1);
  EXPECT_EQ(log_text().find("PatchProcess: unknown patching operation\n") != std::string::npos, kTraceBuild);
  EXPECT_EQ(bytes(kBase, 2), (std::vector<uint8_t>{0x11, 0x11}));
  EXPECT_EQ(apply(outside, 0, 0, 0x11), 0) << "inside the window";
}

TEST_F(PatchProcessTest, PagesAreCheckedWhilePagingIsOn) {
  // Page 0x30000 mapped to itself; 0x31000 not present.
  const uint32_t directory = 0x100000, table = 0x101000;
  // The 7 sets the present, writable and user bits. Page 0x30000 has index 0x30 in the table, so
  // its entry sits at byte 0xC0; directory entry 0 covers both pages.
  const uint32_t pde = table | 7, pte = kBase | 7;
  std::memcpy(guestLinear(directory), &pde, 4);
  std::memcpy(guestLinear(table + (kBase >> 12) * 4), &pte, 4);
  emCR3 = directory;
  emCR0 = EM_CR0_ET | EM_CR0_PE | EM_CR0_PG;
  put(kBase, {0x11});
  // The byte behind the absent page matches its record, so only the page check can fail the list,
  // and the record on the present page must stay unwritten with it.
  put(kBase + 0x1000, {0x33});
  EXPECT_EQ(apply({rec(0, 0x11, 0x22), rec(0x1000, 0x33, 0x44)}), -1);
  EXPECT_EQ(bytes(kBase, 1), std::vector<uint8_t>{0x11});
  EXPECT_EQ(bytes(kBase + 0x1000, 1), std::vector<uint8_t>{0x33});
  EXPECT_EQ(apply({rec(0, 0x11, 0x22)}), 0);
  EXPECT_EQ(bytes(kBase, 1), std::vector<uint8_t>{0x22});
  EXPECT_EQ(emCR2, 0u) << "a failed check raises nothing into the guest";
}

// The first list matches at offset 0 but not at offset 1, where the guest holds 0xF0. The second
// matches throughout and is written. The third would match too, and its 0x90 at offset 0 would
// show if the search went on past the first success.
TEST_F(PatchProcessTest, AlternativesTakeTheFirstThatMatches) {
  put(kBase, {0xE8, 0xF0, 0x01});
  const fixture::Alternatives alternatives{{rec(0, 0xE8, 0xCD), rec(1, 0x00, 0x41)},
                                           {rec(0, 0xE8, 0xCD), rec(1, 0xF0, 0x41), rec(2, 0x01, 0x90)},
                                           {rec(0, 0xE8, 0x90)}};
  EXPECT_EQ(PatchFirstAlternative(alternatives.array.data(), kBase, 0), 1);
  EXPECT_EQ(bytes(kBase, 3), (std::vector<uint8_t>{0xCD, 0x41, 0x90}));
  const fixture::Alternatives empty{};
  EXPECT_EQ(PatchFirstAlternative(empty.array.data(), kBase, 0), -1);
  EXPECT_EQ(PatchFirstAlternative(nullptr, kBase, 0), -1);
}

}  // namespace
