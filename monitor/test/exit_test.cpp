// The exit path: hook order and clean-up, exit numbers and statuses, and the
// exit services of the file server.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/drive_paths.h"
#include "config/session_config.h"
#include "core/guest_view.h"
#include "core/mon_state.h"
#include "dossetup/autoexec.h"
#include "launch/session_exit.h"
#include "memory/memimg.h"
#include "mon_fixture.h"
#include "printmsg.h"
#include "vexalconfig.h"
#include "vxllog.h"

namespace {

// The child ends only by a signal, so its disappearance shows that the code under test stopped it.
pid_t sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

// ECHILD means that someone has already waited for the child. A running child gives 0 and an ended
// but uncollected one gives its process number, so both count as not reaped.
bool reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

class ExitTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    // The exit state counts calls and remembers codes, so it starts fresh; otherwise the exit path
    // of an earlier test would make this one's calls return early.
    exit_state = ExitState{};
    log = tmpfile();
    ASSERT_NE(log, nullptr);
    logFile = log;
    dbgEnable = MON_LOG_GENERAL;
  }
  void TearDown() override {
    // Logging is detached before the stream is closed, so that nothing can write to a closed file.
    logFile = nullptr;
    dbgEnable = 0;
    if (log != nullptr) fclose(log);
    signal(SIGTERM, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    // Cleared so that a later test's exit path does not signal process numbers that may since
    // belong to other processes.
    mon.vm_pid = mon.display_pid = mon.keyterm_pid = 0;
    session_autoexec.clear();
    session_config.clear();
    guest_view_set(nullptr, 0);
    MonTest::TearDown();
  }
  std::string log_text() { return read_stream(log); }
  // The lines appear in this order.
  void expect_in_order(const std::string &text, std::initializer_list<const char *> lines) {
    // Each search starts where the last match ended: for "A" then "B" in the text "B A", the "B"
    // is not found. A missing line leaves the position alone, so the lines after it are still
    // checked.
    size_t at = 0;
    for (const char *l : lines) {
      size_t found = text.find(l, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << l << "\n" << text;
      if (found != std::string::npos) at = found + strlen(l);
    }
  }
  FILE *log = nullptr;
};

TEST_F(ExitTest, AboutToExitStopsChildrenAndRemovesTemporaryFiles) {
  // The configuration is really written under a temporary name, so that its removal by
  // about_to_exit can be seen below.
  ASSERT_EQ(VexalConfigWrite(".tmp4321", config, 0), 0);
  sess.config_name = sess.config_given = ".tmp4321";
  sess.config = VexalConfigRead(nullptr, ".tmp4321");
  ASSERT_NE(sess.config, nullptr);
  session_autoexec = home + "/gen.bat";
  session_config = home + "/gen.sys";
  write_file(session_autoexec, "x");
  write_file(session_config, "y");
  pid_t sc = sleeper(), kb = sleeper(), vm = sleeper(), au = sleeper();
  mon.display_pid = sc;
  mon.keyterm_pid = kb;
  mon.vm_pid = vm;
  exit_state.audio_pid = au;

  about_to_exit("T");
  for (pid_t p : {sc, kb, vm, au}) EXPECT_TRUE(reaped(p)) << p;
  EXPECT_EQ(mon.display_pid, 0);
  EXPECT_EQ(mon.keyterm_pid, 0);
  EXPECT_EQ(mon.vm_pid, 0);
  EXPECT_EQ(exit_state.audio_pid, 0);
  EXPECT_NE(access((home + "/gen.bat").c_str(), F_OK), 0);
  EXPECT_NE(access((home + "/gen.sys").c_str(), F_OK), 0);
  EXPECT_FALSE(VexalConfigExists(nullptr, ".tmp4321"));
  // The kill line names the keyboard program first, but the waits begin with the display program,
  // so the two orders are checked separately.
  std::string kill_line = "killing kb=" + std::to_string(kb) + " vm=" + std::to_string(vm) +
                          " sc=" + std::to_string(sc);
  expect_in_order(log_text(), {"about_to_exit(T)", kill_line.c_str(), "waiting for sc_proc",
                               "waiting for kb_proc", "waiting for vm_proc", "waiting for au_proc",
                               "Done killing"});

  // A second call does nothing.
  pid_t later = sleeper();
  // A live process is registered again, so a second call that repeated the work would stop it and
  // be noticed.
  mon.vm_pid = later;
  about_to_exit("again");
  EXPECT_FALSE(reaped(later));
  expect_in_order(log_text(), {"about_to_exit(again)", "qr"});
  kill(later, SIGKILL);
  waitpid(later, nullptr, 0);
  VexalConfigFree(sess.config);
  sess.config = nullptr;
}

TEST_F(ExitTest, AboutToExitFlushesAndClosesTheMemoryImage) {
  // Settings from the caller's environment are removed so that they cannot change how the image is
  // made.
  unsetenv("VEXAL_MEMIMG_UNLINK");
  unsetenv("VEXAL_MEMIMG_DIR");
  unsetenv("VEXAL_DISPLAY_BUF_SIZE");
  drives_loc.tmpdir = home + "/imgdir";
  make_dirs(drives_loc.tmpdir);
  set_dosmemsize_k(1088);
  sess.screen = 'c';
  creat_memimg(&session_memimg);
  // Descriptor and length are copied now, because about_to_exit resets session_memimg.
  int fd = static_cast<int>(session_memimg.fd);
  uint32_t length = session_memimg.spare_off + session_memimg.spare_size;
  guest_mem[0x4321] = 0x77;
  ASSERT_NE(guest_view_at(0x4321, 1), nullptr);

  about_to_exit("T");
  EXPECT_EQ(session_memimg.fd, MEMIMG_NO_AREA);
  // Asking for the flags of a closed descriptor fails with -1, which shows that the file itself
  // was closed and not just the field reset.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the image's descriptor stays open";
  EXPECT_EQ(guest_view_at(0x4321, 1), nullptr) << "guest addresses still accepted after the end";
  EXPECT_NE(log_text().find("cleanup_memimg: size"), std::string::npos);
  munmap(reinterpret_cast<void *>(MEMIMG_VIEW), length);
  guest_mem = nullptr;
}

TEST_F(ExitTest, KeptDisplayProgramIsNotStopped) {
  pid_t sc = sleeper(), vm = sleeper();
  mon.display_pid = sc;
  mon.vm_pid = vm;
  exit_state.keep_vispane = true;
  about_to_exit("T");
  EXPECT_TRUE(reaped(vm));
  // Signal 0 is not delivered; it only tests whether the process still exists.
  EXPECT_EQ(kill(sc, 0), 0) << "the kept display program was stopped";
  EXPECT_NE(log_text().find("NOT killing vispane"), std::string::npos);
  kill(sc, SIGKILL);
  waitpid(sc, nullptr, 0);
}

TEST_F(ExitTest, ReportedExitCodeIsThePreviousOne) {
  // Each pair is the code being saved and the one then reported: saving 7 after 3 reports 3, and
  // saving 0 after that reports 7.
  const int seq[][2] = {{3, 0}, {7, 3}, {0, 7}, {255, 0}};
  for (auto [code, report] : seq) {
    save_exit_code(code);
    EXPECT_EQ(exit_state.exit_code, report);
    EXPECT_EQ(exit_state.last_code, code);
  }
}

TEST_F(ExitTest, SignalHandlersWithoutRestart) {
  auto handler = [](int) {};
  EXPECT_EQ(set_sig_handler(SIGUSR1, handler), SIG_DFL);
  EXPECT_EQ(set_sig_handler(SIGUSR1, SIG_DFL), handler);
  for (int sig : {SIGUSR2, SIGCHLD}) {
    set_sig_handler(sig, handler);
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_flags & SA_RESTART, 0);
    // Only SIGCHLD gets SA_NOCLDSTOP, so a child that is merely stopped does not raise it.
    EXPECT_EQ((now.sa_flags & SA_NOCLDSTOP) != 0, sig == SIGCHLD);
    set_sig_handler(sig, SIG_DFL);
  }
  // The system does not let SIGKILL be caught, so this exercises the failure result.
  EXPECT_EQ(set_sig_handler(SIGKILL, handler), SIG_ERR);
}

using ExitDeathTest = ExitTest;

TEST_F(ExitDeathTest, ExitStatuses) {
  // The threadsafe style runs the test program anew for each death check and repeats the test up
  // to that statement, so the state set before it is built again in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Before the server loop every end is an error.
  EXPECT_EXIT(end_dos_session(EXIT_NUM_NORMAL), testing::ExitedWithCode(1), "");
  exit_state.serving = true;
  EXPECT_EXIT(end_dos_session(EXIT_NUM_ERROR), testing::ExitedWithCode(1), "");
  // After 5 and then 9 the reported code is 5, because the last code saved is held back.
  EXPECT_EXIT(
      {
        save_exit_code(5);
        save_exit_code(9);
        end_dos_session(EXIT_NUM_NORMAL);
      },
      testing::ExitedWithCode(5), "");
  // The session must die by the signal itself, so that the parent process sees a signal and not an
  // ordinary status.
  EXPECT_EXIT(
      {
        exit_state.end_signal = SIGINT;
        end_dos_session(EXIT_NUM_SIGNAL);
      },
      testing::KilledBySignal(SIGINT), "");
}

TEST_F(ExitDeathTest, WindowsThatNeverRanIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static uint8_t dos[0x1000];
  guest_view_set(dos, sizeof dos);
  exit_state.serving = true;
  sess.use_win = 2;
  // With use_win set, a normal end counts as success only if the guest has set this bit; the same
  // call gives 1 without it and 0 with it.
  dos[WIN_RAN_BYTE] = 0;
  EXPECT_EXIT(end_dos_session(EXIT_NUM_NORMAL), testing::ExitedWithCode(1), "");
  dos[WIN_RAN_BYTE] = WIN_RAN_BIT;
  EXPECT_EXIT(end_dos_session(EXIT_NUM_NORMAL), testing::ExitedWithCode(0), "");
  sess.use_win = 0;
}

TEST_F(ExitDeathTest, RepeatedEndsReturnUntilTooMany) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With one end under way, the next call only raises the count to 2 and returns. Once the count
  // has reached END_CALLS_MAX, a further call exits with its own status.
  exit_state.end_calls = 1;  // an end is under way
  end_dos_session(EXIT_NUM_ERROR);
  EXPECT_EQ(exit_state.end_calls, 2);
  exit_state.end_calls = END_CALLS_MAX;
  EXPECT_EXIT(end_dos_session(EXIT_NUM_ERROR), testing::ExitedWithCode(EXIT_TOO_MANY_STOPS), "");
}

TEST_F(ExitTest, SavedArguments) {
  char a[] = "dos", b[] = "+b", c[] = "-k.tmp1";
  char *argv[] = {a, b, c, nullptr};
  save_argv(argv, 3);
  ASSERT_NE(exit_state.argv, nullptr);
  EXPECT_EQ(exit_state.argc, 3);
  // Changing the original after saving proves that the strings were copied and not just the
  // pointers.
  b[0] = '-';
  EXPECT_STREQ(exit_state.argv[1], "+b");
  EXPECT_STREQ(exit_state.argv[2], "-k.tmp1");
  EXPECT_EQ(exit_state.argv[3], nullptr);
}

}  // namespace
