// The trace ring (trace build): 300 records added and the newest 255 dumped
// in order with their numbering, the repeated-string rule, the exception
// record made from CD 22, the trace-mask lines; and one scripted run of
// trace-mask lines that only the trace build writes while both builds write
// the report and the dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/routine_table.h"
#include "descriptors/segment_registers.h"
#include "exceptions/exception_state.h"
#include "guest_fixture.h"
#include "memory/linear_access.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "trace/dumps.h"
#include "trace/exception_report.h"
#include "trace/int_trace.h"
#include "trace/trace_mask.h"
#include "trace/trace_ring.h"

namespace {

using fixture::kCodeBase;
using fixture::raised_by;
constexpr int kOk = fixture::kNoException;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class TraceRing : public fixture::Guest {
 protected:
  void SetUp() override {
    Guest::SetUp();
    protected_mode(true);
    frame().kernel.esp = 0x100;
  }
  // MOV EAX, n at offset n * 8.
  DecodedInstruction mov_eax(uint32_t n) {
    const uint32_t at = n * 8;
    put(kCodeBase + at, {0xb8, uint8_t(n), uint8_t(n >> 8), 0, 0});
    DecodedInstruction insn;
    EXPECT_EQ(decode(at, &insn), kOk);
    return insn;
  }
};

TEST_F(TraceRing, TheDumpShowsTheNewest255WithTheirNumbers) {
  for (uint32_t n = 0; n < 300; ++n) {
    DecodedInstruction insn = mov_eax(n);
    emTraceRingAdd(&insn);
  }
  const std::vector<std::string> lines = lines_of(log_text());
  if (!kTraceBuild) {
    emTraceRingDump();
    EXPECT_EQ(log_text(), "") << "the release build keeps no ring";
    return;
  }
  ASSERT_TRUE(lines.empty()) << "no trace bit, no line";
  emTraceRingDump();
  const std::vector<std::string> dump = lines_of(log_text());
  ASSERT_EQ(dump.size(), 257u);
  EXPECT_EQ(dump.front(), "Dumping trace buffer. Time goes back reading down...");
  EXPECT_EQ(dump.back(), "TraceBuffer end:");
  // Record r sits in slot r % 256 and is numbered (slot + 1) % 256; the
  // newest, 299, comes first, the oldest but one, 45, last.
  for (uint32_t i = 0; i < 255; ++i) {
    const uint32_t r = 299 - i;
    char want[96];
    std::snprintf(want, sizeof want, "%4u> 0008!%08X   mov     eax,%08X", (r % 256 + 1) % 256, r * 8, r);
    EXPECT_EQ(dump[1 + i], want) << i;
  }
}

TEST_F(TraceRing, ARepeatedStringInstructionIsRecordedOnce) {
  emTraceMask = EM_TRACE_DISASM_ALL;
  put(kCodeBase, {0xf3, 0xa4, 0x90});
  DecodedInstruction rep, nop;
  ASSERT_EQ(decode(0, &rep), kOk);
  ASSERT_EQ(decode(2, &nop), kOk);
  emTraceRingAdd(&rep);
  emTraceRingAdd(&rep);
  emTraceRingAdd(&nop);
  emTraceRingAdd(&rep);
  if (!kTraceBuild) {
    EXPECT_EQ(log_text(), "");
    return;
  }
  EXPECT_EQ(lines_of(log_text()),
            (std::vector<std::string>{"0008!00000000   repe    movsb   byte [edi],byte [esi]", "0008!00000002   nop     ",
                                      "0008!00000000   repe    movsb   byte [edi],byte [esi]"}));
}

TEST_F(TraceRing, TheTraceBitsChooseTheLines) {
  fill_routines();
  put(kCodeBase, {0xfa, 0x90});  // CLI has a routine, NOP none
  DecodedInstruction cli, nop;
  ASSERT_EQ(decode(0, &cli), kOk);
  ASSERT_EQ(decode(1, &nop), kOk);
  emTraceMask = EM_TRACE_DISASM_ROUTINES;
  emTraceRingAdd(&cli);
  emTraceRingAdd(&nop);
  EXPECT_EQ(log_text(), kTraceBuild ? "0008!00000000 . cli     \n" : "");
  emTraceMask = EM_TRACE_DISASM_ALL;
  emTraceRingAdd(&nop);
  EXPECT_EQ(log_text(), kTraceBuild ? "0008!00000000 . cli     \n0008!00000001   nop     \n" : "");
}

TEST_F(TraceRing, AnExceptionPrintsLikeAnInstruction) {
  emTraceMask = EM_TRACE_DISASM_ROUTINES;
  emInstructionStart = 0x1234;
  emTraceRingAddException(13, 0x18);
  emTraceRingAddException(0x21, 0x1);
  if (!kTraceBuild) {
    emTraceRingDump();
    EXPECT_EQ(log_text(), "");
    return;
  }
  const std::string ss = " ;SS:ESP=0018:00000100";
  const std::string a = "0008!00001234   exceptn 0D,00000018", b = "0008!00001234   hwint   21,00000001";
  EXPECT_EQ(lines_of(log_text()), (std::vector<std::string>{a + std::string(41 - a.size(), ' ') + ss,
                                                            b + std::string(41 - b.size(), ' ') + ss}));
  emTraceRingDump();
  // Two records after the ring was emptied: the newest is numbered 2, the
  // slots never written are left out.
  const std::string dumped = log_text().substr(log_text().find("Dumping"));
  EXPECT_EQ(lines_of(dumped), (std::vector<std::string>{"Dumping trace buffer. Time goes back reading down...",
                                                        "   2> " + b + std::string(41 - b.size(), ' ') + ss,
                                                        "   1> " + a + std::string(41 - a.size(), ' ') + ss,
                                                        "TraceBuffer end:"}));
}

// One run of everything that writes under the trace mask, with every bit
// set; then the report and a dump, which both builds write.
TEST_F(TraceRing, TheTraceMaskLinesAreTheTraceBuildsAlone) {
  emTraceMask = 0xffffffff & ~EM_TRACE_FSYNC;
  DecodedInstruction insn = mov_eax(5);
  emTraceRingAdd(&insn);
  emTraceRingAddException(13, 0);
  emCR0 |= EM_CR0_PE | EM_CR0_PG;
  emCR3 = 0x10000;  // an empty page directory
  uint8_t b;
  ASSERT_EQ(raised_by([&] { emLinearAccess(0x400000, 1, 0, false, &b); }), 14);
  emCR0 &= ~EM_CR0_PG;
  emTraceInt("INTR G32", 0x0e, 0x1b, 0x401000, 0x08, 0x80001000);
  const std::string traced = log_text();
  emExceptionTrace(13, 0);
  emDumpStack(0xf0, 8, 2);
  const std::string reported = log_text().substr(traced.size());
  const std::string mask_lines[] = {
      "0008!00000028   mov     eax,00000005\n",
      "0008!00000000   exceptn 0D,00000000",
      "INTR G32: INT e: from 1b:401000 to 8:80001000, ax=0\n==> PAGE FAULT: cr2 = 400000\n",
      "emValidatePage: PageException(PageDir): addr=400000, err=0, cs:eip=8:0\n",
  };
  for (const std::string& l : mask_lines)
    EXPECT_EQ(traced.find(l) != std::string::npos, kTraceBuild) << l << "\n" << traced;
  if (!kTraceBuild) {
    EXPECT_EQ(traced, "");
  }
  EXPECT_NE(reported.find("emExceptionTrace: IntNumber = d, General Protection, Error = 0000\n"), std::string::npos);
  EXPECT_NE(reported.find("  EFLAGS="), std::string::npos);
  EXPECT_NE(reported.find("0018!00f0 "), std::string::npos) << reported;
}

}  // namespace
