// The monitor after the fork, against the fake kernel nodes: privileges gone
// for good, the start handshake and the "+b" bindings of the display and
// keyboard nodes.
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/mon_state.h"
#include "devices/dev_nodes.h"
#include "fake_sysnode.h"
#include "launch/dosexec.h"
#include "launch/start_parent.h"
#include "launch/vm_process.h"
#include "mon_fixture.h"
#include "printmsg.h"
#include "standin_fixture.h"
#include "sysdev.h"
#include "transport/packets.h"

namespace {
// The display and keyboard nodes of session 0, named by appending the digit to each node's base
// path.
const std::string kDisplay0 = std::string(VDSP_NODE_BASE) + "0";
const std::string kKeyboard0 = std::string(VKBD_NODE_BASE) + "0";

class StartParentTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    answer_session_nodes();
    ASSERT_GE(openSysCall(), 0);
    // The launch record is global, so each test starts from a fresh one; slot 2 is the number that
    // the WAITSYNC argument and both DINIT bodies are later compared with.
    launch = LaunchState();
    launch.slot = 2;
    sess.no_display = 1;
    sess.screen = 'c';
    // Keeps a copy of each DINIT body as the request arrives, because arg points at the sender's
    // own structure.
    fakenode::onRequest([this](const fakenode::Request &r, void *arg) {
      if (r.code == DINIT) dinits.push_back(*static_cast<dinit_req *>(arg));
    });
  }
  std::vector<dinit_req> dinits;
};

// In the child, as a user that set-uid root made: the set-up, then what it
// saw through the status.
[[noreturn]] void no_display_and_check(const std::vector<dinit_req> &dinits) {
  // Real id 65534 with effective and saved id 0 is what a set-uid root program sees when an
  // ordinary user runs it. Status 3 keeps a failed set-up apart from a failed check, which ends
  // with 1.
  if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0) _exit(3);
  mon.real_uid = 65534;
  struct sigaction old = {};
  start_parent(0, old, old);
  // Five requests are expected: three are compared here by command or code, and the two DINITs
  // through dinits.
  const auto &reqs = fakenode::requests();
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  getresuid(&ru, &eu, &su);
  getresgid(&rg, &eg, &sg);
  // The start handshake, the packet device bound, then the two nodes.
  bool ok = reqs.size() == 5 && reqs[0].block.command == WAITSYNC && reqs[0].block.a1 == 2 &&
            reqs[0].block.a2 == SYNC_VM_STARTED && reqs[1].code == ZPIP_INIT && reqs[2].block.command == SET_VM96_VPI &&
            dinits.size() == 2 && dinits[0].slot == 2 &&
            dinits[0].word1 == 0x4000000 && dinits[1].slot == 2 && dinits[1].word1 == 0 && ru == 65534 &&
            eu == 65534 && su == 65534 && rg == 65534 && eg == 65534 && sg == 65534;
  if (!ok) fprintf(stderr, "requests %zu dinits %zu ids %u %u %u\n", reqs.size(), dinits.size(), ru, eu, su);
  _exit(ok ? 0 : 1);
}

TEST_F(StartParentTest, NoDisplayBindsNodesWithoutSavedRoot) {
  fakenode::answerRequests({{SYNC_VM_STARTED, 0}});
  // The death test runs in a forked child, so the callback fills the child's copy of dinits; the
  // parent's stays empty, which is why the check happens before the exit.
  EXPECT_EXIT(no_display_and_check(dinits), ::testing::ExitedWithCode(0), "");
}

// Start bits 1 and 2 together (3) must end with the fatal status and a message; adding bit 4 (7)
// says the failure was already shown, and the status becomes 1.
TEST_F(StartParentTest, FailedStartOfTheVirtualMachine) {
  struct Case {
    int sync;
    int status;
    const char *output;
  } cases[] = {
      {int(SYNC_VM_STARTED | SYNC_START_FAILED), PM_EXIT_FATAL, "INTERNAL_ERR"},
      {int(SYNC_VM_STARTED | SYNC_START_FAILED | SYNC_FAILURE_SHOWN), 1, ""},
  };
  for (const Case &c : cases) {
    fakenode::answerRequests({{c.sync, 0}});
    struct sigaction old = {};
    EXPECT_EXIT(start_parent(0, old, old), ::testing::ExitedWithCode(c.status), c.output) << c.sync;
  }
}

TEST_F(StartParentTest, MouseFailureModes) {
  // The letters a, w and g select 0, 1 and 2; an assignment without such a letter gets 1, the same
  // as w.
  struct Case {
    const char *assignment;
    int mode;
  } cases[] = {
      {" /var/daxholm/vxldev/vmouse=/dev/psaux,a,m,TOKEN1=mouse1", 0},
      {" /var/daxholm/vxldev/vmouse=/dev/psaux,w,m,TOKEN1=mouse1", 1},
      {" /var/daxholm/vxldev/vmouse=/dev/psaux,g,m,TOKEN1=mouse1", 2},
      {" /var/daxholm/vxldev/vmouse=/dev/psaux,m,TOKEN1=mouse1", 1},
      {"", 2},
  };
  for (const Case &c : cases) EXPECT_EQ(mouse_fail_mode(c.assignment), c.mode) << c.assignment;
}
}  // namespace
