// VxD patching on synthetic tables in the shapes of Windows 3.1, 95 and 98:
// the real-mode initialisation by sub-version, the segment reports, the
// patching when paging goes on with the HLT table's hand-over, the clearing,
// the dynamic VxDs and the paging-off record of the shipped tables.
#include <cstring>

#include <gtest/gtest.h>

#include <sysdev.h>

#include "host/host_layer.h"
#include "patch_fixture.h"
#include "patching/hlt_table.h"
#include "patching/paging_off.h"
#include "patching/shipped_tables.h"
#include "patching/vxd_patching.h"
#include "patching/windows_version.h"
#include "runtime/build_kind.h"
#include "script_host.h"
#include "trace/trace_mask.h"

namespace {

using fixture::rec;
using fixture::vxd;
using fixture::vxd_directive;

constexpr uint32_t kInit = 0x30000;  // the VxD loader's real-mode initialisation

// The four zeros stand where the guest's far pointers go; the tests hand the device and module
// names to the functions as separate arguments.
VxdSegmentInfo report(uint16_t segment, uint32_t relocation, uint32_t length = 0x1000) {
  return VxdSegmentInfo{segment, VXD_TABLE_SELECTOR, relocation, length, 0, 0, 0, 0, VXD_TABLE_ALIAS};
}

class VxdRMInitTest : public fixture::Patching {
 protected:
  void SetUp() override {
    Patching::SetUp();
    // The list matches only once the base has moved by 5: with bit 0x04.
    put(kInit, {0x00});
    put(kInit + 5, {0xAA});
    tables.rm_init[VXD_WIN95] = init95.array;
    tables.rm_init[VXD_WIN98] = init98.array;
    tables.rm_init[VXD_WIN31] = init31.array;
    tables.install();
  }
  fixture::Alternatives init95{{directive(PATCH_SET_BASE, 0x04, 5), rec(0, 0xAA, 0xBB)}};
  // Mask 0x18 is met by 0x08 as well as by 0x10, so the list passes for either, and the order in
  // which the rows are tried decides which one is kept.
  fixture::Alternatives init98{{directive(PATCH_SET_BASE, 0x18, 5), rec(0, 0xAA, 0xBB)}};
  // These lists have no directive, since the sub-version bits stay 0 for Windows 3.1. The first
  // fails on the 0x00 at kInit, and the second reaches the 0xAA through its own offset.
  fixture::Alternatives init31{{rec(0, 0xAA, 0xBB)}, {rec(5, 0xAA, 0xBB)}};
  // Lets the list initialisers above use the short name. Default member initialisers see the whole
  // class, so declaring it after them is fine.
  static PatchRecord directive(uint8_t type, uint8_t argument, uint32_t offset) {
    return fixture::directive(type, argument, offset);
  }
};

// The base moves by 5 only when the bits tried meet the directive's mask. Until then the record is
// compared with the 0x00 at kInit and fails, so a wrong sub-version cannot pass by accident.
TEST_F(VxdRMInitTest, TheSubVersionRowsAreTriedInOrderUntilOnePasses) {
  const struct {
    uint32_t version;
    uint32_t detected, ager;
    bool logs_values;
  } rows[] = {{WIN_VERSION_95, 0x04, 0xA0010880, false}, {WIN_VERSION_98, 0x08, 0xA0015F5C, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.version);
    // The round before left 0xBB here, which a record also accepts as its new byte. Without the
    // reset the last check of the second round would prove nothing.
    put(kInit + 5, {0xAA});
    PatchVxdRMInit(kInit, r.version);
    EXPECT_EQ(WinVersionNum, r.version);
    // Windows 98 shares the state value of Windows 95; the two are told apart by WinVersionNum.
    EXPECT_EQ(emPatchState, uint32_t(EM_PATCH_WIN95));
    EXPECT_EQ(W9xDetectedVer, r.detected) << "the first passing row";
    EXPECT_EQ(W95pcdAgerAddr, r.ager);
    EXPECT_EQ(bytes(kInit, 6), (std::vector<uint8_t>{0x00, 0, 0, 0, 0, 0xBB}));
  }
  const std::string log = log_text();
  EXPECT_EQ(log.find("Patch of VxD real init: SUCCESS\n") != std::string::npos, kTraceBuild);
  EXPECT_EQ(log.find("PatchVxdRMInit: WinVersionNum 400"), std::string::npos) << "not for Windows 95";
  EXPECT_EQ(log.find("PatchVxdRMInit: WinVersionNum 40a, W9xDetectedVer 8\n") != std::string::npos, kTraceBuild);
}

TEST_F(VxdRMInitTest, Windows3TriesItsAlternativesInOnePass) {
  PatchVxdRMInit(kInit, WIN_VERSION_31);
  EXPECT_EQ(WinVersionNum, WIN_VERSION_31);
  EXPECT_EQ(W9xDetectedVer, 0u);
  EXPECT_EQ(bytes(kInit + 5, 1), std::vector<uint8_t>{0xBB}) << "the second alternative";
}

TEST_F(VxdRMInitTest, AFailureResetsTheValuesAndKeepsTheState) {
  // 0xAC is neither the old nor the new byte, so the list fails for each sub-version tried.
  put(kInit + 5, {0xAC});
  // Starts from a value other than zero so that the reset can be seen.
  W95VddSSMCallOff = 0x1234;
  PatchVxdRMInit(kInit, WIN_VERSION_98);
  EXPECT_EQ(WinVersionNum, 0);
  EXPECT_EQ(W9xDetectedVer, 0u);
  EXPECT_EQ(W95pcdAgerAddr, 0u);
  EXPECT_EQ(W95VddSSMCallOff, 0u);
  EXPECT_EQ(emPatchState, uint32_t(EM_PATCH_WIN95));
  EXPECT_EQ(log_text().find("Patch of VxD real init: FAILURE\n") != std::string::npos, kTraceBuild);
}

// An unknown version is still recorded in WinVersionNum, but no list is tried and the patch state
// stays 0. The mismatch line is expected in every build, unlike the lines compared with
// kTraceBuild.
TEST_F(VxdRMInitTest, AnotherVersionLogsTheMismatch) {
  PatchVxdRMInit(kInit, 0x300);
  EXPECT_EQ(WinVersionNum, 0x300);
  EXPECT_EQ(emPatchState, 0u);
  EXPECT_NE(log_text().find("PatchVxdRMInit: Windows version (300) mismatch\n"), std::string::npos);
  EXPECT_EQ(bytes(kInit + 5, 1), std::vector<uint8_t>{0xAA});
}

class VxdQueueTest : public fixture::Patching {
 protected:
  void SetUp() override {
    Patching::SetUp();
    // Directives take up entries too, so the indexes used below count them: 3 is the VDD segment 1
    // inside the block, 5 the same segment outside it, and 6 VDD segment 2.
    tables.statics[VXD_WIN95] = {vxd("VMM", 1), vxd("VMM", 2), vxd_directive(PATCH_START_DEF, 0x04), vxd("VDD", 1),
                                 vxd_directive(PATCH_END_DEF, 0x04), vxd("VDD", 1), vxd("VDD", 2)};
    tables.statics[VXD_WIN31] = {vxd("VMM", 1), vxd("PageFile", 2)};
    tables.install();
  }
  std::vector<VxdPatchDescriptor>& win95() { return tables.statics[VXD_WIN95]; }
};

TEST_F(VxdQueueTest, AReportTakesTheDescriptorOfItsSegmentSelectorAndNames) {
  WinVersionNum = WIN_VERSION_95;
  // Bit 0x01 does not meet the block's mask 0x04. The walk passes over entry 3 and gives the
  // report to entry 5, although both carry the same name and segment.
  W9xDetectedVer = 0x01;
  const VxdSegmentInfo vdd1 = report(1, 0x80000), vdd2 = report(2, 0x90000);
  EXPECT_EQ(QueueVxDPatch(&vdd1, "VDD", "DOS386"), 0);
  EXPECT_EQ(win95()[3].relocation, 0u) << "inside a block the bits exclude";
  EXPECT_EQ(win95()[5].relocation, 0x80000u);
  EXPECT_EQ(QueueVxDPatch(&vdd2, "VDD", "DOS386"), 0);
  EXPECT_EQ(win95()[6].relocation, 0x90000u);
  const VxdSegmentInfo again = report(1, 0xA0000);
  // A relocation other than zero marks a descriptor as taken, so a second report of the segment
  // finds none left and must not move the first one.
  EXPECT_EQ(QueueVxDPatch(&again, "VDD", "DOS386"), -1) << "reported twice";
  EXPECT_EQ(win95()[5].relocation, 0x80000u) << "the first report's relocation stays";
  // Apart from the two VTD and nameless cases, these aim at VMM's second segment, which is still
  // free. Each case differs from a good report in one respect, so that respect alone explains the
  // -1.
  const struct {
    const char* what;
    VxdSegmentInfo info;
    const char *device, *module;
  } misses[] = {{"another selector", VxdSegmentInfo{2, 0x30, 0x1000, 0, 0, 0, 0, 0, 0}, "VMM", "DOS386"},
                {"another module", report(2, 0x1000), "VMM", "Win386"},
                {"another device", report(2, 0x1000), "VTD", "DOS386"},
                {"no device", report(2, 0x1000), nullptr, "DOS386"}};
  for (const auto& m : misses) EXPECT_EQ(QueueVxDPatch(&m.info, m.device, m.module), -1) << m.what;
  EXPECT_EQ(win95()[1].relocation, 0u);
  EXPECT_STREQ(emVxdImageName, "DOS386");
}

// The length of VMM's first segment refines the bits found earlier, but only from the right
// starting bit: 0xFDD0 turns 0x02 into 0x04 and leaves 0x01 alone, and an unlisted length changes
// nothing. All rows run as Windows 95, so the 0x08 row shows that the bits decide here and not the
// version number.
TEST_F(VxdQueueTest, VmmsFirstSegmentSettlesTheSubVersion) {
  const struct {
    uint32_t detected, vmm_length;
    uint32_t settled, ager;
  } rows[] = {{0x02, 0xFDD0, 0x04, 0xA0010880}, {0x08, 0x16244, 0x10, 0xA001601C},
              {0x02, 0x12345, 0x02, 0x11111111}, {0x01, 0xFDD0, 0x01, 0x11111111}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.detected);
    fixture::clear_windows_state();
    WinVersionNum = WIN_VERSION_95;
    W9xDetectedVer = r.detected;
    // A marker value: where the sub-version is not refined, the address must come through
    // untouched.
    W95pcdAgerAddr = 0x11111111;
    const VxdSegmentInfo vmm1 = report(1, 0x80000, r.vmm_length);
    QueueVxDPatch(&vmm1, "VMM", "DOS386");
    EXPECT_EQ(W9xDetectedVer, r.settled);
    EXPECT_EQ(W95pcdAgerAddr, r.ager);
    // The flag is set even when the length settled nothing, so the question is asked once per
    // Windows start.
    EXPECT_EQ(emVmmChecked, 1u);
    // Settled once: a later VMM report changes nothing.
    W9xDetectedVer = 0x02;
    QueueVxDPatch(&vmm1, "VMM", "DOS386");
    EXPECT_EQ(W9xDetectedVer, 0x02u);
    // Frees the descriptor, which would otherwise count as reported already in the next row.
    for (auto& d : win95()) d.relocation = 0;
  }
}

TEST_F(VxdQueueTest, WithoutAVersionNothingIsQueued) {
  const VxdSegmentInfo vmm1 = report(1, 0x80000);
  EXPECT_EQ(QueueVxDPatch(&vmm1, "VMM", "Win386"), -1);
  // Looks through the tables of all versions, since without a version a report could have landed
  // in any of them.
  for (const auto& table : tables.statics)
    for (const auto& d : table) EXPECT_EQ(d.relocation, 0u);
  WinVersionNum = WIN_VERSION_31;
  // Under Windows 3.1 the module name that matches is Win386, where the Windows 95 table took
  // DOS386.
  EXPECT_EQ(QueueVxDPatch(&vmm1, "VMM", "Win386"), 0);
  EXPECT_STREQ(emVxdImageName, "Win386");
  EXPECT_EQ(emVmmChecked, 1u);
}

// Each table ends with a descriptor that fits the report. Its relocation staying 0 shows that the
// walk stopped at the faulty directive before it got there.
TEST_F(VxdQueueTest, DirectiveErrorsEndTheWalk) {
  const struct {
    const char* what;
    std::vector<VxdPatchDescriptor> table;
    const char* line;
  } rows[] = {
      {"nested", {vxd_directive(PATCH_START_DEF, 1), vxd_directive(PATCH_START_DEF, 1), vxd("VMM", 1)},
       "Patch list nested ifdefs not allowed\n"},
      {"missing", {vxd_directive(PATCH_END_DEF, 1), vxd("VMM", 1)}, "Patch list missing START_DEF\n"},
      {"mismatched", {vxd_directive(PATCH_START_DEF, 1), vxd_directive(PATCH_END_DEF, 2), vxd("VMM", 1)},
       "PatchMemory: mismatched START_DEF/END_DEF\n"},
      {"unknown", {vxd_directive(5, 1), vxd("VMM", 1)}, "Patch list unknown directive type 5\n"}};
  WinVersionNum = WIN_VERSION_98;
  // Bit 0x01 meets the masks of 1, so the blocks are open and cannot themselves be the reason why
  // the descriptor is missed.
  W9xDetectedVer = 0x01;
  // Marks the sub-version as settled, so a report of VMM's first segment leaves the bits above as
  // they are.
  emVmmChecked = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    tables.statics[VXD_WIN98] = r.table;
    // Assigning a table can move the vector's storage, so the tables are installed again before
    // use.
    tables.install();
    const VxdSegmentInfo vmm1 = report(1, 0x80000);
    EXPECT_EQ(QueueVxDPatch(&vmm1, "VMM", "DOS386"), -1);
    EXPECT_EQ(tables.statics[VXD_WIN98].back().relocation, 0u);
    EXPECT_EQ(log_text().find(r.line) != std::string::npos, kTraceBuild) << log_text();
  }
}

class VxdPatchTest : public fixture::Patching {
 protected:
  void SetUp() override {
    Patching::SetUp();
    put(0x80000, {0x0F, 0x01, 0x9C, 0x00, 0x9D});  // VMM: a descriptor-table instruction, PUSHF, POPF
    put(0x90000, {0x0F, 0x01, 0x9C});               // VDD: its HLT list does not match
    // The five descriptors cover the outcomes: VMM passes with both lists, VDD passes its patches
    // and fails its HLT list, VTD fails its patches, SHELL has no lists and VKD gets no
    // relocation.
    tables.statics[VXD_WIN95] = {vxd("VMM", 1, patches.address(), hlts.address()),
                                 vxd("VDD", 1, patches.address(), hlts_wrong.address()),
                                 vxd("VTD", 1, failing.address()), vxd("SHELL", 1), vxd("VKD", 1)};
    // Setting the relocations by hand takes the place of the reports to QueueVxDPatch.
    tables.statics[VXD_WIN95][0].relocation = 0x80000;
    tables.statics[VXD_WIN95][1].relocation = 0x90000;
    tables.statics[VXD_WIN95][2].relocation = 0xA0000;
    tables.statics[VXD_WIN95][3].relocation = 0xB0000;
    tables.install();
    WinVersionNum = WIN_VERSION_95;
    // QueueVxDPatch would have filled this in from a report; the failure lines below print it
    // after the device name.
    std::strcpy(emVxdImageName, "DOS386");
  }
  std::vector<VxdPatchDescriptor>& win95() { return tables.statics[VXD_WIN95]; }
  fixture::Alternatives patches{{rec(0, 0x0F, 0xF0), rec(1, 0x01, 0x51)}};
  fixture::Alternatives failing{{rec(0, 0x0F, 0xF0)}};
  // Offset 2 holds 0x9C, so the first alternative fails and the second registers two points, the
  // PUSHF at 2 and the POPF at 4.
  fixture::Alternatives hlts{{rec(2, 0x9D, 0xF4)}, {rec(2, 0x9C, 0xF4), rec(4, 0x9D, 0xF4)}};
  fixture::Alternatives hlts_wrong{{rec(2, 0x9D, 0xF4)}};
};

TEST_F(VxdPatchTest, PagingOnPatchesEveryReportedDescriptor) {
  PatchVxDs();
  EXPECT_EQ(bytes(0x80000, 5), (std::vector<uint8_t>{0xF0, 0x51, 0xF4, 0x00, 0xF4}));
  EXPECT_EQ(win95()[0].state, VXD_PATCHED);
  // Both points are VMM's. VDD's HLT list failed as a whole and adds none.
  EXPECT_EQ(HltNumPatches(), 2u);
  EXPECT_EQ(HltPeek(0x80002), HLT_OP_PUSHF);
  EXPECT_EQ(HltPeek(0x80004), HLT_OP_POPF);
  // The patch list is written before the HLT list is tried and is not taken back when that fails,
  // so VDD ends up with its patches in memory but counted as unpatched.
  EXPECT_EQ(bytes(0x90000, 3), (std::vector<uint8_t>{0xF0, 0x51, 0x9C})) << "its patches stay written";
  EXPECT_EQ(win95()[1].state, VXD_UNPATCHED) << "its HLT list failed";
  EXPECT_EQ(win95()[2].state, VXD_UNPATCHED);
  EXPECT_EQ(win95()[3].state, VXD_PATCHED) << "neither kind of list";
  EXPECT_EQ(win95()[4].state, VXD_UNPATCHED) << "never reported";
  const std::string log = log_text();
  fixture::expect_in_order(log, std::vector<std::string>{
      "PatchVxDCommon: HLT patch failure for VDD.DOS386, lseg 1, reloc 90000\n",
      "PatchVxDCommon: patch failure for VDD.DOS386!\n",
      "PatchVxDCommon: PATCH FAILURE for VTD.DOS386, lseg 1, reloc a0000\n"});
  EXPECT_EQ(log.find("PatchVxDs: version WIN_40 (Win95)\n") != std::string::npos, kTraceBuild);
  EXPECT_EQ(log.find("PatchVxDCommon: Num Halt Patches = 2\n") != std::string::npos, kTraceBuild);
  const auto loads = requests(LOAD_HLT_PATCHES);
  // The table goes over once, after the walk, and not once per descriptor.
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].a1, HLT_BUCKET_MASK);
  EXPECT_EQ(loads[0].a2, fixture::table_address(emHltTable->buckets));
  EXPECT_EQ(loads[0].a3, 0u);
}

TEST_F(VxdPatchTest, PagingOffClearsEverything) {
  PatchVxDs();
  // Set by hand because this fixture bypasses QueueVxDPatch; clearing has to put it back to 0 so
  // that the next start of Windows settles its sub-version anew.
  emVmmChecked = 1;
  ClearVxDPatches();
  for (const auto& d : win95()) {
    EXPECT_EQ(d.state, VXD_UNPATCHED);
    EXPECT_EQ(d.relocation, 0u);
  }
  EXPECT_EQ(HltPeek(0x80002), 0);
  // Every slot is free again, so the next start has the whole table at its disposal.
  EXPECT_EQ(emHltTable->free_count, MAX_PATCH);
  EXPECT_EQ(WinVersionNum, 0);
  EXPECT_EQ(emPatchState, 0u);
  EXPECT_EQ(emVmmChecked, 0u);
  const auto loads = requests(LOAD_HLT_PATCHES);
  ASSERT_EQ(loads.size(), 2u);
  // The second request repeats the command with all three arguments zero, which takes back the
  // table handed over by the first.
  EXPECT_EQ(loads[1].a1 | loads[1].a2 | loads[1].a3, 0u) << "withdrawn";
  EXPECT_EQ(log_text().find("ClearVxDPatches: version WIN_40 (Win95)\n") != std::string::npos, kTraceBuild);
}

// The trace bit stops only the requests. Points are still registered in the table, and neither the
// hand-over nor the withdrawal is sent.
TEST_F(VxdPatchTest, TraceBit27KeepsTheTableFromTheModule) {
  emTraceMask = EM_TRACE_PATCHING;
  PatchVxDs();
  EXPECT_EQ(HltNumPatches(), 2u) << "registered all the same";
  ClearVxDPatches();
  EXPECT_TRUE(requests(LOAD_HLT_PATCHES).empty());
  EXPECT_EQ(log_text().find("LOAD_HLT_PATCHES"), std::string::npos);
}

TEST_F(VxdPatchTest, AFailedHandOverLogsItsText) {
  // Only this command is refused, so the other requests still succeed. Each failure ends in a log
  // line, and clearing runs even though the table was never accepted.
  script::host().answer = [](sysCallT& b) { return b.command == LOAD_HLT_PATCHES ? -1 : 0; };
  PatchVxDs();
  ClearVxDPatches();
  const std::string log = log_text();
  EXPECT_NE(log.find("vxlCall: PatchVxDCommon: Error Loading Patches.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("vxlCall: ClearVxDPatches: Error UNLoading Patches.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("PatchVxDCommon: LOAD_HLT_PATCHES: 7f, ") != std::string::npos, kTraceBuild) << log;
}

TEST_F(VxdPatchTest, WithoutAVersionNothingIsPatchedOrCleared) {
  // A version number that no table belongs to. Both calls log it and return, so the descriptors
  // keep their relocations.
  WinVersionNum = 0x30C;
  PatchVxDs();
  ClearVxDPatches();
  EXPECT_EQ(bytes(0x80000, 2), (std::vector<uint8_t>{0x0F, 0x01}));
  EXPECT_EQ(win95()[0].relocation, 0x80000u);
  EXPECT_TRUE(requests(LOAD_HLT_PATCHES).empty());
  const std::string log = log_text();
  EXPECT_NE(log.find("PatchVxD's: Unknown Windows Version\n"), std::string::npos);
  EXPECT_NE(log.find("ClearVxDPatches: Unknown Windows Version\n"), std::string::npos);
}

// Here an error is logged and the walk goes on, whereas QueueVxDPatch gives up at the first one.
// With bit 0x02 the 0x08 block shuts VMM out; the nested START_DEF then replaces that mask with
// 0x02, which is met, so VDD is patched.
TEST_F(VxdPatchTest, BlocksExcludeDescriptorsAndErrorsDoNotStopTheWalk) {
  tables.statics[VXD_WIN95] = {vxd_directive(PATCH_END_DEF, 1),  // missing START_DEF: logged, walk goes on
                               vxd_directive(PATCH_START_DEF, 0x08), vxd("VMM", 1, patches.address()),
                               vxd_directive(PATCH_START_DEF, 0x02),  // nested: opens anew
                               vxd("VDD", 1, patches.address()), vxd_directive(PATCH_END_DEF, 0x02)};
  tables.statics[VXD_WIN95][2].relocation = 0x80000;
  tables.statics[VXD_WIN95][4].relocation = 0x90000;
  tables.install();
  W9xDetectedVer = 0x02;
  PatchVxDs();
  EXPECT_EQ(bytes(0x80000, 2), (std::vector<uint8_t>{0x0F, 0x01})) << "excluded by mask 0x08";
  EXPECT_EQ(bytes(0x90000, 2), (std::vector<uint8_t>{0xF0, 0x51}));
  if (kTraceBuild)
    fixture::expect_in_order(log_text(), std::vector<std::string>{"Patch list missing START_DEF\n",
                                                                  "Patch list nested ifdefs not allowed\n"});
}

class DynamicVxdTest : public fixture::Patching {
 protected:
  void SetUp() override {
    Patching::SetUp();
    VxdPatchDescriptor ndis = vxd("NDIS", 6, patches.address());
    ndis.module_name = fixture::table_address(module);
    // Two segments of the same device and module, so that only the segment number can pick the
    // entry. NDIS 6 is second, and a search that ignored the number would stop at NDIS 1.
    tables.dynamic_95 = {vxd("NDIS", 1, patches.address()), ndis};
    // The descriptors hold the address of the fixture's own array, which therefore has to live as
    // long as the tables are in use.
    tables.dynamic_95[0].module_name = fixture::table_address(module);
    tables.dynamic_98 = {vxd("IFSMGR", 1, patches.address())};
    tables.dynamic_98[0].module_name = fixture::table_address(module);
    tables.install();
    WinVersionNum = WIN_VERSION_95;
  }
  // The guest's far pointers: never read as host addresses.
  static VxdSegmentInfo guest_report(uint16_t segment, uint32_t relocation) {
    // The pointer values are deliberately not valid on the host, so code that followed them would
    // fail at once.
    return VxdSegmentInfo{segment, VXD_TABLE_SELECTOR, relocation, 0x800, 0xDEAD0000, 0x1234, 0xBEEF0000, 0x5678, 0x30};
  }
  const char module[9] = "ndis.vxd";
  fixture::Alternatives patches{{rec(0x10, 0x0F, 0xF0), rec(0x11, 0x01, 0x51)}};
};

// A dynamic VxD can be loaded again at another address. The table's entry must therefore stay
// free: were its relocation filled in, the second load would find it taken.
TEST_F(DynamicVxdTest, EachLoadIsPatchedFromACopy) {
  for (uint32_t relocation : {0x80000u, 0x90000u}) {
    put(relocation + 0x10, {0x0F, 0x01});
    const VxdSegmentInfo info = guest_report(6, relocation);
    PatchDynamicVxd(&info, "NDIS", "ndis.vxd");
    EXPECT_EQ(bytes(relocation + 0x10, 2), (std::vector<uint8_t>{0xF0, 0x51})) << relocation;
  }
  for (const auto& d : tables.dynamic_95) {
    EXPECT_EQ(d.state, VXD_UNPATCHED);
    EXPECT_EQ(d.relocation, 0u);
  }
  EXPECT_EQ(requests(LOAD_HLT_PATCHES).size(), 2u) << "handed over again at each load";
}

TEST_F(DynamicVxdTest, TheCopyKeepsTheTablesNames) {
  // 0x0E matches neither the old 0x0F nor the new 0xF0, which forces the failure line. Its names
  // have to come from the table, as the report holds only guest pointers.
  put(0x80010, {0x0E, 0x01});
  const VxdSegmentInfo info = guest_report(1, 0x80000);
  PatchDynamicVxd(&info, "NDIS", "ndis.vxd");
  EXPECT_NE(log_text().find("PatchVxDCommon: PATCH FAILURE for NDIS.ndis.vxd, lseg 1, reloc 80000\n"),
            std::string::npos)
      << log_text();
}

TEST_F(DynamicVxdTest, TheVersionChoosesTheTableAndAnUnknownVxdIsLeftAlone) {
  put(0x80010, {0x0F, 0x01});
  const VxdSegmentInfo info = guest_report(1, 0x80000);
  // The Windows 98 table lists IFSMGR alone, so NDIS is not found although the Windows 95 table
  // has it and the guest bytes would match.
  WinVersionNum = WIN_VERSION_98;
  PatchDynamicVxd(&info, "NDIS", "ndis.vxd");
  EXPECT_EQ(bytes(0x80010, 2), (std::vector<uint8_t>{0x0F, 0x01}));
  EXPECT_EQ(log_text().find("PatchDynamicVxD: No patches for Device NDIS, Module ndis.vxd, lseg 1\n") !=
                std::string::npos,
            kTraceBuild);
  PatchDynamicVxd(&info, "IFSMGR", "ndis.vxd");
  EXPECT_EQ(bytes(0x80010, 2), (std::vector<uint8_t>{0xF0, 0x51}));
}

// The shipped tables: the one real list is PageFile's, off until paging is turned off.
class ShippedVxdTablesTest : public fixture::Patching {
 protected:
  void SetUp() override {
    Patching::SetUp();
    emPatchTables = &emShippedPatchTables;
    emShippedPageFile[0].flags |= PATCH_OFF;  // as at start-up (a start-up test may have enabled it)
  }
  void TearDown() override {
    // The shipped record is a global that outlives the test, so a flag cleared by
    // EnablePagingOffPatch would carry over into later tests.
    emShippedPageFile[0].flags |= PATCH_OFF;
    Patching::TearDown();
  }
};

TEST_F(ShippedVxdTablesTest, ThePageFileRecordIsWrittenOnlyWhenEnabled) {
  // The disabled case has to come first, because enabling lasts for the rest of the test.
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    if (enabled) EnablePagingOffPatch();
    // The record sits at offset 0xD2 of the segment, and 0x80000 + 0xD2 is 0x800D2. Rewriting the
    // byte gives both rounds the same start.
    put(0x800D2, {0x85});
    PatchVxdRMInit(kInit, WIN_VERSION_31);  // no list to pass: the version is cleared again
    WinVersionNum = WIN_VERSION_31;
    const VxdSegmentInfo page_file = report(2, 0x80000);
    // The report is accepted in either round: being off affects the record in the patch list and
    // not the descriptor that points to it.
    ASSERT_EQ(QueueVxDPatch(&page_file, "PageFile", "Win386"), 0);
    PatchVxDs();
    EXPECT_EQ(bytes(0x800D2, 1), std::vector<uint8_t>{uint8_t(enabled ? 0x33 : 0x85)});
    // Returns the relocation to 0; without this the second round's report would be refused as a
    // repeat.
    ClearVxDPatches();
  }
}

TEST_F(ShippedVxdTablesTest, NoRealModeInitialisationPasses) {
  // Fills the area with one known byte, so that a record written anywhere within these 0x100 bytes
  // would stand out in the last check.
  put(kInit, std::vector<uint8_t>(0x100, 0x90));
  for (uint32_t version : {WIN_VERSION_31, WIN_VERSION_WFW311, WIN_VERSION_95, WIN_VERSION_98}) {
    PatchVxdRMInit(kInit, version);
    // Each version is entered and then cleared again on failure, so one round leaves nothing
    // behind for the next.
    EXPECT_EQ(WinVersionNum, 0) << version;
    EXPECT_EQ(W9xDetectedVer, 0u);
  }
  EXPECT_EQ(bytes(kInit, 0x100), std::vector<uint8_t>(0x100, 0x90));
}

}  // namespace
