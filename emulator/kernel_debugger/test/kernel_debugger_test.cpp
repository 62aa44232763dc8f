// INT 41h and INT 68h in both builds: the trace build's function table with
// its log lines, the release build's decisions only, the functions that go on
// to the guest's own handler when a kernel debugger is present, the text
// output, the Kernel32 rewrite of function 0x8D.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debugger_fixture.h"
#include "descriptors/segment_registers.h"
#include "host/host_layer.h"
#include "kernel_debugger/kernel_debugger.h"
#include "runtime/build_kind.h"
#include "patching/test/patch_fixture.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

using fixture::kNoException;
using fixture::raised_by;

// Adds nothing to the fixture; it names the suite and serves as the base of Win32Debug.
class KernelDebugger : public fixture::Debugger {};

// Each case gives the registers and the exact text they must produce, numbers in hex. The 10 in
// the line of function 0x65 is in none of the registers set here; it equals kData, the selector
// the fixture keeps in ES and DS.
TEST_F(KernelDebugger, LoggingFunctionsWriteTheirLineInTheTraceBuildOnly) {
  struct Case {
    uint32_t ax;
    uint32_t bx, cx, dx;
    const char* line;
  } cases[] = {
      {0x0D, 0x51, 0, 0, "wnKernelDebugger: task switch in 51.\n"},
      {0x0E, 0x52, 0, 0, "wnKernelDebugger: task switch out 52.\n"},
      {0x40, 0, 0, 0, "wnKernelDebugger: do GO command.\n"},
      {0x51, 0x10, 0x18, 0, "wnKernelDebugger: segment moved. old segment 10, new segment 18"},
      {0x52, 0x77, 0, 0, "wnKernelDebugger: segment freed 77.\n"},
      {0x56, 0, 0, 0, "wnKernelDebugger: reserved functions 56.\n"},
      {0x58, 0, 0, 0, "wnKernelDebugger: reserved functions 58.\n"},
      {0x5A, 0, 0, 0, "wnKernelDebugger: reserved functions 5a.\n"},
      {0x59, 0x1234, 0, 0, "wnKernelDebugger: task starting 1234.\n"},
      {0x5B, 0, 0, 0, "wnKernelDebugger: under VCPI.\n"},
      {0x5C, 0x3f, 0, 0, "wnKernelDebugger: Kernel: segment freed 3f.\n"},
      {0x60, 0, 0, 0, "wnKernelDebugger: end of segment load.\n"},
      {0x61, 0, 0, 0, "wnKernelDebugger: end of segment discard.\n"},
      {0x62, 3, 0, 0, "wnKernelDebugger: exit code 3.\n"},
      {0x64, 0x100, 0x2f, 0, "wnKernelDebugger: StartLibrary CS:IP 2f:100.\n"},
      {0x65, 0, 0, 0, "wnKernelDebugger: delete module 10.\n"},
      {0x66, 7, 0x20, 0x1f, "wnKernelDebugger: LOG ERROR: errcode = 7, errordata @ 1f:20\n"},
      {0x67, 0, 0x40, 0x2f, "wnKernelDebugger: LOG PARAMETER ERROR: errordata @ 2f:40\n"},
      {0x7F, 0x0d, 0x3, 0, "wnKernelDebugger: Check Fault: faultnum=d, typemask=3\n"},
      {0xF001, 0, 0, 0, "wnKernelDebugger: conditional brk point.\n"},
      {0xF002, 0, 0, 0, "wnKernelDebugger: brk pt like int 1 or 3.\n"},
      {0xF003, 0, 0, 0, "wnKernelDebugger: perform GO command.\n"},
  };
  // The log keeps growing over the cases, so the end of the previous one is remembered and just
  // the new text is compared.
  size_t at = 0;
  for (const Case& c : cases) {
    frame().ebx = c.bx, frame().ecx = c.cx, frame().edx = c.dx;
    int41(c.ax);
    const std::string text = log();
    EXPECT_EQ(text.substr(at), kTraceBuild ? c.line : "") << std::hex << c.ax;
    at = text.size();
    EXPECT_FALSE(handler_entered());
  }
}

// The patch records turn E8 F0 01 into CD 41 90, which is INT 41h and a NOP. In the cases with 02
// as third byte the code does not match and must stay whole. The trace build answers 0xF386 either
// way; the release build does so just when the patch failed, and otherwise leaves AX at 0x4F. The
// presence flag changes neither answer.
TEST_F(KernelDebugger, CheckForDebuggerAnswersByBuildAndSegmentLoadPatch) {
  // One segment-load alternative: the call E8 F0 01 at CS:200 becomes INT 41h.
  fixture::Alternatives seg_loads{{fixture::rec(0x200, 0xE8, 0xCD), fixture::rec(0x201, 0xF0, 0x41),
                                   fixture::rec(0x202, 0x01, 0x90)}};
  tables.seg_loads = seg_loads.array;
  // SetUp installed the set while it was still empty, so it is installed again with the new list.
  tables.install();
  struct Case {
    std::vector<uint8_t> code, after;
    uint32_t present;
    uint32_t ax_trace, ax_release;
    const char* line;
  } cases[] = {
      {{0xE8, 0xF0, 0x01}, {0xCD, 0x41, 0x90}, 0, 0xF386, 0x4F, "debugging emulator: enabling debugger\n"},
      {{0xE8, 0xF0, 0x01}, {0xCD, 0x41, 0x90}, 1, 0xF386, 0x4F, "debugging emulator: enabling debugger\n"},
      {{0xE8, 0xF0, 0x02}, {0xE8, 0xF0, 0x02}, 0, 0xF386, 0xF386,
       "WARNING: patchKernelSegLoads() failed: enabling debugger interface\n"},
      {{0xE8, 0xF0, 0x02}, {0xE8, 0xF0, 0x02}, 1, 0xF386, 0xF386,
       "WARNING: patchKernelSegLoads() failed: enabling debugger interface\n"},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, because a successful case leaves the patched bytes behind.
    put(fixture::kCodeBase + 0x200, c.code);
    wdbDebuggerPresent = c.present;
    int41(0x4F);
    EXPECT_EQ(frame().eax, kTraceBuild ? c.ax_trace : c.ax_release) << c.present;
    EXPECT_EQ(bytes(fixture::kCodeBase + 0x200, 3), c.after);
    EXPECT_FALSE(handler_entered()) << "never passed on";
    if (kTraceBuild) {
      fixture::expect_in_order(log(), std::vector<std::string>{"wnKernelDebugger: check for debugger.\n", c.line});
    }
  }
  if (!kTraceBuild) {
    EXPECT_EQ(log(), "");
  }
}

TEST_F(KernelDebugger, WithADebuggerPresentFunctionsReachTheGuestsHandlerUnlogged) {
  wdbDebuggerPresent = 1;
  for (uint32_t function : {0x00u, 0x01u, 0x7Fu, 0x8Du, 0x1234u}) {
    // Entering the handler moves EIP to it; without this reset the next function would seem to
    // have been passed on even if it was not.
    frame().kernel.eip = 0x102;
    // Function 0 takes its character from here; if the emulator handled it instead of passing it
    // on, the trace log would hold an x.
    frame().edx = 'x';
    int41(function);
    EXPECT_TRUE(handler_entered()) << std::hex << function;
    EXPECT_EQ(frame().eax, function) << "AX unchanged";
  }
  EXPECT_EQ(log(), "");
}

TEST_F(KernelDebugger, FunctionsNeverPassedOnStayWithTheEmulator) {
  wdbDebuggerPresent = 1;
  for (uint32_t function : {0x4Fu, 0x50u, 0x150u, 0x152u, 0x52u}) {
    frame().kernel.eip = 0x102;
    int41(function);
    EXPECT_FALSE(handler_entered()) << std::hex << function;
  }
  const std::string text = log();
  // Functions 0x52 and 0x152 log these texts when no debugger is present. The search is for them
  // alone, since other functions in the loop may log lines of their own.
  EXPECT_EQ(text.find("segment freed"), std::string::npos) << "no line with a debugger present";
  EXPECT_EQ(text.find("delete 32-bit module"), std::string::npos);
}

TEST_F(KernelDebugger, FaultCheckAnswersAXZeroInBothBuilds) {
  frame().ebx = 0xd;
  // The upper half of EAX is filled to show that it survives: 0x1234007F becomes 0x12340000.
  int41(0x1234007F);
  EXPECT_EQ(frame().eax, 0x12340000u);
  EXPECT_FALSE(handler_entered());
}

TEST_F(KernelDebugger, UnknownFunctionLogsItsLineAndTheRegistersInTheTraceBuild) {
  frame().ebx = 0xabcd1234;
  // An unknown function must leave EAX as it was, and the register dump shows full 32-bit values,
  // as EBX does here.
  int41(0x9999);
  const std::string text = log();
  if (kTraceBuild) {
    fixture::expect_in_order(text, std::vector<std::string>{"wnKernelDebugger: unknown function.\n",
                                                           "EAX=00009999", "EBX=abcd1234", "CS:EIP=0008:00000102"});
  } else {
    EXPECT_EQ(text, "");
  }
  EXPECT_EQ(frame().eax, 0x9999u) << "no register change";
  EXPECT_FALSE(handler_entered());
}

TEST_F(KernelDebugger, ReadCharAnswersALZero) {
  for (uint32_t function : {0x01u, 0x03u}) {
    // The 0x77 in the top byte proves that the rest of EAX is kept when the character answer is
    // zero: 0x77000001 becomes 0x77000000.
    int41(0x77000000 | function);
    if (kTraceBuild) EXPECT_EQ(frame().eax, 0x77000000u) << function;
    else EXPECT_EQ(frame().eax, 0x77000000u | function) << "release: ignored";
  }
  EXPECT_EQ(log(), kTraceBuild ? "wnKernelDebugger: read char.\nwnKernelDebugger: non blocking in char.\n" : "");
}

TEST_F(KernelDebugger, CharactersAreLoggedAndCollectedIntoLines) {
  for (char c : std::string("ab\rcd")) {
    frame().edx = uint8_t(c);
    int41(0x00);
  }
  // The characters are logged as they come, giving "ab" and the carriage return. That return also
  // closes the collected line, so "ab" appears once more without it; "cd" is logged and stays in
  // the buffer.
  EXPECT_EQ(log(), kTraceBuild ? "ab\rabcd" : "");
  // A full buffer (256 characters) is logged as a line without a carriage return.
  const size_t at = log().size();
  // "cd" is still waiting from above, so 254 more characters fill the buffer to 256. The log then
  // shows the 254 single characters followed by the whole line.
  for (int i = 0; i < 256 - 2; ++i) {
    frame().edx = 'z';
    int41(0x00);
  }
  const std::string line = "cd" + std::string(254, 'z');
  EXPECT_EQ(log().substr(at), kTraceBuild ? std::string(254, 'z') + line : "");
}

// The 74 columns do not include the five-character head. A break falls at the last space or tab
// that fits and swallows it; a run without one is cut at column 74, so 100 letters give 74 and 26.
// One line end at the close of the text is absorbed, a second gives an empty line. Function 0x12
// is given ESI 0xffff0200 and must read at 0x200, so just SI counts there.
TEST_F(KernelDebugger, StringsAreBrokenAt74ColumnsWithTheirHeads) {
  const std::string words = "The quick brown fox jumps over the lazy dog and keeps running far away from";
  // Up to "away" there are 70 characters and with " from" 75, so "from" crosses the limit and
  // moves to the next line.
  ASSERT_GT(words.size(), 74u);
  struct Case {
    uint32_t function;
    uint32_t esi;
    std::string text;
    std::string log;
  } cases[] = {
      {0x02, 0x200, "hello\r\n", "Dbg: hello\n"},
      {0x12, 0xffff0200, "hello\n", "Dbg: hello\n"},
      {0x02, 0x200, "two\n\n", "Dbg: two\n\n"},
      {0x02, 0x200, "", "Dbg: \n"},
      {0x02, 0x200, words + " the hunter\r\n",
       "Dbg: The quick brown fox jumps over the lazy dog and keeps running far away\n   : from the hunter\n"},
      {0x02, 0x200, std::string(80, 'x') + "\ttail",
       "Dbg: " + std::string(74, 'x') + "\n   : xxxxxx\ttail\n"},
      {0x02, 0x200, "a\t" + std::string(100, 'y'),
       "Dbg: a\n   : " + std::string(74, 'y') + "\n   : " + std::string(26, 'y') + "\n"},
  };
  for (const Case& c : cases) {
    const size_t at = log().size();
    text(0x200, c.text);
    frame().esi = c.esi;
    int41(c.function);
    EXPECT_EQ(log().substr(at), kTraceBuild ? c.log : "") << c.text;
  }
}

TEST_F(KernelDebugger, StringsAreReadUpTo127CharactersAndAFaultIsCaught) {
  // Of the 200 characters 127 are read, which print as 74 and 53.
  text(0x200, std::string(200, 'q'));
  frame().esi = 0x200;
  int41(0x02);
  // An offset beyond the data segment's limit.
  frame().esi = 0x10000;
  // Function 0x02 uses the whole of ESI, so 0x10000 lies one past the limit 0xffff. The read is
  // caught and the notice still goes on with an empty string, hence the bare head in the expected
  // log.
  int41(0x02);
  if (kTraceBuild) {
    const std::string q(127, 'q');
    EXPECT_EQ(log(), "Dbg: " + q.substr(0, 74) + "\n   : " + q.substr(74) +
                              "\n<end>\nCATCH_FAULT:Exception caught Reading ASCIIZ String.\nDbg: \n");
  } else {
    EXPECT_EQ(log(), "");
  }
}

TEST_F(KernelDebugger, DeletedModuleIsLoggedWithItsName) {
  text(0x300, "KRNL386");
  frame().edi = 0x300;
  int41(0x152);
  EXPECT_EQ(log(), kTraceBuild ? "wnKernelDebugger: delete 32-bit module KRNL386.\n" : "");
}

// INT 68h has its own entry point, so it is called directly and not through int41(). Function
// 0x4700 prints the string at ESI; 0x4800 is unknown, and its line carries the name
// wnKernelDebugger although it came through INT 68h.
TEST_F(KernelDebugger, Int68PrintsItsStringOrReportsAnUnknownFunction) {
  text(0x400, "Kernel ready");
  frame().esi = 0x400;
  frame().eax = 0x4700;
  ASSERT_EQ(raised_by([] { wnKdbINT68(); }), kNoException);
  frame().eax = 0x4800;
  ASSERT_EQ(raised_by([] { wnKdbINT68(); }), kNoException);
  if (kTraceBuild) {
    fixture::expect_in_order(log(), std::vector<std::string>{"wnKdbINT68: Kernel ready.\n",
                                                                  "wnKernelDebugger: unknown function.\n",
                                                                  "EAX=00004800"});
  } else {
    EXPECT_EQ(log(), "");
  }
  EXPECT_FALSE(handler_entered()) << "nothing delivered";
}

// Function 0x8D looks at a fixed linear address in the high window, so these tests run with paging
// on.
class Win32Debug : public KernelDebugger {
 protected:
  // The 12 bytes from offset 0xBE lie within the one page 0x9FF71000, so a single hole can hide
  // the whole site.
  static constexpr uint32_t kSite = 0x9FF710BE;
  void SetUp() override {
    KernelDebugger::SetUp();
    // Hole 0 leaves out page zero and keeps the site mapped.
    paging_with_hole(0);
  }
  void put_site(const std::vector<uint8_t>& bytes) { put(kSite, bytes); }
  // Reads the bytes past the guest's page tables, so the site can be checked even while its page
  // is unmapped.
  std::vector<uint8_t> site() { return std::vector<uint8_t>(guestLinear(kSite), guestLinear(kSite) + 12); }
};

// The shipped bytes load EAX with 0x002A002A (5 bytes) and make a far call through a CS pointer (7
// bytes). The rewrite loads EAX from [ESP+4], issues INT 41h and fills up with six NOPs, so both
// forms take 12 bytes.
TEST_F(Win32Debug, TheShippedSequenceIsRewrittenInTheTraceBuild) {
  const std::vector<uint8_t> shipped = {0xB8, 0x2A, 0x00, 0x2A, 0x00, 0x2E, 0xFF, 0x1D, 0x11, 0x22, 0x33, 0x44};
  const std::vector<uint8_t> enabled = {0x8B, 0x44, 0x24, 0x04, 0xCD, 0x41, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  put_site(shipped);
  int41(0x8D);
  EXPECT_EQ(site(), kTraceBuild ? enabled : shipped);
  EXPECT_EQ(log(), kTraceBuild ? "wnKernelDebugger: enabled win32 int41 debug\n" : "");
  // Already enabled: nothing changes, nothing is logged.
  const size_t at = log().size();
  // Put in place explicitly, because in the release build the site still holds the shipped bytes.
  put_site(enabled);
  int41(0x8D);
  EXPECT_EQ(site(), enabled);
  EXPECT_EQ(log().substr(at), "");
}

// The logged values are the first two dwords read little-endian: 55 8B EC 83 prints as 83ec8b55
// and EC 10 53 56 as 565310ec.
TEST_F(Win32Debug, AnyOtherSequenceIsLeftWithTheMismatchLines) {
  const std::vector<uint8_t> other = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x53, 0x56, 0x57, 0x8B, 0x7D, 0x08};
  put_site(other);
  int41(0x8D);
  EXPECT_EQ(site(), other);
  EXPECT_EQ(log(), kTraceBuild ? "wnKernelDebugger: kernel32 int41 dwordp mismatch\n"
                                      "wnKernelDebugger: dwordp[0] = 83ec8b55, dwordp[1] = 565310ec\n"
                                      "wnKernelDebugger: Not enabling win32 int41 debugging\n"
                                    : "");
}

TEST_F(Win32Debug, AnUnmappedSiteChangesNothing) {
  const std::vector<uint8_t> shipped = {0xB8, 0x2A, 0x00, 0x2A, 0x00, 0x2E, 0xFF, 0x1D, 0x11, 0x22, 0x33, 0x44};
  put_site(shipped);
  // Rebuilds the tables without the site's page. The shipped bytes are still in memory and would
  // match, so the failed translation alone must stop the rewrite.
  paging_with_hole(kSite & ~0xfffu);
  int41(0x8D);
  EXPECT_EQ(site(), shipped);
  EXPECT_EQ(log(),
            kTraceBuild ? "wnKernelDebugger: emLinToPhys failed: Not enabling win32 int41 debugging\n" : "");
}

}  // namespace
