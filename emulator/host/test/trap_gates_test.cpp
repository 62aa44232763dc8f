// Trap-gate redirection: only with the full LDT access level, SET_TRAP_GATE
// for vectors 1 and 6 with the stubs as ring-1 trap gates; this module
// refuses them, so only the failure lines show, and nothing is restored.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/trap_gates.h"
#include "image_fixture.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

class TrapGatesTest : public fixture::Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    // Not -1, with which vxlCall would end the emulator before any request.
    emParams.vxlsysfd = 3;
    ASSERT_TRUE(emLogOpen(log_path().c_str()));
    // Copies each block while the call is running, since the caller's dscr_req is a local that is
    // gone afterwards. A refusal answers -1 with EM_EINVAL, the errno 22 of the log texts.
    script::host().answer = [this](sysCallT& c) {
      if (c.a1) requests.push_back(*reinterpret_cast<const dscr_req*>(uintptr_t(c.a1)));
      emrt::em_errno = refuse ? emrt::EM_EINVAL : 0;
      return refuse ? -1 : 0;
    };
  }
  // The count of redirected gates is static in the module and outlives the fixture. Restoring with
  // requests accepted brings it back to 0 for the next test.
  void TearDown() override {
    refuse = false;
    RestoreUnixIDTGates();
    Emulator::TearDown();
  }
  std::vector<dscr_req> requests;
  bool refuse = true;
};

TEST_F(TrapGatesTest, OnlyWithTheFullAccessLevel) {
  // Levels 0 and 1 must not even send a request.
  for (uint32_t level : {0u, 1u}) {
    vxl_security = level;
    RedirectUnixIDTGates();
  }
  EXPECT_TRUE(script::host().requests.empty());
}

TEST_F(TrapGatesTest, RefusedGatesGiveTheFailureLines) {
  vxl_security = 2;
  RedirectUnixIDTGates();
  ASSERT_EQ(requests.size(), 2u);
  // The first field is the vector times 8, the gate's byte offset in the IDT: 8 for vector 1 and
  // 48 for vector 6.
  const dscr_req want[] = {{8, uint32_t(uintptr_t(emTrapStub1)), 0x35, 0xaf, 0},
                           {48, uint32_t(uintptr_t(emTrapStub6)), 0x35, 0xaf, 0}};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(&requests[i], &want[i], sizeof want[i]), 0) << i;
  EXPECT_EQ(script::host().requests[0].command, uint32_t(SET_TRAP_GATE));
  EXPECT_EQ(emRedirectedGates(), 0u);
  std::string log = log_text();
  EXPECT_NE(log.find("RedirectUnixIDTGates: SET_TRAP_GATE failed, TRAP=01, errno=22\n"
                     "RedirectUnixIDTGates: SET_TRAP_GATE failed, TRAP=06, errno=22\n"),
            std::string::npos) << log;
  RestoreUnixIDTGates();
  EXPECT_EQ(script::host().requests.size(), 2u) << "nothing was redirected, nothing to restore";
}

TEST_F(TrapGatesTest, AcceptedGatesAreCountedAndRestoredWithAnEmptyBlock) {
  vxl_security = 2;
  refuse = false;
  RedirectUnixIDTGates();
  EXPECT_EQ(emRedirectedGates(), 2u);
  // Only the restore is refused, to show that a failure there still clears the count.
  refuse = true;
  RestoreUnixIDTGates();
  EXPECT_EQ(emRedirectedGates(), 0u) << "the count goes to 0 either way";
  ASSERT_EQ(requests.size(), 3u);
  // The third request is the restore, recognised by its zeroed block; the first two set the gates.
  const dscr_req empty{};
  EXPECT_EQ(std::memcmp(&requests[2], &empty, sizeof empty), 0);
  std::string log = log_text();
  EXPECT_NE(log.find("RedirectUnixIDTGates: SET_TRAP_GATE TRAP=06\n"), std::string::npos);
  EXPECT_NE(log.find("RestoreUnixIDTGates: SET_TRAP_GATE failed, errno = 22\n"), std::string::npos);
}

TEST_F(TrapGatesTest, TheStubsFrameTakesTheKernelsVirtualFlags) {
  script::host().kernel_vflags = 0xabcd7fff;
  EmEntryFrame f{};
  f.kernel.eflags = 0x12345ccc;
  emTrapGateFlags(&f);
  // Bits 8, 9 and 12 up come from the kernel's flags (0xabcd7300), bits 0-7, 10 and 11 from the
  // frame (0xccc), which makes 0xabcd7fcc.
  EXPECT_EQ(f.kernel.eflags, (0xabcd7fffu & 0xfffff300u) | (0x12345cccu & 0xcffu));
}

}  // namespace
