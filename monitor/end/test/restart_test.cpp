// The restart executes the monitor's own program (this test program here)
// with the saved arguments, whatever argv[0] names, with no descriptor but 0
// to 2 inherited and the signal state of a fresh start. The new program is
// this test again, running only the probe, which reports on descriptor 1.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/mon_state.h"
#include "end/restart.h"
#include "launch/session_exit.h"
#include "mon_fixture.h"

namespace {

constexpr char PROBE_ENV[] = "MONITOR_RESTART_PROBE";

// What the restarted program reports: its argv[0], its open descriptors and
// whether SIGTERM is at its default action.
TEST(RestartProbe, Report) {
  if (getenv(PROBE_ENV) == nullptr) GTEST_SKIP() << "only run as the restarted program";
  std::ifstream cmdline("/proc/self/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  cmdline.close();
  std::string fds;
  DIR *d = opendir("/proc/self/fd");
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
    fds += std::string(fds.empty() ? "" : ",") + e->d_name;
  }
  closedir(d);
  struct sigaction term;
  sigaction(SIGTERM, nullptr, &term);
  printf("\nPROBE argv0=%s fds=%s term=%s\n", argv0.c_str(), fds.c_str(),
         term.sa_handler == SIG_DFL ? "default" : "changed");
  fflush(stdout);
}

class RestartTest : public MonTest {};

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  return text;
}

TEST_F(RestartTest, ExecutesItsOwnProgramWithNothingLeaked) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    open("/dev/null", O_RDONLY);  // a descriptor the monitor forgot to close
    signal(SIGTERM, SIG_IGN);     // as the exit path leaves it
    setenv(PROBE_ENV, "1", 1);
    unsetenv("VEXAL_DISABLE_RESTART");
    char *argv[] = {const_cast<char *>("no-such-program-in-path"),
                    const_cast<char *>("--gtest_filter=RestartProbe.Report"), nullptr};
    exit_state = ExitState{};
    save_argv(argv, 2);
    restart_session();
    _exit(99);
  }
  close(out[1]);
  std::string text = read_all(out[0]);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;
  EXPECT_NE(text.find("PROBE argv0=no-such-program-in-path fds=0,1,2 term=default\n"), std::string::npos)
      << text;
}

TEST_F(RestartTest, WithoutSavedArgumentsTheSessionEndsNormally) {
  EXPECT_EXIT(
      {
        exit_state = ExitState{};
        exit_state.serving = true;
        restart_session();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
