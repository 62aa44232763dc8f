// A print or spool command reaps every child that ends while it runs: a
// child that UEXEC waits for must keep its status for UWAIT.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "nls.h"
#include "request/child_run.h"
#include "request/qpx_packet.h"
#include "site/uexec.h"

TEST(ChildRun, WaitedChildReapedByACommandStaysForUwait) {
  setenv("KCSPATH", KCS_BUILD_DIR, 1);  // the program text is translated to the host set
  setup_nls();
  nlstable_init();
  const char text[] = "sh\0sh\0-c\0exit 7";
  const int length = sizeof text;
  pid_t pid = uexec(text, UEXEC_FIRST | UEXEC_LAST, length, length, length, 1);
  ASSERT_GT(pid, 0);
  // Let it end without reaping it, so the command's wait finds it first.
  siginfo_t info = {};
  ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);

  char sleep_arg[] = "sleep", one[] = "1";
  char *argv[] = {sleep_arg, one, nullptr};
  EXPECT_EQ(run_command("sleep", argv), 0);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the command's wait reaped it";

  qpx_packet reply;
  memset(&reply, 0, sizeof reply);
  uwait(1, &reply);
  EXPECT_EQ(reply.res, RESP_SUCCESS);
  EXPECT_EQ(reply.f_size, static_cast<uint32_t>(pid));
  EXPECT_EQ(reply.b_cnt, 7);
}
