// The Windows 95/98 hooks against the recording host layer: the exact
// LOAD_PTES ranges (address, length, mode, context) and switch commands each
// hook sends for its arguments in the Windows 95, OSR2 and Windows 98
// layouts, the remembered pairs, the ageing pass, a faulting stack read, and
// flush arithmetic that would leave the guest's linear space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest_fixture.h"
#include "host/host_layer.h"
#include "kernel_debugger/kernel_debugger.h"
#include "paging/tlb.h"
#include "patching/windows_version.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "trace/trace_mask.h"
#include "w9x_hooks/display_base.h"
#include "w9x_hooks/w9x_services.h"

namespace {

using fixture::kDataBase;
using fixture::kStackBase;

// One request as the hook sent it: a LOAD_PTES range, or another command's arguments.
struct Sent {
  uint32_t command, address, length, mode, context;
  bool operator==(const Sent& o) const {
    return command == o.command && address == o.address && length == o.length && mode == o.mode &&
           context == o.context;
  }
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << std::hex << "{" << s.command << ", " << s.address << ", " << s.length << ", " << s.mode << ", "
            << s.context << "}";
}
Sent flush(uint32_t address, uint32_t length, uint32_t context = 0) { return {LOAD_PTES, address, length, 1, context}; }
Sent command(uint32_t code, uint32_t a1, uint32_t a2 = 0) { return {code, a1, a2, 0, 0}; }

constexpr uint32_t kEsp = 0x1000;

class W9xHooks : public fixture::Guest {
 protected:
  void SetUp() override {
    Guest::SetUp();
    protected_mode(true);
    emParams.vxlsysfd = 5;
    emTraceMask = 0;
    frame().kernel.esp = kEsp;
    WinVersionNum = 0x400;
    W9xDetectedVer = 0x01;
    W95pcdAgerAddr = 0;
    W95VddSSMCallOff = 0;
    wdbDebuggerPresent = 0;
    W95PgFreePage = W95PgFreeCount = W95InstSwap1 = W95InstSwap2 = 0;
    script::host().answer = [this](sysCallT& c) {
      if (c.command == LOAD_PTES) {
        uint32_t range[2] = {0, 0};
        if (c.a1) std::memcpy(range, reinterpret_cast<void*>(uintptr_t(c.a1)), sizeof range);
        requests.push_back({c.command, range[0], range[1], c.a2, c.a3});
      } else {
        requests.push_back({c.command, c.a1, c.a2, 0, 0});
      }
      return answer;
    };
    emTLBFlushes = 0;
  }
  void TearDown() override {
    WinVersionNum = 0;
    W9xDetectedVer = 0;
    emParams.vxlsysfd = uint32_t(-1);
    Guest::TearDown();
  }
  void stack_words(uint32_t offset, std::initializer_list<uint32_t> words) {
    uint32_t at = kStackBase + kEsp + offset;
    for (uint32_t w : words) {
      std::memcpy(guestLinear(at), &w, 4);
      at += 4;
    }
  }
  void word(uint32_t linear, uint32_t value) { std::memcpy(guestLinear(linear), &value, 4); }
  // Every stack word from ESP to ESP + 0x60 set to a value no layout reads as intended.
  void poison_stack() {
    for (uint32_t o = 0; o < 0x60; o += 4) stack_words(o, {0xdead0000u + o});
  }
  int run(EmRoutine hook) {
    DecodedInstruction insn{};
    return hook(&insn);
  }
  // The requests the hooks sent: LOAD_PTES with its range, other commands with their arguments.
  std::vector<Sent> sent() const { return requests; }
  void clear_sent() { requests.clear(); }
  std::vector<Sent> requests;
  int32_t answer = 0;
};

// The hooks that read a page number and a count from the stack of their layout.
TEST_F(W9xHooks, PageHooksFlushThePagesOfTheirLayout) {
  const struct {
    const char* name;
    EmRoutine hook;
    uint32_t offset;
    std::vector<uint32_t> words;
    std::vector<Sent> flushes;
  } cases[] = {
      // Windows 95 and Windows 98 unlock: 4 MB and up in the VM's low memory too (at most up to 0x110000).
      {"LinPageUnlock 95", wnW95LinPageUnlock, 0x18, {0x500, 0x20, 0}, {flush(0x500000, 0x20000), flush(0x100000, 0x10000)}},
      {"LinPageUnlock 98", wnW98LinPageUnlock, 0x20, {0x500, 0x20, 0}, {flush(0x500000, 0x20000), flush(0x100000, 0x10000)}},
      // Below 4 MB: only the pages given.
      {"MMMapPhys", wnW95MMMapPhys, 0x1c, {0x123, 3, 0, 0}, {flush(0x123000, 0x3000)}},
      {"PageDecommit 95", wnW95PageDecommit, 0x1c, {0x400, 1, 0}, {flush(0x400000, 0x1000), flush(0, 0x1000)}},
      {"PageDecommit OSR2", wnOSR2PageDecommit, 0x20, {0x400, 1, 0}, {flush(0x400000, 0x1000), flush(0, 0x1000)}},
      // Past the low memory's end within its region: nothing more.
      {"Decommit above 0x110000", wnW95PageDecommit, 0x1c, {0x910, 2, 0}, {flush(0x910000, 0x2000)}},
      {"MMAlias", wnW95MMAlias, 0x30, {0x77, 0x800, 2}, {flush(0x800000, 0x2000), flush(0, 0x2000)}},
      {"PageFlush", wnW95PageFlush, 0x18, {7, 2}, {flush(0x7000, 0x2000)}},
      {"PageCommitPhys", wnW95PageCommitPhys, 0x28, {0x600, 3, 0, 0}, {flush(0x600000, 0x3000)}},
      {"ModPerms 95", wnW95ModPerms, 0x24, {0x601, 1, 0, 0}, {flush(0x601000, 0x1000)}},
      {"ModPerms 98", wnW98ModPerms, 0x28, {0x601, 1, 0, 0}, {flush(0x601000, 0x1000)}},
      {"PageCommit", wnW95PageCommit, 0x4c, {0x602, 4}, {flush(0x602000, 0x4000)}},
  };
  for (const auto& c : cases) {
    clear_sent();
    poison_stack();
    uint32_t at = c.offset;
    for (uint32_t w : c.words) stack_words(at, {w}), at += 4;
    EXPECT_EQ(run(c.hook), 0) << c.name;
    EXPECT_EQ(sent(), c.flushes) << c.name;
    EXPECT_EQ(frame().kernel.esp, kEsp) << c.name;
  }
}

TEST_F(W9xHooks, RegisterAndVmHooks) {
  frame().ecx = 0x2be;
  frame().eax = 3;
  run(wnW95UnMapPgrAlias);  // ((0x2be x 4 + 3) x 1024) rounded down
  frame().esi = 0x99;
  run(wnW95DonateToCache);
  stack_words(4, {0x12345678});
  run(wnW95UnmapTmpAlias);
  EXPECT_EQ(sent(), (std::vector<Sent>{flush(0x2be000, 0x1000), flush(0x99000, 0x1000), flush(0x12345000, 0x1000)}));

  // The VM's high linear address is the word at VM + 4.
  word(0x5004, 0x400000);
  clear_sent();
  stack_words(0x28, {0x10, 0x5000, 4, 0});
  run(wnW95PageDiscardPages);
  stack_words(0x14, {0x5000, 0x20, 1, 0, 0, 0, 0});
  run(wnW95ModPageBits);
  EXPECT_EQ(sent(), (std::vector<Sent>{flush(0x10000, 0x4000, 2), flush(0x410000, 0x4000), flush(0x20000, 0x1000, 2),
                                     flush(0x420000, 0x1000)}));

  clear_sent();
  run(wnW95DestroyVM);
  EXPECT_EQ(sent(), (std::vector<Sent>{flush(0, 0x400000, 2), flush(0xaf800000, 0x1800000)}));
  EXPECT_EQ(frame().kernel.esp, kEsp + 8);

  run(wnW95mmFlushTLB);
  EXPECT_EQ(int(emTLBFlushes), 1);
}

TEST_F(W9xHooks, SwitchesAndTheirFailureLines) {
  stack_words(12, {0xc1234000});
  frame().edi = 0x77;
  frame().ebx = 0xc0001000;
  frame().esi = 0xc2000000;
  frame().eax = 0xa0000;
  for (int32_t a : {0, -1}) {
    answer = a;
    clear_sent();
    frame().kernel.esp = kEsp;
    const size_t before = log_text().size();
    run(wnW95Cswitch);
    run(wnW95VMSwitch);
    run(wnW95ContextDestroy);
    EXPECT_EQ(frame().kernel.esp, kEsp + 4);
    frame().kernel.esp = kEsp;
    run(wnW95SetDspVirtBase);
    EXPECT_EQ(frame().kernel.esp, kEsp + 12);
    EXPECT_EQ(sent(), (std::vector<Sent>{command(WIN95_CONTEXT_SWITCH, 0xc1234000, 0x77), command(WIN95_VM_SWITCH, 0xc0001000),
                                       command(WIN95_CONTEXT_EXIT, 0xc2000000), command(SET_WIN_DSPVIRTBASE, 0xa0000)}));
    EXPECT_EQ(log_text().substr(before),
              a == 0 ? ""
                     : "vxlCall: wnW95Cswitch: failed WIN95_CONTEXT_SWITCH\n"
                       "vxlCall: wnW95VMSwitch: failed WIN95_VM_SWITCH\n"
                       "vxlCall: wnW95ContextDestroy: failed WIN95_CONTEXT_EXIT\n"
                       "vxlCall: wnW95SetDspVirtBase: failed SET_WIN_DSPVIRTBASE\n");
  }
  clear_sent();
  SetDspVirtBase(0);
  EXPECT_EQ(sent(), (std::vector<Sent>{command(SET_WIN_DSPVIRTBASE, 0)}));
}

// A stack word past SS's limit: the CATCH_FAULT line with the hook's label,
// and the hook goes on with zeros.
TEST_F(W9xHooks, AFaultingStackReadGivesTheLabelAndZeros) {
  frame().kernel.esp = 0xfff0;  // SS ends at 0xffff
  run(wnW95Cswitch);            // its word at ESP + 12 still fits
  run(wnW95MMMapPhys);          // ESP + 0x1c does not
  run(wnW95PageDiscardPages);
  EXPECT_EQ(sent(), (std::vector<Sent>{command(WIN95_CONTEXT_SWITCH, 0)}));
  fixture::expect_in_order(log_text(), std::vector<std::string>{"<end>\nCATCH_FAULT:Exception caught wnW95MMapPhys.\n",
                                                                "CATCH_FAULT:Exception caught wnW95PageDiscardPages.\n"});
  EXPECT_EQ(log_text().find("wnW95Cswitch."), std::string::npos);
}

TEST_F(W9xHooks, PageFreeRangeFlushesItsPageTablesInTheirContext) {
  const struct {
    uint32_t page, count;
    std::vector<Sent> flushes;
  } cases[] = {
      // Two 4 MB regions below the shared arena: their two page-table pages in the current context.
      {0x7ffff, 2, {flush(0x7ffff000, 0x2000), flush(0xaf9ff000, 0x2000, 0)}},
      {0x80000, 1, {flush(0x80000000, 0x1000), flush(0xafa00000, 0x1000, 2)}},
      {0x80000, 0, {}},
  };
  for (const auto& c : cases) {
    clear_sent();
    frame().edi = c.page;
    frame().esi = c.count;
    run(wnW95PgFreeArgs);
    EXPECT_EQ(frame().eax, kEsp + 0x1c);
    frame().edi = frame().esi = 0;
    run(wnW95PgFreeFlush);
    EXPECT_EQ(sent(), c.flushes) << c.page;
  }
}

TEST_F(W9xHooks, InstanceSwapPairAndItsHighMemoryAliases) {
  const struct {
    uint32_t esi, edi, ecx;
    std::vector<Sent> flushes;
    uint32_t flags;  // CF and ZF of comparing ECX with 0x100
  } cases[] = {
      {0x40, 0x8, 0x100, {flush(0x10000, 0x1000), flush(0x10000, 0x1000, 2), flush(0x2000, 0x1000), flush(0x102000, 0x1000)}, 0x40},
      {0x4, 0, 0x50,
       {flush(0x1000, 0x1000), flush(0x1000, 0x1000, 2), flush(0x101000, 0x1000), flush(0x101000, 0x1000, 2)}, 0x01},
      {0, 0x1001, 0x200, {flush(0x400000, 0x1000), flush(0x500000, 0x1000)}, 0x00},
      {0, 0, 0x100, {}, 0x40},
  };
  for (const auto& c : cases) {
    clear_sent();
    frame().esi = c.esi;
    frame().edi = c.edi;
    frame().ecx = c.ecx;
    run(wnW95InstSwapArgs);
    EXPECT_EQ(vflags & 0x41, c.flags) << c.esi;
    run(wnW95InstSwapFlush);
    EXPECT_EQ(sent(), c.flushes) << c.esi;
    EXPECT_EQ(W95InstSwap1 | W95InstSwap2, 0u);
  }
  EXPECT_EQ(int(emTLBFlushes), 0);
  // Twice without the flush between: the whole cache once.
  frame().esi = 0x40;
  run(wnW95InstSwapArgs);
  run(wnW95InstSwapArgs);
  EXPECT_EQ(int(emTLBFlushes), 1);
  run(wnW95InstSwapFlush);
  run(wnW95InstSwapArgs);
  EXPECT_EQ(int(emTLBFlushes), 1);
}

TEST_F(W9xHooks, AgeingPassOnTheThreeVersions) {
  constexpr uint32_t kAger = 0x6000;
  W95pcdAgerAddr = kAger;
  word(kAger, 0x1234);
  const uint32_t entry_low = 0xafabe004, entry_high = 0xafabea00;  // regions 0x400000 and 0xa0000000
  const struct {
    const char* name;
    uint16_t version;
    uint32_t sub;
    uint32_t ebx, esi, ebp, edi;
    std::vector<Sent> flushes;
  } cases[] = {
      {"95 shared", 0x400, 0x01, 0x10000, entry_low, 0x30000, 0, {flush(0xf000, 0x2000), flush(0x400000, 0x400000)}},
      {"95 shared, EBP 0", 0x400, 0x01, 0x10000, entry_low, 0, 0,
       {flush(0xf000, 0x2000), flush(0x400000, 0x400000), flush(0xaf801000, 0x1000, 2)}},
      {"OSR2 shared high", 0x400, 0x04, 0x10000, entry_high, 0x30000, 0,
       {flush(0x2f000, 0x2000), flush(0xa0000000, 0x400000), flush(0, 0x400000, 2)}},
      {"98 shared high", 0x40a, 0, 0x10000, 0, 0x30000, entry_high,
       {flush(0x2f000, 0x2000), flush(0xa0000000, 0x400000), flush(0xafabea00u * 1024u, 0x1000, 2),
        flush(0, 0x400000, 2), flush(0xaf800000, 0x1000, 2)}},
      {"95 private", 0x400, 0x01, 0x10000, 0x1000, 0x30000, 0, {flush(0xf000, 0x2000), flush(0x400000, 0x7fc00000, 0x1234)}},
      {"OSR2 private", 0x400, 0x04, 0x10000, 0x1000, 0x30000, 0,
       {flush(0x2f000, 0x2000), flush(0x400000, 0x7fc00000, 0x1234), flush(0xaf801000, 0x1ff000, 0x1234)}},
      {"98 private (EDI)", 0x40a, 0, 0x10000, entry_high, 0x30000, 0x1000,
       {flush(0x2f000, 0x2000), flush(0x400000, 0x7fc00000, 0x1234), flush(0xaf801000, 0x1ff000, 0x1234)}},
      // A base below one page: only its own page is left to flush.
      {"95 base 0", 0x400, 0x01, 0, 0x1000, 0x30000, 0, {flush(0, 0x1000), flush(0x400000, 0x7fc00000, 0x1234)}},
  };
  for (const auto& c : cases) {
    clear_sent();
    WinVersionNum = c.version;
    W9xDetectedVer = c.sub;
    frame().ebx = c.ebx;
    frame().esi = c.esi;
    frame().ebp = c.ebp;
    frame().edi = c.edi;
    run(wnW95mmAge);
    EXPECT_EQ(sent(), c.flushes) << c.name;
  }
}

// Page numbers and counts from the guest multiplied in 64 bits and clipped
// to the guest's linear space: nothing wraps to low memory.
TEST_F(W9xHooks, FlushRangesStayInTheGuestsLinearSpace) {
  const struct {
    const char* name;
    uint32_t page, count;
    std::vector<Sent> flushes;
  } cases[] = {
      {"page at the top of 4 GB", 0xfffff, 0xffffffff, {}},
      {"count past the memory image", 0xb0fff, 10, {flush(0xb0fff000, 0x1000)}},
      {"huge count", 0x1, 0xffffffff, {flush(0x1000, 0xb0fff000)}},
      {"page in the memory image", 0xb1000, 1, {}},
  };
  for (const auto& c : cases) {
    clear_sent();
    stack_words(0x18, {c.page, c.count});
    run(wnW95PageFlush);
    EXPECT_EQ(sent(), c.flushes) << c.name;
  }
  // A page-free range above the memory image running past 4 GB: no page
  // flush, and only the directory's last page-table page.
  clear_sent();
  frame().edi = 0xfffff;
  frame().esi = 0x1000;
  run(wnW95PgFreeArgs);
  run(wnW95PgFreeFlush);
  EXPECT_EQ(sent(), (std::vector<Sent>{flush(0xafbff000, 0x1000, 2)}));
}

TEST_F(W9xHooks, SleepSelectorsDebuggerAndDisplaySwitchOut) {
  for (uint32_t iflag : {0u, 0x200u}) {
    script::host().kernel_functions.clear();
    vflags = 0x2 | iflag;
    frame().eax = 5;
    run(wnW95SleepSystem);
    EXPECT_EQ(frame().eax, 0xfffffffbu);
    EXPECT_EQ(frame().ecx, 0xfffffffbu);
    EXPECT_EQ(script::host().kernel_functions, iflag ? std::vector<uint32_t>{4} : std::vector<uint32_t>{});
  }

  run(wnW95Wdeb386Present);
  EXPECT_EQ(wdbDebuggerPresent, 1u);
  run(wnW95Sel3BInit);
  EXPECT_EQ(frame().kernel.esp, kEsp + 20);

  frame().ebx = 0x100;
  word(kDataBase + 0x108, 0xc0ffee);
  run(wnW95VddHoldSwitchOut);
  EXPECT_EQ(frame().ebp, 0xc0ffeeu);

  W95VddSSMCallOff = 0x1234;
  frame().kernel.esp = kEsp;
  frame().kernel.eip = 0x100;
  DecodedInstruction insn{};
  insn.eip = 0x100;
  wnW95VddReleaseSwitchOut(&insn);
  EXPECT_EQ(insn.eip, 0x102u);
  EXPECT_EQ(frame().kernel.eip, 0x1336u);
  EXPECT_EQ(frame().kernel.esp, kEsp - 4);
  uint32_t pushed;
  std::memcpy(&pushed, guestLinear(kStackBase + kEsp - 4), 4);
  EXPECT_EQ(pushed, 0x102u);
  EXPECT_EQ(script::host().ports, (std::vector<script::PortAccess>{{true, 1, 0x500, 0x0b}, {true, 1, 0x500, 0x0c}}));
}

TEST_F(W9xHooks, TraceLinesOnlyInTheTraceBuildUnderTheirBit) {
  emTraceMask = EM_TRACE_W9X_MM;
  stack_words(0x18, {0x500, 1, 0});
  run(wnW95LinPageUnlock);
  const std::string text = log_text();
  if (kTraceBuild) {
    fixture::expect_in_order(text, std::vector<std::string>{"wnW95LinPageUnlock(500,1,0)\n",
                                                            "W95FlushPlusVM: pageAddr 500000, numpages 0x1\n",
                                                            "W95FlushPlusVM: low_vmaddr 100000, numpages 0x1\n"});
  } else {
    EXPECT_EQ(text, "");
  }
}

}  // namespace
