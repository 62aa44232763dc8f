// keyterm_parent: what dos does around keyterm, for tests that cannot be
// keyterm's parent themselves (a program in a tmux pane). It puts the
// terminal in raw mode and its keypad in transmit mode, opens the keyboard
// node, starts keyterm on it, writes each signal keyterm sends it to the
// signal file (one name a line), answers a shell or suspend request with
// signal 16 at once, and ends keyterm when asked to end; it ends with
// keyterm's status.
//
//   keyterm_parent KEYTERM KEYBOARD_NODE MODE SIGNAL_FILE
#include <curses.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t keyterm_pid = 0;
int signal_file = -1;

void note(const char *name) {
  if (signal_file >= 0 && write(signal_file, name, strlen(name)) < 0) _exit(5);
}

void on_signal(int sig) {
  switch (sig) {
    case SIGIOT:
      note("SIGIOT\n");
      if (keyterm_pid > 0) kill(keyterm_pid, 16);
      break;
    case SIGTSTP:
      note("SIGTSTP\n");
      if (keyterm_pid > 0) kill(keyterm_pid, 16);
      break;
    case SIGTERM:
      note("SIGTERM\n");
      if (keyterm_pid > 0) kill(keyterm_pid, SIGTERM);
      break;
  }
}

void keypad_transmit() {
  int err = 0;
  if (setupterm(nullptr, 1, &err) != OK) return;
  const char *smkx = tigetstr(const_cast<char *>("smkx"));
  if (smkx && smkx != reinterpret_cast<const char *>(-1) && write(1, smkx, strlen(smkx)) < 0) _exit(6);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: keyterm_parent KEYTERM KEYBOARD_NODE MODE SIGNAL_FILE\n");
    return 2;
  }
  signal_file = open(argv[4], O_WRONLY | O_CREAT | O_APPEND, 0600);
  termios raw;
  if (tcgetattr(0, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  keypad_transmit();
  int node = open(argv[2], O_RDWR);
  if (node < 0 || signal_file < 0) return 4;
  struct sigaction action = {};
  action.sa_handler = on_signal;
  for (int sig : {SIGIOT, SIGTSTP, SIGTERM}) sigaction(sig, &action, nullptr);
  pid_t child = fork();
  if (child == 0) {
    std::string node_fd = std::to_string(node);
    execl(argv[1], argv[1], "0", node_fd.c_str(), "0", argv[3], static_cast<char *>(nullptr));
    _exit(127);
  }
  keyterm_pid = child;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
