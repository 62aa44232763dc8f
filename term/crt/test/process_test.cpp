// crt as a process with the test as its parent (dos's part): drawing from
// the scripted display node, the signals, the code-page request through the
// display semaphore, the failures at start and the session's end.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "crt/crt_state.h"
#include "crt_process.h"
#include "crtsem.h"
#include "host_fixture.h"

namespace {

// Counts the SIGTRAPs by which crt asks its parent about a code page. It is volatile sig_atomic_t
// because the handler changes it while a test is polling it.
volatile sig_atomic_t traps = 0;
void on_trap(int) { ++traps; }

// Cursor home followed by erase display. Finding it in crt's output shows that the whole screen
// was drawn anew and not just a changed row.
constexpr char kClear[] = "\033[H\033[2J";

// Holds one crtProcess per test. The tests that loop over cases call crt_process_cleanup after
// each one, so that the next prepare begins afresh, and TearDown then runs it once more on the
// already cleaned state.
class CrtProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler has to be in place before crt starts: the default action of SIGTRAP would end
    // the test process itself.
    traps = 0;
    struct sigaction a = {};
    a.sa_handler = on_trap;
    sigaction(SIGTRAP, &a, nullptr);
  }
  void TearDown() override { crt_process_cleanup(&p); }
  // crt started on `term` with a first screen drawn and settled.
  void start_drawn(const char *term = "vxterm", bool latin1 = false) {
    ASSERT_TRUE(crt_process_prepare(&p));
    crt_put_text(&p, 0, "first screen");
    ASSERT_TRUE(crt_process_start(&p, term, {}, latin1));
    // crt_post answers a read count and crt_idle_after takes it. This pairing is how the tests
    // wait for one posted change to be handled before they look at the oracle.
    ASSERT_TRUE(crt_idle_after(&p, crt_post(&p, VMONO_SCREEN_DIRTY))) << p.errors;
    ASSERT_EQ(oracle_row_text(&p.oracle, 0).substr(0, 12), "first screen") << p.errors;
  }
  // Waits until no more reads come for a while; answers the reads.
  int quiet_reads() {
    uint32_t reads = display_node_log(&p.node).reads;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      uint32_t now = display_node_log(&p.node).reads;
      // A new read starts the quiet period again. The loop step then makes i 1, so 19 more steps
      // of 10 ms, about 190 ms, must pass without a read. There is no upper limit if reads keep
      // coming.
      if (now != reads) i = 0;
      reads = now;
    }
    return int(reads);
  }
  crtProcess p;
};

TEST_F(CrtProcess, DrawsTheGuestScreenAndEndsOnSigterm) {
  start_drawn();
  crt_put_text(&p, 12, "a changed line");
  ASSERT_TRUE(crt_idle_after(&p, crt_post(&p, VMONO_SCREEN_DIRTY)));
  EXPECT_EQ(oracle_row_text(&p.oracle, 12).substr(0, 14), "a changed line");
  kill(p.pid, SIGTERM);
  EXPECT_EQ(crt_wait_exit(&p), 0);
}

TEST_F(CrtProcess, PauseEndsWithSignal16AndRedraws) {
  start_drawn();
  kill(p.pid, SIGIOT);
  // A read under way when the signal arrives is still counted here, so the number is a settled
  // base for the check that the pause reads nothing.
  int reads = quiet_reads();
  crt_put_text(&p, 5, "drawn after the pause");
  crt_post(&p, VMONO_SCREEN_DIRTY);
  // The absence of a read cannot be waited for, so the test gives crt 100 ms in which it could
  // wrongly react to the posted change.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(int(display_node_log(&p.node).reads), reads) << "paused: nothing read";
  // Emptied so that a clear sequence found below can only come from the redraw after signal 16,
  // not from the first screen.
  p.output.clear();
  kill(p.pid, 16);
  ASSERT_TRUE(crt_idle_after(&p, reads));
  EXPECT_NE(p.output.find(kClear), std::string::npos) << "redrawn";
  EXPECT_EQ(oracle_row_text(&p.oracle, 5).substr(0, 21), "drawn after the pause");
  // Signal 16 right after SIGIOT, again and again: no pause is left hanging.
  for (int i = 0; i < 20; ++i) {
    kill(p.pid, SIGIOT);
    kill(p.pid, 16);
  }
  crt_put_text(&p, 6, "still drawing");
  ASSERT_TRUE(crt_idle_after(&p, crt_post(&p, VMONO_SCREEN_DIRTY)));
  // The predicate drains on each try, so text that arrives after crt went idle still reaches the
  // comparison.
  EXPECT_TRUE(hktest::eventually([&] {
    crt_drain(&p);
    return oracle_row_text(&p.oracle, 6).substr(0, 13) == "still drawing";
  }));
  kill(p.pid, SIGTERM);
  EXPECT_EQ(crt_wait_exit(&p), 0);
}

TEST_F(CrtProcess, TheMachineGoesOnOnlyAfterTheSnapshot) {
  start_drawn();
  // In this mode the node holds crt inside its release request until display_node_resume. That
  // gives the test a fixed moment, after the read and before the release is answered, at which to
  // change the screen.
  display_node_mode(&p.node, vdspscript::kHoldRelease);
  crt_put_text(&p, 3, "before the release");
  int reads = crt_post(&p, VMONO_SCREEN_DIRTY | vdspscript::kVmWaits);
  ASSERT_TRUE(hktest::eventually([&] { return display_node_log(&p.node).held != 0; }));
  // Both texts are 18 characters long, so this one covers the first completely. If crt drew from
  // the live screen instead of its copy, row 3 would show this text.
  crt_put_text(&p, 3, "after the release!");  // the machine went on
  display_node_resume(&p.node);
  ASSERT_TRUE(crt_idle_after(&p, reads));
  EXPECT_EQ(oracle_row_text(&p.oracle, 3).substr(0, 18), "before the release");
  vdspscript::Log log = display_node_log(&p.node);
  bool read_then_release = false;
  // Stopping at i + 1 < count keeps the look at the following entry inside the log and also covers
  // an empty log. Each read with the waiting flag overwrites the result, so the last such read
  // decides.
  for (uint32_t i = 0; i + 1 < log.count; ++i)
    if (log.entries[i].event == vdspscript::kRead && (log.entries[i].flags & vdspscript::kVmWaits))
      read_then_release = log.entries[i + 1].event == vdspscript::kRelease;
  EXPECT_TRUE(read_then_release);
}

TEST_F(CrtProcess, CodePageChangeAsksTheParentAndRedrawsWithTheNewTables) {
  // For byte 0x9B the first case expects U+00F8, the stroked o. The second expects 0xE09B, which
  // is 0xE000 + 0x9B: the PC character itself, untranslated.
  struct Case {
    const char *term;
    uint16_t page;
    unsigned short mode, flag;
    uint32_t shown;  // what 0x9B shows then
  };
  // An ISO terminal translates with the new tables; one with a PC set of its
  // own shows the PC-mode page by its PC-character string.
  const Case cases[] = {{"vxterm-iso", 850, 2, 0, 0xF8}, {"vxterm-isosw", 850, 1, 1, 0xE09B}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.term);
    start_drawn(c.term, true);
    *crt_cell(&p, 1, 0) = 0x079B;  // cent in page 437, o with a stroke in 850
    ASSERT_TRUE(crt_idle_after(&p, crt_post(&p, VMONO_SCREEN_DIRTY)));
    EXPECT_EQ(oracle_cell(&p.oracle, 1, 0).ch, 0xA2u);
    // The page is changed in the record before the post, so the read that follows already carries
    // it.
    p.record.codepage = c.page;
    int reads = crt_post(&p, VMONO_SCREEN_DIRTY);
    ASSERT_TRUE(hktest::eventually([] { return traps > 0; }));
    // Neither 9 is an expected value, so the checks below cannot pass on an array that semctl left
    // untouched.
    unsigned short values[2] = {9, 9};
    crt_sem_arg arg;
    arg.array = values;
    // GETALL ignores the semaphore number and writes one value for each semaphore of the set,
    // indexed here by the CRT_SEM constants.
    ASSERT_EQ(semctl(p.sem_id, 0, GETALL, arg), 0);
    EXPECT_EQ(values[CRT_SEM_MODE], c.mode);
    EXPECT_EQ(values[CRT_SEM_REQUEST], c.flag);
    // Gives crt time to go wrongly back to waiting in the node before the test looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(display_node_log(&p.node).waiting) << "crt waits for the answer, not for the screen";
    // Signal 16 is the parent's answer to the request. Only after it does the test expect the
    // posted change to be handled and drawn with the new page.
    kill(p.pid, 16);
    ASSERT_TRUE(crt_idle_after(&p, reads));
    EXPECT_TRUE(hktest::eventually([&] {
      crt_drain(&p);
      return oracle_cell(&p.oracle, 1, 0).ch == c.shown;
    }));
    kill(p.pid, SIGTERM);
    EXPECT_EQ(crt_wait_exit(&p), 0);
    crt_process_cleanup(&p);
    // Without this the next case would find the old count above zero and read the semaphores
    // before its own crt had asked.
    traps = 0;
  }
}

TEST_F(CrtProcess, SemaphoreNotOursOrOpenToOthersIsRefused) {
  struct Case {
    const char *what;
    bool exists;
    mode_t mode;
    uid_t owner;
  };
  const Case cases[] = {{"no set", false, 0600, 0}, {"open to others", true, 0666, 0}, {"another user's", true, 0600, 65534}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // With false, prepare leaves the semaphore set to the test, which makes one below with the
    // wanted owner and mode or none at all.
    ASSERT_TRUE(crt_process_prepare(&p, false));
    if (c.exists) {
      // The key comes from the test's own process id because the test is crt's parent. IPC_EXCL
      // makes a leftover set fail the test instead of being reused with unknown permissions.
      p.sem_id = semget(crt_sem_key(getpid()), CRT_SEM_VALUES, IPC_CREAT | IPC_EXCL | 0600);
      ASSERT_GE(p.sem_id, 0);
      semid_ds ds;
      crt_sem_arg arg;
      arg.buf = &ds;
      // IPC_SET writes owner, group and mode together, so the present values are fetched first and
      // the group stays as it was. The test remains the set's creator and may still control it
      // after giving the owner away.
      ASSERT_EQ(semctl(p.sem_id, 0, IPC_STAT, arg), 0);
      ds.sem_perm.mode = c.mode;
      ds.sem_perm.uid = c.owner;
      ASSERT_EQ(semctl(p.sem_id, 0, IPC_SET, arg), 0);
    }
    ASSERT_TRUE(crt_process_start(&p, "vxterm"));
    EXPECT_EQ(crt_wait_exit(&p), 10);
    EXPECT_NE(p.errors.find("display semaphore"), std::string::npos) << p.errors;
    crt_process_cleanup(&p);
  }
}

TEST_F(CrtProcess, FailuresAtStartAreFatalMessages) {
  struct Case {
    const char *term;
    std::vector<std::string> args;  // empty: the right ones
    const char *text;
  };
  const Case cases[] = {
      {"vxterm", {"3", "4"}, "Wrong arguments"},
      {"vxterm", {"3", "4", "mono", "5"}, "Wrong arguments"},
      {"vxterm", {"IMAGE", "NODE", "cga"}, "display kind 'cga'"},
      {nullptr, {}, "environment variable TERM is not set"},
      {"dumb", {}, "cannot address the cursor"},
      {"no-such-terminal", {}, "Cannot set up the terminal 'no-such-terminal'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(crt_process_prepare(&p));
    std::vector<std::string> args = c.args;
    // The image descriptor exists only after prepare, so the table holds a placeholder that is
    // replaced here. The other argument lists go to crt as written.
    if (args.size() == 3 && args[0] == "IMAGE") args = {std::to_string(p.image_fd), "7", "cga"};
    ASSERT_TRUE(crt_process_start(&p, c.term, args));
    EXPECT_EQ(crt_wait_exit(&p), 10);
    EXPECT_NE(p.errors.find(c.text), std::string::npos) << p.errors;
    crt_process_cleanup(&p);
  }
}

TEST_F(CrtProcess, TheSessionsEndEndsCrtWithItsStatus) {
  struct Case {
    const char *what;
    vdspscript::Mode mode;
  };
  const Case cases[] = {{"the node has shut down", vdspscript::kGone},
                        {"the node wakes with nothing to show", vdspscript::kEmptyWakes}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start_drawn();
    // Switched only after a first screen was drawn, so crt meets the end in its running loop and
    // not at start. No signal is sent: it must end by itself.
    display_node_mode(&p.node, c.mode);
    EXPECT_EQ(crt_wait_exit(&p), CRT_EXIT_SESSION_GONE);
    crt_process_cleanup(&p);
  }
}

TEST_F(CrtProcess, ADisplayNodeThatKeepsFailingEndsCrtWithItsStatus) {
  ASSERT_TRUE(crt_process_prepare(&p));
  // A descriptor that answers every read with nothing and every request with ENOTTY.
  int null_fd = open("/dev/null", O_RDWR);
  ASSERT_TRUE(crt_process_start(&p, "vxterm", {std::to_string(p.image_fd), std::to_string(null_fd), "mono"}));
  close(null_fd);
  EXPECT_EQ(crt_wait_exit(&p), CRT_EXIT_NODE_FAILED);
}

TEST_F(CrtProcess, AParentThatHasGoneEndsCrtWithItsStatus) {
  ASSERT_TRUE(crt_process_prepare(&p, false));
  // An intermediate parent of crt's own, which then goes; crt comes to the test.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child works on its own copy of p, so the pid that crt_process_start stores there reaches
  // the test only through the pipe.
  pid_t parent = fork();
  if (parent == 0) {
    int sem = semget(crt_sem_key(getpid()), CRT_SEM_VALUES, IPC_CREAT | IPC_EXCL | 0600);
    bool started = sem >= 0 && crt_process_start(&p, "vxterm");
    pid_t crt = p.pid;
    if (write(ready[1], &crt, sizeof crt) != sizeof crt) _exit(3);
    // Keeps the parent and its semaphore set alive while crt starts, so that crt ends because its
    // parent went and not because the set was missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    semctl(sem, 0, IPC_RMID);
    // _exit skips the fixture's TearDown and the rest of the test run, which belong to the
    // original process.
    _exit(started ? 0 : 4);
  }
  pid_t crt = -1;
  ASSERT_EQ(read(ready[0], &crt, sizeof crt), ssize_t(sizeof crt));
  // Once the intermediate parent is reaped, crt has already become the test's child.
  ASSERT_EQ(waitpid(parent, nullptr, 0), parent);
  int status = 0;
  bool ended = hktest::eventually([&] { return waitpid(crt, &status, WNOHANG) == crt; });
  // Only a crt that has not been reaped is killed, as a reaped pid may belong to another process.
  if (!ended) kill(crt, SIGKILL);
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == CRT_EXIT_PARENT_GONE) << status;
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Runs a command and answers what it wrote.
std::string command_output(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  // A command that cannot be started gives the empty string, and the exit status is not reported.
  if (!pipe) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST_F(CrtProcess, DrawsInTmuxAsCapturePaneShows) {
  ASSERT_TRUE(crt_process_prepare(&p, false));
  std::vector<std::string> lines;
  for (int row = 0; row < 25; ++row) {
    // Rows 0, 3, 6 up to 24 stay empty, so the comparison also covers blank rows, among them the
    // first and the last.
    lines.push_back(row % 3 ? "row " + std::to_string(row) + " of the scripted guest screen" : "");
    crt_put_text(&p, row, lines.back());
  }
  // A server on a socket of its own keeps the kill-server at the end away from other tmux
  // sessions.
  std::string sock = p.dir + "/tmux.sock";
  std::string tmux = "tmux -S '" + sock + "' ";
  std::string env = std::string("env VEXAL_HOSTKERNEL_SOCKET='") + getenv("VEXAL_HOSTKERNEL_SOCKET") +
                    "' VEXAL_DEVROOT='" + getenv("VEXAL_DEVROOT") + "' TERM=screen LANG=C ";
  // Paths are passed instead of descriptor numbers, because the pane's processes descend from the
  // tmux server and do not inherit the test's descriptors.
  std::string run = env + CRT_PARENT + " " + CRT_PROGRAM + " '" + p.image_path + "' '" + p.node.display_path + "'";
  ASSERT_EQ(std::system((tmux + "new-session -d -s crt -x 80 -y 25 \"" + run + "\"").c_str()), 0);
  crt_post(&p, VMONO_SCREEN_DIRTY);
  std::string shown;
  // capture-pane drops trailing blanks and ends each row with a newline, so the 25 lines joined by
  // newlines are the exact expected text.
  bool same = hktest::eventually([&] {
    shown = command_output(tmux + "capture-pane -p -t crt");
    std::string want;
    for (const std::string &line : lines) want += line + "\n";
    return shown == want;
  });
  EXPECT_TRUE(same) << shown;
  EXPECT_EQ(std::system((tmux + "kill-server").c_str()), 0);
}

}  // namespace
