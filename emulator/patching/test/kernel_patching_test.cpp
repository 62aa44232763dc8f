// The Windows 3.x kernel on synthetic images: identification from the
// trigger word in a virtual-8086 guest, the real-mode lists, the PM segments
// by length with the language correction, the segment loads and the module
// lists.
#include <csignal>

#include <gtest/gtest.h>

#include "descriptors/segment_registers.h"
#include "host/host_layer.h"
#include "patch_fixture.h"
#include "patching/kernel_patching.h"
#include "patching/pm_patching.h"
#include "runtime/build_kind.h"
#include "runtime/syscalls.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "trace/trace_mask.h"

namespace {

using fixture::kCodeBase;
using fixture::rec;
using testing::KilledBySignal;

constexpr uint32_t kLanguage1Offset = 0xF0;
// 0xF0 + 0x32FA = 0x33EA, the IP that the log line for an unknown version shows.
constexpr uint32_t kTrigger = kLanguage1Offset + EM_KERNEL_TRIGGER_OFFSET;

// Sets up a virtual-8086 guest stopped at the trigger of a language 1 kernel, with synthetic
// tables that match its bytes and a host that refuses trap gates.
class KernelPatchingTest : public fixture::Patching {
 protected:
  void SetUp() override {
    Patching::SetUp();
    v86_task();
    // A kernel in language 1: its trigger, a far call for service 25 and an OUT 70h, AL.
    put(kCodeBase + kTrigger, {0x9C, 0x9C});
    put(kCodeBase + 0x1000, {0x9A, 0x00, 0x00, 0xCB, 0x00});
    put(kCodeBase + kLanguage1Offset + 0x2000, {0xE6, 0x70});
    // The common list counts from the start of the code segment, while the language's own offsets
    // are moved by its kernel offset: 0x2000 there means 0x20F0.
    common = {rec(0x1000, 0x9A, 0xF0), rec(0x1001, 0x00, 0x5F), rec(0x1002, 0x00, 0x19), rec(0x1003, 0xCB, 0x90),
              rec(0x1004, 0x00, 0x90)};
    // The trigger's record has the same old and new byte, so it is compared but never altered.
    language1 = {rec(EM_KERNEL_TRIGGER_OFFSET, 0x9C, 0x9C), rec(0x2000, 0xE6, 0x87), rec(0x2001, 0x70, 0xC9)};
    tables.common_rm = common;
    tables.languages[0] = {0, 0x4330, 0, 0, 0};
    // The length 0x4400 and the list address 0x1307 differ from what the shared table starts with,
    // which shows whether the language's fix-up took place. The address is only compared here,
    // never followed.
    tables.languages[1] = {kLanguage1Offset, 0x4400, table_address(language1.data()), uint32_t(language1.size()),
                           0x1307};
    tables.languages[2] = {0x50, 0x4500, 0, 0, 0};
    tables.shared_pm[EM_PM_SIZE53] = {0x4330, 0, 0};
    tables.install();
    emFixedFrame().kernel.eip = kTrigger;
    // The refusal sets errno as well as returning -1, since the expected log line prints errno 22.
    script::host().answer = [](sysCallT& b) {
      emrt::em_errno = b.command == SET_TRAP_GATE ? emrt::EM_EINVAL : 0;
      return b.command == SET_TRAP_GATE ? -1 : 0;
    };
  }
  static uint32_t table_address(const void* p) { return fixture::table_address(p); }
  // The tables hold bare addresses of these records, so the vectors have to live as long as the
  // fixture and must not be resized after SetUp takes the addresses.
  std::vector<PatchRecord> common, language1;
};

TEST_F(KernelPatchingTest, TheTriggerIdentifiesTheLanguageAndTheRealModeListsAreWritten) {
  ASSERT_EQ(IdentifyWindowsKernel(), 0);
  EXPECT_EQ(emCurrentLanguage, 1u);
  EXPECT_EQ(tables.shared_pm[EM_PM_SIZE53].length, 0x4400u);
  EXPECT_EQ(tables.shared_pm[EM_PM_PM307].list, 0x1307u);
  // Looked at between the two calls on purpose: identification may compare the lists, but the
  // writing is left to PatchRealMode.
  EXPECT_EQ(bytes(kCodeBase + 0x1000, 5), (std::vector<uint8_t>{0x9A, 0x00, 0x00, 0xCB, 0x00})) << "only checked";
  PatchRealMode();
  // Both lists have been written, the common one here and the language's at 0x20F0 below.
  EXPECT_EQ(bytes(kCodeBase + 0x1000, 5), (std::vector<uint8_t>{0xF0, 0x5F, 0x19, 0x90, 0x90}));
  EXPECT_EQ(bytes(kCodeBase + kLanguage1Offset + 0x2000, 2), (std::vector<uint8_t>{0x87, 0xC9}));
  EXPECT_EQ(emPatchState, uint32_t(EM_PATCH_WIN3));
  EXPECT_EQ(WinVersionNum, WIN_VERSION_31);
  // The host refuses both requests, yet the patch state and the Windows version above are set: a
  // failed redirection does not undo the patching.
  EXPECT_EQ(requests(SET_TRAP_GATE).size(), 2u) << "the trap gates' redirection is attempted";
  const std::string log = log_text();
  EXPECT_NE(log.find("RedirectUnixIDTGates: SET_TRAP_GATE failed, TRAP=01, errno=22\n"), std::string::npos) << log;
  if (kTraceBuild)
    fixture::expect_in_order(log, std::vector<std::string>{"Language 1 \n", "Fixing Size53 and PM307 for language 1\n",
                                                           "Patching real mode...\n", "SUCCESS\n"});
  else
    EXPECT_EQ(log.find("Language 1"), std::string::npos);
}

TEST_F(KernelPatchingTest, WhatIdentifiesNoKernel) {
  const struct {
    const char* what;
    uint32_t eip;
    uint8_t trigger;
  } rows[] = {{"another IP", kTrigger + 2, 0x9C}, {"the list does not match", kTrigger, 0x9D}};
  emTraceMask = EM_TRACE_VERBOSE;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    emFixedFrame().kernel.eip = r.eip;
    put(kCodeBase + kTrigger, {r.trigger, 0x9C});
    EXPECT_EQ(IdentifyWindowsKernel(), -1);
    // Language and shared table must both keep their starting values, or a failed attempt would
    // mislead the next one.
    EXPECT_EQ(emCurrentLanguage, 0u);
    EXPECT_EQ(tables.shared_pm[EM_PM_SIZE53].length, 0x4330u);
  }
  // 33ea is the IP of the second row; the first row's would be 33ec.
  EXPECT_EQ(log_text().find("Unknown version of Windows: cs:ip = 2000:33ea\n") != std::string::npos, kTraceBuild)
      << log_text();
}

TEST_F(KernelPatchingTest, ALanguageOtherThan0NeedsFullLdtAccess) {
  vxl_security = 1;
  // The call ends the process, so it runs in a child; its lines are then read from the log file by
  // the parent.
  EXPECT_EXIT(IdentifyWindowsKernel(), KilledBySignal(SIGTERM), "");
  const std::string log = log_text();
  EXPECT_NE(log.find("Failure: Language not supported with LDT access level 1."), std::string::npos) << log;
  EXPECT_NE(log.find("emExit: non zero ExitCode 1."), std::string::npos) << log;
}

TEST_F(KernelPatchingTest, ARealModeListThatFailsStopsThePatching) {
  ASSERT_EQ(IdentifyWindowsKernel(), 0);
  // Changed after the identification succeeded, so PatchRealMode has to compare again for itself.
  // 0xE6 still matches, but the 0x71 after it fails the list and neither byte is written.
  put(kCodeBase + kLanguage1Offset + 0x2000, {0xE6, 0x71});
  PatchRealMode();
  EXPECT_EQ(bytes(kCodeBase + kLanguage1Offset + 0x2000, 2), (std::vector<uint8_t>{0xE6, 0x71}));
  EXPECT_EQ(emPatchState, 0u);
  EXPECT_EQ(WinVersionNum, 0);
  // A failed list ends the work before the trap gates are touched.
  EXPECT_TRUE(requests(SET_TRAP_GATE).empty());
}

// Runs in protected mode with a shared table whose entries cover a failing list, a matching list
// and a change of language.
class PmSegmentTest : public fixture::Patching {
 protected:
  void SetUp() override {
    Patching::SetUp();
    protected_mode(false);
    // Languages 0, 3 and 11 have the same kernel offset, so only the length of segment 53 tells 0
    // from the others. PatchPMSegment does not read their real-mode lists.
    tables.languages[0] = {0, 0x4330, 0x100, 1, 0};
    tables.languages[3] = {0, 0x4400, 0x300, 1, 0x2307};
    tables.languages[11] = {0, 0x4400, 0x1100, 1, 0};
    tables.shared_pm[EM_PM_SIZE53] = {0x4330, 0, 0};
    // Two lists for segments of 0x1000 bytes (the first does not match), one for 0x4400.
    tables.shared_pm[2] = {0x1000, fixture::table_address(wrong.data()), 1};
    tables.shared_pm[3] = {0x1000, fixture::table_address(right.data()), 2};
    tables.shared_pm[14] = {0x4400, fixture::table_address(right.data()), 2};
    tables.shared_pm[15] = {0x8000, fixture::table_address(right.data()), 2};
    tables.install();
  }
  SegmentCache code(uint16_t selector, uint32_t length) {
    // A segment is described by its highest offset, one less than its length; PatchPMSegment adds
    // the 1 back.
    return fixture::segment(selector, 0x9b, 0x50000, length - 1, false);
  }
  // Expects 0x0E where the tests put 0x0F, so its check fails and the walk must go on to the next
  // entry of that length.
  std::vector<PatchRecord> wrong{rec(0, 0x0E, 0x90)};
  std::vector<PatchRecord> right{rec(0, 0x0F, 0xF0), rec(1, 0x01, 0x51)};
};

TEST_F(PmSegmentTest, TheEntryOfTheSegmentsLengthIsApplied) {
  put(0x50000, {0x0F, 0x01});
  PatchPMSegment(code(0x1187, 0x1000));
  EXPECT_EQ(bytes(0x50000, 2), (std::vector<uint8_t>{0xF0, 0x51}));
  if (kTraceBuild)
    fixture::expect_in_order(log_text(), std::vector<std::string>{
        "Looking for patch for PM segment selector 1187, size 1000\n", "Patching PM segment 2, selector 1187...",
        "FAILED\n", "Patching PM segment 3, selector 1187...", "SUCCESS\n"});
}

TEST_F(PmSegmentTest, SegmentsThatPatchNothing) {
  const struct {
    const char* what;
    uint16_t selector;
    uint32_t length;
    uint32_t base;
  } rows[] = {{"selector 0x117F", 0x117F, 0x1000, 0x50000},
              {"no entry of that length", 0x1187, 0x1400, 0x50000},
              {"the list reaches past the segment", 0x1187, 0x1800, 0x50000}};
  // The first record matches, and so does the 0x00 at 0x1800, but offset 0x1800 is the first one
  // past a segment of 0x1800 bytes. Only the window can refuse the list, and then the first byte
  // must stay as well.
  const std::vector<PatchRecord> beyond{rec(0, 0x0F, 0xF0), rec(0x1800, 0x00, 0x90)};
  tables.shared_pm[4] = {0x1800, fixture::table_address(beyond.data()), 2};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    put(r.base, {0x0F, 0x01});
    PatchPMSegment(code(r.selector, r.length));
    EXPECT_EQ(bytes(r.base, 2), (std::vector<uint8_t>{0x0F, 0x01}));
    EXPECT_EQ(bytes(r.base + 0x1800, 1), std::vector<uint8_t>{0x00});
  }
  // The ignored selector is left before the first log line, though an entry of its length exists.
  EXPECT_EQ(log_text().find("selector 117f"), std::string::npos);
}

TEST_F(PmSegmentTest, TheLanguageIsCorrectedBySegment53sLength) {
  put(0x50000, {0x0F, 0x01});
  // Entry 13 takes the length 0x4400 but has no list, so it fails, and entry 14 of the same length
  // writes the bytes.
  PatchPMSegment(code(0x1187, 0x4400));
  EXPECT_EQ(emCurrentLanguage, 3u) << "the first language of that length on the shared table";
  EXPECT_EQ(tables.shared_pm[EM_PM_SIZE53].length, 0x4400u);
  EXPECT_EQ(bytes(0x50000, 2), (std::vector<uint8_t>{0xF0, 0x51})) << "entry 13 stops the walk no longer";
  EXPECT_EQ(log_text().find("Fixed language to language 3\n") != std::string::npos, kTraceBuild);
  // The shared table already holds the length: nothing more to correct.
  emCurrentLanguage = 0;
  // The bytes are already the new ones, which the check accepts. The language stays at 0 because
  // entry 13 has the length already.
  PatchPMSegment(code(0x118F, 0x4400));
  EXPECT_EQ(emCurrentLanguage, 0u);
}

// Sets up a code segment with a three-byte call to patch, and a module whose name, logical segment
// and selector are passed in registers.
class SegLoadsAndModulesTest : public fixture::Patching {
 protected:
  void SetUp() override {
    Patching::SetUp();
    protected_mode(false);
    emSegs[EM_CS].base = 0x50000;
    put(0x50000 + 0x200, {0xE8, 0xF0, 0x01});
    tables.seg_loads = seg_loads.array;
    // A GDT whose 0x48 is code at 0x70000, limit 0xffff.
    emGDTR = table_image{0xff, 0x10000};
    // Selector 0x48 is the descriptor 0x48 bytes into the GDT at 0x10000. Its base bytes 00 00 07
    // give 0x70000, and the GDT's limit of 0xff covers it but not 0x148.
    put(0x10048, {0xff, 0xff, 0x00, 0x00, 0x07, 0x9b, 0x00, 0x00});
    put(0x70000 + 0x30, {0x8F, 0x46, 0xFC});
    put(fixture::kDataBase + 0x80, {'S', 'Y', 'S', 'D', 'E', 'T', 'M', 'G', 0});
    // The first row has the right name and segment but a list that fails, the second has another
    // segment, and only the third both fits and matches.
    tables.modules = {{fixture::table_address(sysdetmg), 2, fixture::table_address(other.data()), 1},
                      {fixture::table_address(sysdetmg), 1, fixture::table_address(pop.data()), 3},
                      {fixture::table_address(sysdetmg), 2, fixture::table_address(pop.data()), 3}};
    tables.install();
    // Only the low half may count: 0x10080 cut to 16 bits is 0x80, where the name lies.
    emFixedFrame().edi = 0x10080;  // DI of a 16-bit ES
    emFixedFrame().ebx = 2;
    emFixedFrame().ecx = 0x48;
  }
  // The first alternative agrees on 0xE8 and fails on its second byte, 0xF1 against 0xF0, so the
  // second one, index 1, has to be taken.
  fixture::Alternatives seg_loads{{rec(0x200, 0xE8, 0xCD), rec(0x201, 0xF1, 0x41)},
                                  {rec(0x200, 0xE8, 0xCD), rec(0x201, 0xF0, 0x41), rec(0x202, 0x01, 0x90)}};
  const char sysdetmg[9] = "SYSDETMG";
  std::vector<PatchRecord> other{rec(0x30, 0x55, 0x90)};
  std::vector<PatchRecord> pop{rec(0x30, 0x8F, 0xF0), rec(0x31, 0x46, 0x5F), rec(0x32, 0xFC, 0x37)};
};

TEST_F(SegLoadsAndModulesTest, TheFirstMatchingSegmentLoadAlternativeIsApplied) {
  EXPECT_EQ(PatchKernelSegLoads(), 0);
  EXPECT_EQ(bytes(0x50200, 3), (std::vector<uint8_t>{0xCD, 0x41, 0x90}));
  EXPECT_EQ(log_text().find("PatchKernelSegLoads: Matched index 1\n") != std::string::npos, kTraceBuild);
  // Now the first alternative fails at 0x201 and the second at 0x202, where 0x02 is neither the
  // old nor the new byte. The bytes that did match must stay unwritten.
  put(0x50200, {0xE8, 0xF0, 0x02});
  EXPECT_EQ(PatchKernelSegLoads(), -1);
  EXPECT_EQ(bytes(0x50200, 3), (std::vector<uint8_t>{0xE8, 0xF0, 0x02}));
  EXPECT_EQ(log_text().find("PatchKernelSegLoad returning FAILED\n") != std::string::npos, kTraceBuild);
}

TEST_F(SegLoadsAndModulesTest, AModuleSegmentGetsTheListOfItsNameAndSegment) {
  PatchModule();
  // The bytes lie 0x30 into the segment that selector 0x48 describes, so this also tests that the
  // base is taken from the GDT.
  EXPECT_EQ(bytes(0x70030, 3), (std::vector<uint8_t>{0xF0, 0x5F, 0x37})) << "POP [BP-4] becomes service 55";
  if (kTraceBuild)
    fixture::expect_in_order(log_text(), std::vector<std::string>{
        "PatchModule: checking for patches for module SYSDETMG, logical segment 2\n",
        "Patching PM module SYSDETMG, logical segment 2, selector 48...\n", "FAILED\n",
        "Patching PM module SYSDETMG, logical segment 2, selector 48...\n", "SUCCESS\n"});
}

TEST_F(SegLoadsAndModulesTest, ModulesThatPatchNothing) {
  const struct {
    const char* what;
    uint32_t segment, selector;
    const char* name;
  } rows[] = {{"another segment", 3, 0x48, "SYSDETMG"}, {"another name", 2, 0x48, "SYSDETMX"},
              {"a selector beyond the GDT", 2, 0x148, "SYSDETMG"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The names have eight letters each, so nine bytes include the closing zero.
    put(fixture::kDataBase + 0x80, std::vector<uint8_t>(r.name, r.name + 9));
    emFixedFrame().ebx = r.segment;
    emFixedFrame().ecx = r.selector;
    PatchModule();
    EXPECT_EQ(bytes(0x70030, 3), (std::vector<uint8_t>{0x8F, 0x46, 0xFC}));
  }
}

TEST_F(SegLoadsAndModulesTest, AnUnreadableNameIsCaughtAndMatchesNothing) {
  // The name starts at 0x80, so four letters can be read and the fifth lies past the segment's
  // end. The fault is caught while reading and no module is matched.
  emSegs[EM_ES].highest = 0x83;
  PatchModule();
  EXPECT_EQ(bytes(0x70030, 3), (std::vector<uint8_t>{0x8F, 0x46, 0xFC}));
  EXPECT_NE(log_text().find("CATCH_FAULT:Exception caught Reading ASCIIZ String.\n"), std::string::npos);
}

// The shipped tables hold no list: nothing they hold is taken for Windows.
class ShippedKernelTablesTest : public fixture::Guest {};

TEST_F(ShippedKernelTablesTest, NoKernelIsIdentifiedAndNothingIsWritten) {
  v86_task();
  // Full LDT access, so that the access level cannot be what stops a language other than 0.
  vxl_security = 2;
  // The kernel offsets of languages 0, 1 and 2: the trigger is in place each time, and only the
  // absent lists prevent an identification.
  for (uint32_t offset : {0x0u, 0xF0u, 0x50u}) {
    put(kCodeBase + offset + EM_KERNEL_TRIGGER_OFFSET, {0x9C, 0x9C});
    emFixedFrame().kernel.eip = offset + EM_KERNEL_TRIGGER_OFFSET;
    EXPECT_EQ(IdentifyWindowsKernel(), -1) << offset;
  }
  protected_mode(false);
  put(kCodeBase, {0x0F, 0x01});
  // Taken after the test's own bytes are in place, so that a write by either patcher anywhere in
  // these 64 KB shows up in the comparison.
  const std::vector<uint8_t> before(guestLinear(kCodeBase), guestLinear(kCodeBase) + 0x10000);
  EXPECT_EQ(PatchKernelSegLoads(), -1);
  // A segment of exactly the length the shared table's segment 53 entry starts with, so the length
  // alone must not lead to a write.
  PatchPMSegment(fixture::segment(0x1187, 0x9b, kCodeBase, EM_SIZE53_AT_START - 1, false));
  EXPECT_EQ(std::vector<uint8_t>(guestLinear(kCodeBase), guestLinear(kCodeBase) + 0x10000), before);
  EXPECT_EQ(emCurrentLanguage, 0u);
  vxl_security = 0;
}

}  // namespace
