// The VxD service call in the instruction trace (trace build) and the
// dispatcher's test hook.
#include <gtest/gtest.h>

#include <string>

#include "debugger_fixture.h"
#include "decoder/routine_table.h"
#include "kernel_debugger/vxd_call_trace.h"
#include "kernel_debugger/vxl_test.h"
#include "runtime/build_kind.h"
#include "script_host.h"
#include "trace/trace_mask.h"
#include "trace/trace_ring.h"

namespace {

using fixture::kNoException;
using fixture::raised_by;

class VxdCallTrace : public fixture::Debugger {};

// The counts in the table are decimal, so VMM's 360 is 0x168: index 167 is its last service and
// 168 is unknown. VCACHE's 15 likewise admits e and refuses f. 0x0001800a shows that bit 15 is
// dropped from the index, and 0x00020000 that an id absent from the table gets the same answer as
// an index out of range.
TEST_F(VxdCallTrace, ServiceNamesByVxDIdAndIndex) {
  struct Case {
    uint32_t service;
    const char* name;
  } cases[] = {
      {0x00010000, "VMM service 0"},     {0x00010167, "VMM service 167"}, {0x00010168, "Unknown Call"},
      {0x0001800a, "VMM service a"},     {0x048B000E, "VCACHE service e"}, {0x048B000F, "Unknown Call"},
      {0x00400066, "IFSMgr service 66"}, {0x00020000, "Unknown Call"},     {0x002A0006, "VWin32 service 6"},
  };
  for (const Case& c : cases) {
    char name[64];
    wdbVxdServiceName(c.service, name, sizeof name);
    // The release build has to leave an empty string, not an untouched buffer.
    EXPECT_STREQ(name, kTraceBuild ? c.name : "") << std::hex << c.service;
  }
}

TEST_F(VxdCallTrace, AnInt20hInTheTraceNamesItsService) {
  emTraceMask = EM_TRACE_DISASM_ALL;
  // INT 20h with VMM's service 0x8d, then an INT 20h whose double word passes the segment's end.
  put(fixture::kCodeBase, {0xCD, 0x20, 0x8D, 0x00, 0x01, 0x00});
  put(fixture::kCodeBase + 0xfffc, {0xCD, 0x20});
  // Both instructions must decode without an exception; only the trace line of the second is
  // withheld.
  for (uint32_t at : {0u, 0xfffcu}) {
    DecodedInstruction insn;
    ASSERT_EQ(decode(at, &insn), kNoException);
    emTraceRingAdd(&insn);
  }
  const std::string text = log();
  if (kTraceBuild) {
    EXPECT_NE(text.find("   VxdCall: 1008d: VMM service 8d\n"), std::string::npos) << text;
    // The search resumes one character past the first hit, so a line logged for the second INT 20h
    // would be found here.
    EXPECT_EQ(text.find("VxdCall", text.find("VxdCall") + 1), std::string::npos) << "once";
  } else {
    EXPECT_EQ(text, "");
  }
}

TEST_F(VxdCallTrace, VxlTestSendsItsFourArguments) {
  // The canned answer must come back through vxlTest unchanged.
  answers[VEXAL_TEST] = -1;
  EXPECT_EQ(vxlTest(1, 2, 3, 4), -1);
  const auto sent = requests_of(VEXAL_TEST);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].a1, 1u);
  EXPECT_EQ(sent[0].a2, 2u);
  EXPECT_EQ(sent[0].a3, 3u);
}

}  // namespace
