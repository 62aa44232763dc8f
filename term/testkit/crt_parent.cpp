// crt_parent: what dos does around crt, for tests that cannot be crt's
// parent themselves (a program in a tmux pane). It makes the display
// semaphore, puts the terminal in raw mode, opens the memory image and the
// display node, starts crt on them and answers its code-page requests with
// signal 16; it ends with crt's status.
//
//   crt_parent CRT MEMIMG_FILE DISPLAY_NODE
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "crtsem.h"

namespace {

volatile sig_atomic_t crt_pid = 0;

void on_trap(int) {
  if (crt_pid > 0) kill(crt_pid, 16);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: crt_parent CRT MEMIMG_FILE DISPLAY_NODE\n");
    return 2;
  }
  int sem = semget(crt_sem_key(getpid()), CRT_SEM_VALUES, IPC_CREAT | IPC_EXCL | 0600);
  if (sem < 0) return 3;
  termios raw;
  if (tcgetattr(1, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(1, TCSANOW, &raw);
  }
  int image = open(argv[2], O_RDWR);
  int node = open(argv[3], O_RDWR);
  int status = 4;
  if (image >= 0 && node >= 0) {
    struct sigaction trap = {};
    trap.sa_handler = on_trap;
    sigaction(SIGTRAP, &trap, nullptr);
    pid_t child = fork();
    if (child == 0) {
      std::string image_fd = std::to_string(image), node_fd = std::to_string(node);
      execl(argv[1], argv[1], image_fd.c_str(), node_fd.c_str(), "mono", static_cast<char *>(nullptr));
      _exit(127);
    }
    crt_pid = child;
    int wstatus = 0;
    while (waitpid(child, &wstatus, 0) < 0) {
    }
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  semctl(sem, 0, IPC_RMID);
  return status;
}
