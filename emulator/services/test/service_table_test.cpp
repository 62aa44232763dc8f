// The dispatcher and the table's own services: refused numbers and empty
// slots, slot 27 of the decoder, the release build's no-ops, the statistics
// after a scripted run and after clearing them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "decoder/routine_table.h"
#include "host/notices.h"
#include "host/kernel_functions.h"
#include "runtime/build_kind.h"
#include "runtime/jump.h"
#include "service_fixture.h"
#include "services/statistics.h"
#include "services/table_services.h"

namespace {

// Bits 6 and 9 of EFLAGS, the zero flag and the interrupt flag, as the services read and write
// them in vflags.
constexpr uint32_t kZF = 0x40, kIF = 0x200;

// Adds the means to show that a call left the guest alone: take a Snapshot, call the service, put
// EIP back, compare.
class ServiceTableTest : public fixture::Services {
 protected:
  // The registers, flags and the first guest megabyte, to see that nothing changed.
  struct Snapshot {
    EmEntryFrame frame;
    uint32_t flags;
    std::vector<uint8_t> memory;
    // The frame is compared as raw bytes, the kernel's words included, so a test has to restore
    // EIP before it compares.
    bool operator==(const Snapshot& o) const {
      return std::memcmp(&frame, &o.frame, sizeof frame) == 0 && flags == o.flags && memory == o.memory;
    }
  };
  Snapshot snapshot() { return {frame(), vflags, bytes(0, 0x100000)}; }
  // Each register gets a value of its own, so a swapped or overwritten one shows. The six bytes
  // copied are the five characters and the closing NUL.
  void registers() {
    frame().eax = 0x11112222, frame().ecx = 0x33334444, frame().edx = 0x55556666, frame().ebx = 0x77778888;
    frame().esi = 0x10, frame().edi = 0x20, frame().ebp = 0x30, frame().kernel.esp = 0x4000;
    std::memcpy(guestLinear(fixture::kDataBase + 0x10), "text\r", 6);
  }
};

// Every number in the list must answer -1 and still move EIP from 0x100 to the end of the call's
// bytes, so that the guest goes on behind them.
TEST_F(ServiceTableTest, RefusedNumbersAndEmptySlotsAnswerMinusOneAndResumeBehindTheBytes) {
  registers();
  for (uint32_t n : {0x60u, 0x7fu, 0xffu, 0x00u, 0x53u, 0x55u, 0x58u}) {
    frame().kernel.eip = 0x100;
    const Snapshot before = snapshot();
    EXPECT_EQ(call(n), -1) << n;
    EXPECT_EQ(frame().kernel.eip, fixture::kCallEnd) << n;
    // The moved EIP is the one permitted change; with it put back, the comparison covers
    // everything else.
    frame().kernel.eip = 0x100;
    EXPECT_TRUE(snapshot() == before) << n;
  }
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(new_log(), "");
#if EM_TRACE
  // A refused call must not be counted against any service in the table.
  for (const VexalService& s : wn_service_table) EXPECT_EQ(s.count, 0u) << s.name;
#endif
}

TEST_F(ServiceTableTest, TheDecoderHandsTheServiceTrapToTheDispatcher) {
  fill_routines();
  DecodedInstruction insn;
  // 0xf0 is the LOCK prefix and 0x5f is POP EDI, a pair the processor itself refuses as an invalid
  // opcode. The decoder takes it as a service call whose third byte is the number, 0x1b = 27, and
  // leaves EIP at 3, behind all three bytes.
  ASSERT_EQ(decode_bytes({0xf0, 0x5f, 0x1b}, &insn), fixture::kNoException);
  EXPECT_EQ(slot_of(insn), R_SERVICE);
  EXPECT_EQ(insn.operands[0].value, 0x1bu);
  EXPECT_EQ(insn.eip, 3u);
}

// Completes the path of the test above: the decoder yields R_SERVICE, and that slot of the routine
// table holds the dispatcher.
TEST(ServiceRoutineSlot, SlotTwentySevenIsTheDispatcher) { EXPECT_EQ(emRoutineTable[R_SERVICE], emVexalFunc); }

TEST_F(ServiceTableTest, ServiceFortySevenIsServiceSeventeen) {
  EXPECT_EQ(emServiceHandler(47), emServiceHandler(17));
  EXPECT_EQ(emServiceHandler(17), wnNoOp);
  registers();
  const Snapshot before = snapshot();
  EXPECT_EQ(call(47), 0);
  EXPECT_EQ(call(17), 0);
  // One reset is enough for both calls, because EIP is set outright and not stepped back.
  frame().kernel.eip = 0x100;
  EXPECT_TRUE(snapshot() == before);
  EXPECT_EQ(new_log(), "");
}

TEST_F(ServiceTableTest, TraceOnlyServicesDoNothingInTheReleaseBuild) {
  registers();
  for (uint32_t n : {16u, 18u, 32u, 33u, 34u, 35u, 36u, 37u, 38u}) {
    const Snapshot before = snapshot();
    EXPECT_EQ(call(n), 0) << n;
    frame().kernel.eip = 0x100;
    // In the trace build these services may do work, so there the test asks only for the answer 0
    // and for some log text over the nine calls.
    if (!kTraceBuild) {
      EXPECT_TRUE(snapshot() == before) << n;
    }
  }
  EXPECT_TRUE(requests.empty());
  if (kTraceBuild) {
    EXPECT_NE(new_log(), "");
  } else {
    EXPECT_EQ(new_log(), "");
  }
}

TEST_F(ServiceTableTest, ServiceTenDumpsTheRegistersInBothBuilds) {
  registers();
  EXPECT_EQ(call(10), 0);
  const std::string log = new_log();
  EXPECT_NE(log.find("register dump"), std::string::npos) << log;
  EXPECT_NE(log.find("  EAX=11112222 ECX=33334444 EDX=55556666 EBX=77778888\n"), std::string::npos) << log;
  // The dump shows EIP already moved on: 0x100 plus the three bytes of the call.
  EXPECT_NE(log.find("CS:EIP=0008:00000103"), std::string::npos) << log;
}

TEST_F(ServiceTableTest, StatisticsAfterAScriptedRunAndAfterClearing) {
  // The values differ so that each can be told apart in the dump. Traps 14 and 0 have no line of
  // their own here and add up under the other traps, 2 + 1 = 3, while trap 13 has its own total of
  // 5.
  emVectorCounts[0x21] = 3;
  emFaultCounters.traps[13] = 5;
  emFaultCounters.traps[14] = 2;
  emFaultCounters.traps[0] = 1;
  emFaultCounters.set_hold_ints = 4;
  for (int i = 0; i < 3; ++i) call(17);
  call(27);
  // Neither number reaches a service, so no line for them may appear in the dump.
  call(0x60);
  call(0x55);
  wnDumpStats();
  std::string log = new_log();
  if (!kTraceBuild) {
    EXPECT_EQ(log, "");
    return;
  }
  fixture::expect_in_order(log, std::vector<std::string>{
      "Debug Exceptions     1\t       0\n", "GP Fault Totals      13\t       5\n",
      "All other traps    0-18\t       3\n", "setHoldInts           \t       4\n",
      "Int 021h    \t\t       3\n", "VexalFunc 0x11 wnNoOp        3\n", "VexalFunc 0x1b wnGetVMPid        1\n"});
  EXPECT_EQ(log.find("VexalFunc 0x55"), std::string::npos);
  EXPECT_EQ(log.find("VexalFunc 0x60"), std::string::npos);
  call(18);
  // new_log() does not use up what it returns: the next result still holds the line of service 18.
  // The length taken here therefore marks where the second dump begins.
  const size_t cleared = new_log().size();
  wnDumpStats();
  log = new_log();
  EXPECT_NE(log.find("ClearStats called.\n"), std::string::npos);
  const std::string after = log.substr(cleared);
  // Interrupts and services with a zero count get no line, not even service 18 for its own call,
  // whereas the fixed totals are still printed with 0.
  EXPECT_EQ(after.find("Int "), std::string::npos) << after;
  EXPECT_EQ(after.find("VexalFunc"), std::string::npos) << after;
  EXPECT_NE(after.find("GP Fault Totals      13\t       0\n"), std::string::npos) << after;
}

TEST_F(ServiceTableTest, SmallServicesAnswerInTheirRegisters) {
  struct Row {
    uint32_t service, eax, flags_in;
    uint32_t eax_out, flags_out;
  };
  // Service 15 sets ZF when AX without its two low bits is 0x68: 0x6b gives 0x68 and matches, 0x6c
  // stays 0x6c, and 0x168 fails on its high byte. The upper half of EAX does not count, as 0x1006b
  // shows. Rows that expect a change of ZF start with the opposite value.
  const Row rows[] = {
      {15, 0x68, 0, 0x68, kZF},            {15, 0x1006b, 0, 0x1006b, kZF},  // AX with its low bits cleared
      {15, 0x6c, kZF, 0x6c, 0},            {15, 0x168, kZF, 0x168, 0},
      {91, 0, 0, 0xabcd1234, 0},           {19, 5, kZF, 5, kZF},
      {23, 5, 0, 5, 0},                    {48, 5, 0, 5, 0},
  };
  emParams.vxlwindbg = 0xabcd1234;
  for (const Row& r : rows) {
    frame().eax = r.eax;
    // Bit 1 of EFLAGS always reads as one, hence the 2 in both the input and the expected value.
    vflags = 2 | r.flags_in;
    EXPECT_EQ(call(r.service), 0) << r.service;
    EXPECT_EQ(frame().eax, r.eax_out) << r.service;
    EXPECT_EQ(vflags, 2 | r.flags_out) << r.service;
  }
  call(27);
  EXPECT_EQ(frame().eax, uint32_t(getpid()));
}

TEST_F(ServiceTableTest, DebugStepFlagFollowsServicesTwentyOneAndTwenty) {
  call(21);
  EXPECT_EQ(emDebugStep, 1u);
  // A second call leaves the flag at 1, so service 21 neither toggles nor counts, and one call of
  // service 20 clears it.
  call(21);
  EXPECT_EQ(emDebugStep, 1u);
  call(20);
  EXPECT_EQ(emDebugStep, 0u);
}

TEST_F(ServiceTableTest, SleepOnlyWithTheVirtualInterruptFlag) {
  vflags = 2;
  call(11);
  EXPECT_TRUE(script::host().kernel_functions.empty());
  vflags = 2 | kIF;
  call(11);
  // The list is not emptied between the calls, so a single entry shows that the first call added
  // nothing.
  EXPECT_EQ(script::host().kernel_functions, std::vector<uint32_t>{PMKF_SLEEP});
}

TEST_F(ServiceTableTest, FlushTraceLogsAndDumpsTheRingInTheTraceBuild) {
  call(24);
  const std::string log = new_log();
  EXPECT_EQ(log.find("wnFlushTrace called.\n"), 0u) << log;
  EXPECT_EQ(log.find("Dumping trace buffer.") != std::string::npos, kTraceBuild) << log;
}

// At namespace scope because the hook below captures nothing and still has to reach it.
emrt::JumpBuffer monitor_acted;

TEST_F(ServiceTableTest, NormalExitReportsTheEndToTheMonitor) {
  // Stands in for the monitor ending the process: the service's first read of the status port
  // jumps back into the test instead of returning to the service.
  script::host().before_in = [](uint16_t port) {
    if (port == EM_PACKET_STATUS) emLongjmp(&monitor_acted, 1);
  };
  if (emSetjmp(&monitor_acted) == 0) call(94);
  // Once the test returns, its jump target is dead, so no later port read may run the hook.
  script::host().before_in = nullptr;
  const auto& ports = script::host().ports;
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports.front(), (script::PortAccess{true, 1, EM_PACKET_SIZE, EM_NOTICE_EXIT_BYTES}));
}

}  // namespace
