// The parent's set-up under X for a Windows session, against the fake kernel
// nodes and with the audio server and X display program stand-ins: their
// argument vectors as recorded.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/session_config.h"
#include "core/mon_state.h"
#include "devices/dev_nodes.h"
#include "fake_sysnode.h"
#include "launch/dosexec.h"
#include "launch/service_procs.h"
#include "launch/session_exit.h"
#include "launch/start_parent.h"
#include "launch/vm_process.h"
#include "memory/memimg.h"
#include "mon_fixture.h"
#include "standin_fixture.h"
#include "sysdev.h"
#include "transport/packets.h"
#include "vexalconfig.h"

namespace {

class XSessionTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    answer_session_nodes();
    make_dirs(mon.staticvexal);
    // Links from an earlier set-up in the same home would make symlink fail.
    for (const char *p : {"vispane", "soundhub"}) unlink((mon.staticvexal + "/" + p).c_str());
    symlink(VISPANE_STANDIN, (mon.staticvexal + "/vispane").c_str());
    symlink(SOUNDHUB_STANDIN, (mon.staticvexal + "/soundhub").c_str());
    record = home + "/x.rec";
    unlink(record.c_str());
  }
  std::string record;
};

// Runs in the death test's child and reports by exit status: 4 when no session node opens, 1 when
// a recorded argument differs, 0 when all match.
[[noreturn]] void run_under_x(const std::string &record) {
  setenv("STANDIN_RECORD", record.c_str(), 1);
  if (openSysCall() < 0) _exit(4);
  fakenode::answerRequests({{int(SYNC_VM_STARTED), 0}});
  launch = LaunchState();
  launch.slot = 1;
  sess.screen = 'v';
  sess.vispane_kind = 'v';
  sess.use_win = 2;
  sess.config_name = "win";
  sess.config->session = CFG_SESSION_WIN3X;
  sess.config->startzoomed = 1;
  set_dosmemsize_k(4096);
  FILE *image = tmpfile();
  session_memimg = memimg{};
  session_memimg.fd = uint32_t(fileno(image));
  // The two areas adjoin: 0x400000 plus 128 KB (0x20000) is 0x420000. The display program's
  // expected addresses keep that distance, b1400000 and b1420000, each 0xb1000000 above its
  // offset.
  session_memimg.vsave_off = 0x420000;
  session_memimg.vsave_size = 0x20000;
  session_memimg.winbuf_off = 0x400000;
  session_memimg.winbuf_kb = 128;
  struct sigaction old = {};
  start_parent('v', old, old);
  // On a timeout fewer than two records come back, and the size check below fails the test.
  std::string text = wait_for_records(record, 2);
  for (pid_t pid : {mon.display_pid, exit_state.audio_pid}) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::string fd = std::to_string(session_memimg.fd);
  char hexfd[16];
  // The same descriptor is expected in two forms: 10 would be "0xa" for soundhub and "10" for
  // vispane.
  snprintf(hexfd, sizeof hexfd, "0x%x", unsigned(session_memimg.fd));
  std::vector<std::string> audio = {"soundhub", "0x1", hexfd, "0x400000"};
  // The last argument is this process's own pid, because start_parent is called directly here. The
  // empty seventh argument counts towards the length, and "?" stands for a value that is not
  // compared.
  std::vector<std::string> display = {mon.staticvexal + "/vispane", "1", std::to_string(vispane_display_fd), "?",
                                      "vga", "0", "", "win", "win", "400000", "b1400000", "128", "startzoomed", fd,
                                      "a0000", fd, "b1420000", "20000", "420000", std::to_string(getpid())};
  bool ok = standin_records(text).size() == 2;
  for (const auto &argv : standin_records(text)) {
    // Records may arrive in either order. The audio server is recognised by its bare program name,
    // whereas the display program is recorded with its full path.
    const auto &want = argv[0] == "soundhub" ? audio : display;
    ok = ok && argv.size() == want.size();
    // A length mismatch has already cleared ok, so argv is not indexed beyond its end.
    for (size_t i = 0; ok && i < want.size(); ++i) ok = want[i] == "?" || argv[i] == want[i];
    std::string line;
    // The brackets keep the empty argument visible in the printed line.
    for (const std::string &a : argv) line += "[" + a + "]";
    fprintf(stderr, "recorded: %s\n", line.c_str());
  }
  _exit(ok ? 0 : 1);
}

TEST_F(XSessionTest, AudioServerAndDisplayProgram) {
  EXPECT_EXIT(run_under_x(record), ::testing::ExitedWithCode(0), "");
}
}  // namespace
