// vm86 requests: the result as the module answered it, and the label of a
// failed request in the log.
#include <gtest/gtest.h>

#include "host/vxlcall.h"
#include "image_fixture.h"
#include "runtime/emlog.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

class VxlCallTest : public fixture::Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    // Any number but -1 serves; the test finds it again as the descriptor of the request.
    emParams.vxlsysfd = 9;
    ASSERT_TRUE(emLogOpen(log_path().c_str()));
  }
};

TEST_F(VxlCallTest, TheResultAndTheFailureLine) {
  // Only -1 counts as a failure. -2 is negative too, yet it is passed back without a log entry.
  const struct {
    int32_t answer;
    bool logged;
  } cases[] = {{0, false}, {5, false}, {-1, true}, {-2, false}};
  for (const auto& c : cases) {
    script::host().answer = [&](sysCallT&) { return c.answer; };
    sysCallT call{LOAD_EM_PARAMS, 1, 2, 3, 4};
    // The log grows over the passes, so each one compares only what was added after this point.
    size_t before = log_text().size();
    EXPECT_EQ(vxlCallMsg(&call, "the label"), c.answer);
    EXPECT_EQ(log_text().substr(before), c.logged ? "vxlCall: the label\n" : "") << c.answer;
  }
  // One request for each case: a failed one is not retried.
  ASSERT_EQ(script::host().requests.size(), 4u);
  EXPECT_EQ(script::host().requests[0].a3, 3u);
  EXPECT_EQ(script::host().request_fds[0], 9);
  EXPECT_EQ(vxlCall(&script::host().requests[0]), -2) << "vxlCall itself logs nothing";
}

}  // namespace
