// The segment notifications: service 39 and INT 41h 0x50 and 0x150 reading
// the segment information record and the names behind its far pointers,
// handing the segment to the VxD patching, the trace symbol, and the
// divide-error ranges of the IOS and NDIS segments on Windows 95/98.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debugger_fixture.h"
#include "descriptors/segment_registers.h"
#include "dispatch/div_zero_ranges.h"
#include "host/host_layer.h"
#include "kernel_debugger/kernel_debugger.h"
#include "kernel_debugger/segment_notices.h"
#include "runtime/build_kind.h"
#include "patching/test/patch_fixture.h"
#include "patching/windows_version.h"
#include "script_host.h"
#include "services/service_table.h"
#include "startup/em_state.h"
#include "trace/symbols.h"

namespace {

using fixture::kNoException;
using fixture::raised_by;

class SegmentNotices : public fixture::Debugger {
 protected:
  void define_segment(uint8_t type_id) {
    frame().eax = 0x1200 | type_id;
    ASSERT_EQ(raised_by([] { wnDefineSegment(nullptr); }), kNoException);
  }
  bool same(const DivZeroRange& r, uint32_t start, uint32_t end) { return r.start == start && r.end == end; }
  // Windows 3.1 with a static table of one descriptor, VMM's segment 1.
  VxdPatchDescriptor& windows31_table() {
    WinVersionNum = WIN_VERSION_31;
    tables.statics[VXD_WIN31] = {fixture::vxd("VMM", 1)};
    tables.install();
    return tables.statics[VXD_WIN31][0];
  }
};

TEST_F(SegmentNotices, AVxDSegmentGoesToTheVxDPatchingWithItsNames) {
  const VxdPatchDescriptor& vmm = windows31_table();
  report("VMM", "Win386", 1);
  define_segment(0x80);
  EXPECT_EQ(vmm.relocation, 0xC0001000u) << "the descriptor took the segment";
  if (kTraceBuild) {
    EXPECT_EQ(log(), "wdbDefineSegment: typeid = 80\n"
                     "wdbDumpDeviceDriverSegment: Device Name: VMM, Module Name: Win386\n"
                     "\tLogical Segment            1\n"
                     "\tActual Selector           28\n"
                     "\tRelocation          c0001000\n"
                     "\tLength                  2345\n"
                     "\tAlias Selector            30\n");
  } else {
    EXPECT_EQ(log(), "");
  }
}

TEST_F(SegmentNotices, ReachedAsService39) {
  const VxdPatchDescriptor& vmm = windows31_table();
  report("VMM", "Win386", 1);
  DecodedInstruction insn{};
  insn.operands[0] = Operand{EM_OPERAND_IMMEDIATE, EM_SIZE_BYTE, 0, 0, 0x27, 0, 0, 0};
  frame().eax = 0x80;
  int answer = -1;
  ASSERT_EQ(raised_by([&] { answer = emVexalFunc(&insn); }), kNoException);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(vmm.relocation, 0xC0001000u);
}

TEST_F(SegmentNotices, TheSegmentOfARing0SelectorGetsATraceSymbol) {
  report("VPICD", "Win386", 2, 0x28, 0xC0020000);
  define_segment(0x81);
  report("VTD", "Win386", 1, 0x2B, 0xC0030000);
  define_segment(0x80);
  EXPECT_STREQ(emSymbolLookup(0x28, 0xC0020000), "VPICD.Win386");
  EXPECT_EQ(emSymbolLookup(0x2B, 0xC0030000), nullptr) << "RPL 3: no symbol";
}

TEST_F(SegmentNotices, AnUnknownDeviceQueuesNothingAndTheNotificationEnds) {
  const VxdPatchDescriptor& vmm = windows31_table();
  for (const char* device : {"NOSUCH", "VMM"}) {
    report(device, "Win386", device[0] == 'V' ? 2 : 1);
    define_segment(0x80);
  }
  EXPECT_EQ(vmm.relocation, 0u);
  if (kTraceBuild) {
    EXPECT_NE(log().find("Device Name: NOSUCH, Module Name: Win386\n"), std::string::npos);
  }
}

TEST_F(SegmentNotices, OtherTypeIdsAreOnlyLogged) {
  struct Case {
    uint8_t type_id;
    const char* type;
  } cases[] = {{0x00, "code selector"}, {0x01, "data selector"}, {0x10, "code segment"},
               {0x11, "data segment"},  {0x40, "code segment and selector"},
               {0x41, "data segment and selector"}, {0xF6, "unknown type"}};
  const VxdPatchDescriptor& vmm = windows31_table();
  report("VMM", "Win386", 1);
  text(0x500, "USER");
  frame().edi = 0x500;
  for (const Case& c : cases) {
    const size_t at = log().size();
    define_segment(c.type_id);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "wdbDefineSegment: typeid = %x\nwnDumpSegment: Module Name USER, typeid %x, type = %s\n", c.type_id,
                  c.type_id, c.type);
    EXPECT_EQ(log().substr(at), kTraceBuild ? expected : "");
  }
  EXPECT_EQ(vmm.relocation, 0u) << "not a VxD segment";
}

TEST_F(SegmentNotices, UnreadableRecordAndNamesLeaveEmptyFieldsAndTheNotificationGoesOn) {
  // ES's limit ends before the record; the record reads as zeros, the names
  // behind the null selector cannot be read.
  emSegs[EM_ES].highest = 0x10;
  define_segment(0x80);
  fixture::expect_in_order(log(), std::vector<std::string>{
      "CATCH_FAULT:Exception caught Reading Device Params Structure.\n",
      "CATCH_FAULT:Exception caught Loading DeviceName String Selector.\n",
      "CATCH_FAULT:Exception caught Loading ModuleName String Selector.\n"});
  if (kTraceBuild) {
    EXPECT_NE(log().find("Device Name: , Module Name: \n\tLogical Segment            0\n"), std::string::npos);
  }
}

TEST_F(SegmentNotices, NamesAreReadThroughRealModeSegmentsInAVirtual8086Task) {
  const VxdPatchDescriptor& vmm = windows31_table();
  v86_task();
  VxdSegmentInfo info{1, 0x28, 0xC0001000, 0x100, 0x10, 0x1234, 0x20, 0x1234, 0x30};
  std::memcpy(guestLinear(emSegs[EM_ES].base), &info, sizeof info);
  std::memcpy(guestLinear(0x12340 + 0x10), "VMM", 4);
  std::memcpy(guestLinear(0x12340 + 0x20), "Win386", 7);
  define_segment(0x80);
  EXPECT_EQ(vmm.relocation, 0xC0001000u);
}

TEST_F(SegmentNotices, SegmentLoadedNotification) {
  // 0x50: SI's low byte is the type id; the trace build defines the segment
  // without a kernel debugger, the release build queues VxD segments through
  // service 39 only; the module patching runs in both (SYSDETMG segment 2 at
  // selector 0x08, its list writing F0 at 0x30000).
  const VxdPatchDescriptor& vmm = windows31_table();
  const char sysdetmg[9] = "SYSDETMG";
  std::vector<PatchRecord> list{fixture::rec(0x30000, 0x8F, 0xF0)};
  tables.modules = {{fixture::table_address(sysdetmg), 2, fixture::table_address(list.data()), 1}};
  tables.install();
  text(0x600, sysdetmg);
  report("VMM", "Win386", 1);
  frame().esi = 0xff80, frame().edi = 0x600, frame().ebx = 2, frame().ecx = fixture::kFlatCode;
  for (uint32_t present : {1u, 0u}) {
    put(0x30000, {0x8F});
    wdbDebuggerPresent = present;
    int41(0x50);
    EXPECT_EQ(bytes(0x30000, 1), std::vector<uint8_t>{0xF0}) << "the module patched";
    EXPECT_EQ(vmm.relocation, kTraceBuild && !present ? 0xC0001000u : 0u) << present;
    EXPECT_FALSE(handler_entered());
  }
}

TEST_F(SegmentNotices, DynamicVxDGoesToTheDynamicPatching) {
  // A Windows 95 dynamic descriptor of NDIS segment 2 without lists: the copy
  // is patched and the HLT table handed over; the table itself never changes.
  WinVersionNum = WIN_VERSION_95;
  const char ndis[] = "NDIS", module[] = "ndis.vxd";
  VxdPatchDescriptor d = fixture::vxd(ndis, 2);
  d.module_name = fixture::table_address(module);
  tables.dynamic_95 = {d};
  tables.install();
  report("NDIS", "ndis.vxd", 2);
  int41(0x150);
  EXPECT_EQ(requests_of(LOAD_HLT_PATCHES).size(), 1u);
  EXPECT_EQ(tables.dynamic_95[0].relocation, 0u);
  EXPECT_EQ(tables.dynamic_95[0].state, VXD_UNPATCHED);
  if (kTraceBuild) {
    EXPECT_NE(log().find("wdbDumpDynamicDriverSegment: Device Name: NDIS, Module Name: ndis.vxd\n"),
              std::string::npos);
  }
  // Its own catcher labels.
  emSegs[EM_ES].highest = 0x10;
  int41(0x150);
  fixture::expect_in_order(log(), std::vector<std::string>{
      "CATCH_FAULT:Exception caught wdbDynamic: Reading Device Params Structure.\n",
      "CATCH_FAULT:Exception caught wdbDynamic: Loading DeviceName String Selector.\n",
      "CATCH_FAULT:Exception caught wdbDynamic: Loading ModuleName String Selector.\n"});
}

TEST_F(SegmentNotices, DivideErrorRangesOfTheIOSAndNDISSegments) {
  WinVersionNum = WIN_VERSION_95;
  // Each report in turn, with the four ranges after it (IOS, stall, first and
  // second completion delay), each [relocation, relocation + length).
  struct Step {
    const char* device;
    uint16_t segment;
    uint32_t relocation, length;
    DivZeroRange ios, stall, delay1, delay2;
  } steps[] = {
      {"IOS", 3, 0xC1000000, 0x800, {0xC1000000, 0xC1000800}, {}, {}, {}},
      {"NDIS", 1, 0xC2000000, 0x100, {0xC1000000, 0xC1000800}, {0xC2000000, 0xC2000100}, {}, {}},
      // Segment 6 while 7 is unknown: the first completion delay.
      {"NDIS", 6, 0xC3000000, 0x200, {0xC1000000, 0xC1000800}, {0xC2000000, 0xC2000100},
       {0xC3000000, 0xC3000200}, {}},
      // Segment 7: the second, and the first is cleared; a later 6 sets nothing.
      {"NDIS", 7, 0xC4000000, 0x300, {0xC1000000, 0xC1000800}, {0xC2000000, 0xC2000100}, {},
       {0xC4000000, 0xC4000300}},
      {"NDIS", 6, 0xC5000000, 0x200, {0xC1000000, 0xC1000800}, {0xC2000000, 0xC2000100}, {},
       {0xC4000000, 0xC4000300}},
  };
  for (const Step& t : steps) {
    report(t.device, "DOS386", t.segment, 0x28, t.relocation, t.length);
    define_segment(0x80);
    EXPECT_TRUE(same(IOSDivZeroRange, t.ios.start, t.ios.end)) << t.device << t.segment;
    EXPECT_TRUE(same(NDISStallDivZeroRange, t.stall.start, t.stall.end)) << t.device << t.segment;
    EXPECT_TRUE(same(NDISCompDelayDivZeroRange1, t.delay1.start, t.delay1.end)) << t.device << t.segment;
    EXPECT_TRUE(same(NDISCompDelayDivZeroRange2, t.delay2.start, t.delay2.end)) << t.device << t.segment;
  }
  if (kTraceBuild) {
    fixture::expect_in_order(log(), std::vector<std::string>{
        "wdbDefineDivZero: Device Name: IOS\n\tLogical Segment            3\n"
        "\tBase                    c1000000\n\tEnd                    c1000800\n",
        "A wdbDefineDivZero: Device Name: NDIS\n\tLogical Segment            1\n",
        "wdbDefineDivZero: Device Name: NDIS\n"});
  }
}

TEST_F(SegmentNotices, DivideErrorRangesNeedWindows9xAVxDTypeAndARing0Selector) {
  struct Case {
    bool win9x;
    uint8_t type_id;
    uint16_t selector;
  } cases[] = {{false, 0x80, 0x28}, {true, 0x00, 0x28}, {true, 0x80, 0x2B}, {true, 0x80, 0x29}};
  for (const Case& c : cases) {
    WinVersionNum = c.win9x ? WIN_VERSION_95 : WIN_VERSION_NONE;
    report("IOS", "DOS386", 3, c.selector);
    define_segment(c.type_id);
    EXPECT_TRUE(same(IOSDivZeroRange, 0, 0)) << c.win9x << " " << int(c.type_id) << " " << c.selector;
  }
  // Other segments of IOS and other devices set nothing.
  WinVersionNum = WIN_VERSION_95;
  report("IOS", "DOS386", 2);
  define_segment(0x80);
  report("VMM", "DOS386", 3);
  define_segment(0x80);
  EXPECT_TRUE(same(IOSDivZeroRange, 0, 0));
  EXPECT_TRUE(same(NDISStallDivZeroRange, 0, 0));
}

TEST_F(SegmentNotices, SegmentLoadedNotificationRecordsTheRangesOnWindows9x) {
  WinVersionNum = WIN_VERSION_95;
  report("IOS", "DOS386", 3, 0x28, 0xC1000000, 0x800);
  frame().esi = 0x80;
  int41(0x50);
  EXPECT_TRUE(same(IOSDivZeroRange, 0xC1000000, 0xC1000800));
}

}  // namespace
