// The exception report on a synthetic guest: a listing window that crosses
// an unreadable page (the CATCH_FAULT line, then the report goes on), the
// one-byte resync when the window's start is no instruction boundary, the
// Kernel32 probe's short form, re-entry (exit code 2), and which delivered
// exceptions emTraceCatchException reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "descriptors/segment_registers.h"
#include "exceptions/exception_state.h"
#include "guest_fixture.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "trace/exception_report.h"
#include "trace/trace_mask.h"

namespace {

using fixture::kCodeBase;
using testing::KilledBySignal;

// Physical addresses of the paging structures. Each is a multiple of 0x1000, which leaves the low
// 12 bits of an entry free for its flags.
constexpr uint32_t kDirectory = 0x10000, kLowTable = 0x11000, kHighTable = 0x12000;
// The present and writable bits of an x86 directory or table entry.
constexpr uint32_t kPresentWritable = 0x3;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The listing's lines: those after a space or '>' that start with the code selector.
std::vector<std::string> listing_of(const std::string& log) {
  // Selecting by prefix keeps the register and stack lines of the report out of the count. It
  // works only while CS is 0008, so tests with another code segment look at the raw lines.
  std::vector<std::string> out;
  for (const std::string& l : lines_of(log))
    if (l.rfind(" 0008!", 0) == 0 || l.rfind(">0008!", 0) == 0) out.push_back(l);
  return out;
}

class ExceptionReport : public fixture::Guest {
 protected:
  // Tests start in 32-bit protected mode with a known stack pointer; those that need real mode, a
  // virtual-8086 task or paging switch from here.
  void SetUp() override {
    Guest::SetUp();
    protected_mode(true);
    frame().kernel.esp = 0x100;
  }
  // Writes by physical address straight into the host's memory, so it does not depend on the
  // mapping being built.
  void put_entry(uint32_t at, uint32_t entry) { std::memcpy(&script::host().memory.at(at), &entry, 4); }
  // Paging on: the low 4 MB and the high window mapped one to one, but for
  // the page at hole.
  void paging_with_hole(uint32_t hole) {
    put_entry(kDirectory, kLowTable | kPresentWritable);
    // The top ten address bits select the directory entry, four bytes each: for a window at
    // 9FF70000 that is entry 27F, at byte offset 9FC.
    put_entry(kDirectory + (script::kHighWindow >> 22) * 4, kHighTable | kPresentWritable);
    for (uint32_t page = 0; page < 1024; ++page) {
      const uint32_t linear = page << 12;
      // An entry of 0 has its present bit clear, so any access to that page faults. The page
      // number doubles as the table index: linear 0x3000 is entry 3.
      put_entry(kLowTable + page * 4, linear == hole ? 0 : linear | kPresentWritable);
      // The table covers the whole 4 MB region around the window, so the address is rounded down
      // first: 9FF70000 gives 9FC00000, and the window itself begins at entry 370.
      const uint32_t high = (script::kHighWindow & 0xffc00000) | linear;
      put_entry(kHighTable + page * 4, high == hole ? 0 : high | kPresentWritable);
    }
    // The tables are complete and CR3 points at them before the paging bit is set, since from then
    // on guest addresses are translated through them.
    emCR3 = kDirectory;
    emCR0 |= EM_CR0_PG;
  }
  // An exit test runs its statement in a child process, so what the emulator logged there is read
  // back from the file.
  std::string left_behind() {
    std::ifstream in(log_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(ExceptionReport, AWindowAcrossAnUnreadablePage) {
  paging_with_hole(kCodeBase);  // offsets 0-0xfff of the code segment cannot be read
  // Sixteen NOPs fill 0x1000-0x100F, the MOV takes 0x1010-0x1011 and twenty NOPs end at 0x1025.
  // The window opens 64 bytes before the MOV, at 0xFD0, which lies in the hole.
  std::vector<uint8_t> code(16, 0x90);
  code.insert(code.end(), {0x8b, 0x03});  // MOV EAX, [EBX] at 0x1010
  code.insert(code.end(), 20, 0x90);
  put(kCodeBase + 0x1000, code);
  emInstructionStart = 0x1010;
  emExceptionTrace(13, 0);
  const std::string log = log_text();
  const std::string caught = "<end>\nCATCH_FAULT:Exception caught emExceptiontrace: emPreFetchInstruction.\n";
  const size_t at = log.find(caught);
  ASSERT_NE(at, std::string::npos) << log;
  // 48 bytes of the window, 0xFD0 to 0xFFF, are unreadable, yet they must yield a single line and
  // not one for each byte tried.
  EXPECT_EQ(log.find("CATCH_FAULT", at + caught.size()), std::string::npos) << "reported once\n" << log;
  const std::vector<std::string> listing = listing_of(log.substr(at));
  // Sixteen instructions before the faulting one, that one with its '>' mark, and twenty after it.
  ASSERT_EQ(listing.size(), 16u + 1 + 20) << log;
  EXPECT_EQ(listing[0], " 0008!00001000 90                 nop     ") << "from the first readable byte";
  EXPECT_EQ(listing[16], ">0008!00001010 8B03               mov     eax,dword [ebx]");
  EXPECT_EQ(listing[36], " 0008!00001025 90                 nop     ");
  EXPECT_NE(log.find("  CS:EIP=0008:00001010 ", at), std::string::npos) << "the report goes on\n" << log;
  EXPECT_NE(log.find("Stack: ", at), std::string::npos);
}

TEST_F(ExceptionReport, TheListingResyncsOneByteAtATime) {
  // From 0x1000 the 5-byte MOV and 2-byte ADDs run past 0x1040, and so do
  // they from 0x1001; from 0x1002 31 ADDs end exactly there.
  std::vector<uint8_t> code = {0xb8};
  // Parity decides it: the MOV ends at 0x1005 and the second start is 0x1001, so both chains of
  // ADDs stay on odd addresses and the one at 0x103F would end at 0x1041. From 0x1002 they stay
  // even.
  code.insert(code.end(), 63, 0x04);
  code.insert(code.end(), {0xf4});  // HLT at 0x1040
  code.insert(code.end(), 20, 0x90);
  put(kCodeBase + 0x1000, code);
  // 64 bytes back from here is exactly 0x1000, the byte of the MOV.
  emInstructionStart = 0x1040;
  emExceptionTrace(6, 0);
  const std::vector<std::string> listing = listing_of(log_text());
  ASSERT_EQ(listing.size(), 31u + 1 + 20) << log_text();
  EXPECT_EQ(listing[0], " 0008!00001002 0404               add     al,04");
  EXPECT_EQ(listing[30], " 0008!0000103E 0404               add     al,04");
  EXPECT_EQ(listing[31], ">0008!00001040 F4                 hlt     ");
  // All these bytes can be read; a start given up because it misses the instruction boundary must
  // not be logged as a fault.
  EXPECT_EQ(log_text().find("CATCH_FAULT"), std::string::npos);
}

TEST_F(ExceptionReport, TheHeadOfTheReport) {
  real_mode();
  put(kCodeBase + 0x40, {0xcc});
  // 0x40 minus the 64 bytes of the window is 0, so the listing opens at 2000:0000, where the bytes
  // read 00 00 and decode as an ADD.
  emInstructionStart = 0x40;
  emCPL = 0;
  frame().kernel.cs = 0x2000;
  emExceptionTrace(3, 0);
  const std::vector<std::string> lines = lines_of(log_text());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "emExceptionTrace: IntNumber = 3, Breakpoint, Error = 0000");
  EXPECT_EQ(lines[1], "emExceptionTrace: emCPL = 0, rCS = 2000");
  EXPECT_EQ(lines[2], " 2000:0000 0000               add     byte [bx+si],al") << "from 64 bytes back";
  EXPECT_EQ(log_text().find("Code:         "), std::string::npos) << "no descriptors in real mode";
}

TEST_F(ExceptionReport, TheKernel32ProbeHasItsShortForm) {
  paging_with_hole(0);
  // With the code segment based at 0, the linear address of the window serves directly as the
  // instruction start.
  emSegs[EM_CS] = fixture::segment(0x28, 0x9b, 0, 0xffffffff, true);
  const uint32_t at = script::kHighWindow + 0x100;
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "short");
    emTraceMask = verbose ? EM_TRACE_VERBOSE : 0;
    put(at, {0x8a, 0x41, 0x07});  // MOV AL, [ECX+7]
    emInstructionStart = at;
    // The log keeps growing over both passes, so each report is cut out from the size the log had
    // before it.
    const size_t from = log_text().size();
    emExceptionTrace(14, 0);
    const std::string report = log_text().substr(from);
    const std::vector<std::string> lines = lines_of(report);
    ASSERT_GE(lines.size(), 4u) << report;
    EXPECT_EQ(lines[2], "emExceptionTrace: Kernel32 memory probe");
    if (!verbose) {
      // The short form is the two head lines, the probe line and the faulting instruction, printed
      // without its bytes; the verbose pass expects them.
      EXPECT_EQ(lines.size(), 4u) << report;
      EXPECT_EQ(lines[3], ">0028!9FF70100   mov     al,byte [ecx+07]");
    } else {
      EXPECT_NE(report.find(">0028!9FF70100 8A4107             mov     al,byte [ecx+07]"), std::string::npos)
          << report;
      EXPECT_NE(report.find("Stack: "), std::string::npos) << "the whole report";
    }
  }
  // Another load there is no probe.
  emTraceMask = 0;
  // Only the displacement changes, 07 to 08, with vector, address and mask the same as in the
  // short pass. The probe is thus recognised by its instruction and not by its place alone.
  put(at, {0x8a, 0x41, 0x08});
  const size_t from = log_text().size();
  emExceptionTrace(14, 0);
  EXPECT_EQ(log_text().find("Kernel32", from), std::string::npos);
}

TEST_F(ExceptionReport, ReentryEndsTheEmulatorWithCodeTwo) {
  // The flag is set inside the statement, so it changes in the child process only and later tests
  // do not start as if a report were open.
  EXPECT_EXIT(
      {
        emInExceptionTrace = true;
        emExceptionTrace(13, 0x28);
      },
      KilledBySignal(SIGTERM), "");
  const std::string log = left_behind();
  EXPECT_NE(log.find("\nemExceptionTrace:Reentered! IntNumber=d Error=28\n"), std::string::npos) << log;
  // The process ends by SIGTERM whatever the exit code, so the code shows only in the log: code 1
  // leaves a "non zero ExitCode" line, as the vector 0x11 test expects.
  EXPECT_EQ(log.find("non zero ExitCode"), std::string::npos) << "exit code 2, not 1\n" << log;
}

TEST_F(ExceptionReport, WhichExceptionsGetTheReport) {
  // refusals is the counter before the call and refusals_after its value afterwards. Starting at 2
  // and ending at 1 shows that one suppressed general protection uses up one refusal and not all
  // of them.
  const struct Row {
    const char* what;
    uint32_t vector, error;
    bool iret, v86;
    uint32_t refusals;
    bool report;
    uint32_t refusals_after;
  } rows[] = {
      {"a page fault", 14, 0, false, false, 0, false, 0},
      {"a hardware interrupt", 0x21, 1, false, false, 0, false, 0},
      {"general protection 0xe0", 13, 0xe0, false, false, 0, false, 0},
      {"vector 3", 3, 0, false, false, 0, false, 0},
      {"vector 6", 6, 0, false, false, 0, false, 0},
      {"vector 7", 7, 0, false, false, 0, false, 0},
      {"vector 11", 11, 0x28, false, false, 0, false, 0},
      {"vector 12", 12, 0, false, false, 0, false, 0},
      {"vector 16", 16, 0, false, false, 0, false, 0},
      {"general protection after a counted refusal", 13, 0, false, false, 2, false, 1},
      {"general protection from a virtual-8086 task", 13, 0, false, true, 0, false, 0},
      {"general protection", 13, 0x10, false, false, 0, true, 0},
      {"during an IRET, a page fault", 14, 0, true, false, 0, true, 0},
      {"during an IRET, vector 6", 6, 0, true, false, 0, true, 0},
      {"an IRET in a virtual-8086 task, a page fault", 14, 0, true, true, 0, false, 0},
      {"divide error", 0, 0, false, false, 0, true, 0},
      {"double fault", 8, 0, false, false, 0, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.v86) v86_task();
    else protected_mode(true);
    // Both globals are set anew for each row, or an IRET flag or a leftover refusal would decide
    // the next one. Several rows write a full report in turn, which also requires
    // emInExceptionTrace to be clear again after each.
    emInIret = r.iret;
    emRefusalCount = r.refusals;
    const size_t from = log_text().size();
    EXPECT_EQ(emTraceCatchException(r.vector, r.error), r.report);
    // The return value and the log must agree; searching from the old size keeps an earlier row's
    // report from counting.
    EXPECT_EQ(log_text().find("emExceptionTrace: IntNumber", from) != std::string::npos, r.report);
    EXPECT_EQ(emRefusalCount, r.refusals_after);
  }
}

TEST_F(ExceptionReport, VectorSeventeenEndsTheEmulator) {
  EXPECT_EXIT(emTraceCatchException(0x11, 0), KilledBySignal(SIGTERM), "");
  const std::string log = left_behind();
  const size_t exiting = log.find("emTraceCatchException: exiting.\n");
  ASSERT_NE(exiting, std::string::npos) << log;
  // The search starts at the exiting line, so the exit message has to follow it.
  EXPECT_NE(log.find("emExit: non zero ExitCode 1. Unknown Trap.", exiting), std::string::npos) << log;
}

}  // namespace
