// The parent's set-up on a text terminal (a pseudo-terminal here), against the
// fake kernel nodes and with the crt and keyterm stand-ins: their argument
// vectors as recorded, and the terminal's settings unchanged after the
// terminal modes are restored.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mon_state.h"
#include "devices/dev_nodes.h"
#include "fake_sysnode.h"
#include "launch/dosexec.h"
#include "launch/service_procs.h"
#include "launch/start_parent.h"
#include "launch/vm_process.h"
#include "memory/memimg.h"
#include "mon_fixture.h"
#include "standin_fixture.h"
#include "sysdev.h"
#include "terminal/crt_sem.h"
#include "terminal/term_modes.h"
#include "transport/packets.h"

namespace {

// Compares field by field; the line speeds are not part of the comparison.
bool same_settings(const termios &a, const termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class TerminalSessionTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    answer_session_nodes();
    make_dirs(mon.staticvexal);
    // The home directory outlives a single test, and symlink fails if the name already exists.
    unlink((mon.staticvexal + "/crt").c_str());
    unlink((mon.staticvexal + "/keyterm").c_str());
    symlink(CRT_STANDIN, (mon.staticvexal + "/crt").c_str());
    symlink(KEYTERM_STANDIN, (mon.staticvexal + "/keyterm").c_str());
    record = home + "/standins.rec";
    // Records left by an earlier run would satisfy wait_for_records before the new programs have
    // written theirs.
    unlink(record.c_str());
  }
  std::string record;
};

// Runs in the death test's child, so the changed descriptors and environment end with it. Status 3
// means no pseudo-terminal, 4 no session node, 1 a mismatch and 0 success.
[[noreturn]] void run_on_terminal(const std::string &record) {
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(3);
  // Only input and output move to the terminal; stderr stays with the death test, which captures
  // it. The master end stays open, as closing it would hang up the terminal.
  dup2(slave, 0);
  dup2(slave, 1);
  termios before, after;
  tcgetattr(0, &before);
  setenv("TERM", "vt100", 1);
  setenv("STANDIN_RECORD", record.c_str(), 1);
  if (openSysCall() < 0) _exit(4);
  fakenode::answerRequests({{int(SYNC_VM_STARTED), 0}});
  mon.foreground = 1;
  launch = LaunchState();
  launch.slot = 2;
  sess.screen = 'm';
  // Supplies a real descriptor whose number is expected in crt's arguments; it is left open until
  // the process ends.
  FILE *image = tmpfile();
  session_memimg.fd = uint32_t(fileno(image));
  struct sigaction old = {};
  start_parent(0, old, old);
  restore_tty();
  tcgetattr(0, &after);
  // The records are awaited before the programs are killed, or one could die before writing its
  // line.
  std::string text = wait_for_records(record, 2);
  pid_t crt = mon.display_pid, keyterm = mon.keyterm_pid;
  kill(crt, SIGTERM);
  kill(keyterm, SIGTERM);
  waitpid(crt, nullptr, 0);
  waitpid(keyterm, nullptr, 0);
  crt_sem_remove();
  auto got = standin_records(text);
  // crt: its path, the image and display node descriptors, the kind; keyterm:
  // its path, the slot, the keyboard node, crt's pid, the keyboard mode.
  std::vector<std::string> want_crt = {mon.staticvexal + "/crt", std::to_string(session_memimg.fd), "?", "mono"};
  std::vector<std::string> want_kt = {mon.staticvexal + "/keyterm", "2", std::to_string(keyterm_keyboard_fd),
                                      std::to_string(crt), "a"};
  bool ok = got.size() == 2 && same_settings(before, after);
  for (const auto &argv : got) {
    // The two programs may record in either order, so the argument count tells them apart: four is
    // taken as crt, anything else is held to keyterm's five.
    const auto &want = argv.size() == 4 ? want_crt : want_kt;
    ok = ok && argv.size() == want.size();
    // "?" accepts any value. Since ok is already false when the lengths differ, the loop never
    // reads past the end of argv.
    for (size_t i = 0; ok && i < want.size(); ++i) ok = want[i] == "?" || argv[i] == want[i];
    std::string line;
    for (const std::string &a : argv) line += a + " ";
    // Shown by the death test when the status is not the expected one.
    fprintf(stderr, "recorded: %s\n", line.c_str());
  }
  if (!same_settings(before, after)) fprintf(stderr, "terminal settings changed\n");
  _exit(ok ? 0 : 1);
}

TEST_F(TerminalSessionTest, CrtAndKeytermOnATerminal) {
  EXPECT_EXIT(run_on_terminal(record), ::testing::ExitedWithCode(0), "");
}
}  // namespace
