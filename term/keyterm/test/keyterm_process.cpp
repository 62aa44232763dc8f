/*
 * Runs the keyterm program under test with a keyboard node, optionally a recording process in the
 * role of crt, and pipes or a tmux session as its terminal. keyterm_prepare comes first, then one
 * of the two start functions; typed input, sent bytes and signals go through the process record,
 * and keyterm_cleanup takes the set-up down. Signals to the test process are counted in globals,
 * so one keyterm can be served at a time.
 */
#include "keyterm_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_fixture.h"
#include "test_child.h"

parentSignals parent_signals;
volatile sig_atomic_t answer_at_once = 0;

namespace {

volatile sig_atomic_t child_pid = 0;

void on_parent_signal(int sig) {
  switch (sig) {
    case SIGIOT: ++parent_signals.shell; break;
    case SIGTSTP: ++parent_signals.suspend; break;
    case SIGTERM: ++parent_signals.end; break;
    case 16: ++parent_signals.redraw; break;
    case SIGFPE: ++parent_signals.flip; break;
  }
  // Answers as dos would, letting the waiting keyterm go on; child_pid is 0 until keyterm_start
  // has stored it, and until then no answer is sent.
  if ((sig == SIGIOT || sig == SIGTSTP) && answer_at_once && child_pid > 0) kill(child_pid, 16);
}

int crt_pipe_fd = -1;
void on_crt_signal(int sig) {
  // One byte per signal keeps their order, and write may be called in a handler.
  unsigned char b = static_cast<unsigned char>(sig);
  if (write(crt_pipe_fd, &b, 1) < 0) _exit(3);
}

// A process that only notes the signals it gets.
pid_t start_recording_crt(int *signals_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The handler writes to this descriptor, so it is set before the handlers go in.
    crt_pipe_fd = fds[1];
    struct sigaction a = {};
    a.sa_handler = on_crt_signal;
    sigaction(16, &a, nullptr);
    sigaction(SIGFPE, &a, nullptr);
    on_crt_signal(0);  // ready
    for (;;) pause();
  }
  // With the parent's copy closed, the read below sees end of file if the child dies before it is
  // ready.
  close(fds[1]);
  unsigned char ready = 1;
  // The 0 byte shows that both handlers are in place; an earlier signal 16 would kill the child.
  if (read(fds[0], &ready, 1) != 1 || ready != 0) return -1;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  *signals_fd = fds[0];
  return pid;
}

// Two digits and a space per byte, without a last space: "1d 9d" has 5 characters, and 6 / 3 is 2.
size_t hex_count(const std::string &hex) { return hex.empty() ? 0 : (hex.size() + 1) / 3; }

std::string shell_quote(const std::string &s) { return "'" + s + "'"; }

}  // namespace

bool keyterm_prepare(keytermProcess *p) {
  parent_signals = parentSignals{};
  answer_at_once = 0;
  struct sigaction a = {};
  a.sa_handler = on_parent_signal;
  for (int sig : {SIGIOT, SIGTSTP, SIGTERM, 16, SIGFPE}) sigaction(sig, &a, nullptr);
  char tmpl[] = "/tmp/kt-test.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  p->dir = tmpl;
  return keyboard_node_start(&p->node, true);
}

bool keyterm_start(keytermProcess *p, const char *term, char mode, bool with_crt,
                   std::optional<std::vector<std::string>> arguments, const std::vector<std::string> &env,
                   int stdin_fd) {
  if (with_crt && (p->crt = start_recording_crt(&p->crt_signals)) <= 0) return false;
  int node_fd = keyboard_node_open(&p->node);
  if (node_fd < 0) return false;
  std::vector<std::string> args = arguments.value_or(
      std::vector<std::string>{"0", std::to_string(node_fd), std::to_string(p->crt), std::string(1, mode)});
  int in[2], err[2];
  // Close-on-exec keeps stray pipe ends out of keyterm; the dup2 copies on 0 and 2 lose the flag
  // and stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
  p->pid = fork();
  if (p->pid == 0) {
    dup2(stdin_fd >= 0 ? stdin_fd : in[0], 0);
    dup2(err[1], 2);
    if (term) setenv("TERM", term, 1);
    else unsetenv("TERM");
    setenv("TERMINFO", TERM_TEST_TERMINFO, 1);
    setenv("LANG", "C", 1);
    // putenv keeps the pointer, hence the copy; coming last, these can replace the defaults above.
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    std::vector<char *> argv{const_cast<char *>(KEYTERM_PROGRAM)};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KEYTERM_PROGRAM, argv.data());
    _exit(127);
  }
  child_pid = p->pid;
  close(node_fd);
  close(in[0]);
  close(err[1]);
  p->in = in[1];
  p->err = err[0];
  fcntl(p->err, F_SETFL, O_NONBLOCK);
  return p->pid > 0;
}

bool keyterm_start_tmux(keytermProcess *p, const char *term, char mode) {
  p->tmux = "tmux -S " + shell_quote(p->dir + "/tmux.sock") + " ";
  std::string env = "env VEXAL_HOSTKERNEL_SOCKET=" + shell_quote(getenv("VEXAL_HOSTKERNEL_SOCKET")) +
                    " VEXAL_DEVROOT=" + shell_quote(getenv("VEXAL_DEVROOT")) + " TERMINFO=" + TERM_TEST_TERMINFO +
                    " TERM=" + term + " LANG=C ";
  std::string run = env + KEYTERM_PARENT + " " + KEYTERM_PROGRAM + " " + p->node.keyboard_path + " " +
                    std::string(1, mode) + " " + shell_quote(p->dir + "/signals");
  // The command is one double-quoted argument, so the single quotes inside reach the shell that
  // tmux starts.
  std::string cmd = p->tmux + "-f /dev/null new-session -d -s kt -x 80 -y 25 \"" + run + "\"";
  if (std::system(cmd.c_str()) != 0) return false;
  // keyterm is up once it has asked for the node's attach.
  return hktest::eventually([&] { return keyboard_node_log(&p->node).attaches > 0; });
}

void keyterm_type(keytermProcess *p, const std::string &bytes) {
  if (write(p->in, bytes.data(), bytes.size()) != ssize_t(bytes.size())) p->errors += "(short write)";
}

bool keyterm_send_keys(keytermProcess *p, const std::string &keys) {
  return std::system((p->tmux + "send-keys -t kt " + keys).c_str()) == 0;
}

std::string keyterm_sent(const keytermProcess *p) { return keyboard_node_bytes(&p->node); }

std::string keyterm_wait_sent(const keytermProcess *p, const std::string &hex) {
  // Waits by count only, so the caller must compare the returned bytes.
  keyboard_node_wait(&p->node, unsigned(hex_count(hex)));
  return keyterm_sent(p);
}

void keyterm_settle(const keytermProcess *) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

std::string keyterm_crt_signals(keytermProcess *p) {
  std::string got;
  if (p->crt_signals >= 0) take_output(p->crt_signals, &got);
  // Adds to what earlier calls found: signals 16 and 8 give "16 8".
  for (unsigned char c : got) p->crt_seen += (p->crt_seen.empty() ? "" : " ") + std::to_string(c);
  return p->crt_seen;
}

std::string keyterm_parent_signals(const keytermProcess *p) {
  std::ifstream in(p->dir + "/signals");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int keyterm_wait_exit(keytermProcess *p) {
  int status = wait_child_exit(&p->pid);
  if (status >= 0) take_output(p->err, &p->errors);
  return status;
}

void keyterm_cleanup(keytermProcess *p) {
  // The tmux server goes before the directory that holds its socket.
  if (!p->tmux.empty() && std::system((p->tmux + "kill-server 2>/dev/null").c_str()) != 0) p->errors += "(tmux)";
  p->tmux.clear();
  kill_child(&p->pid);
  kill_child(&p->crt);
  p->crt = 0;
  // Stops the signal handler from signalling a pid that is gone.
  child_pid = 0;
  p->crt_seen.clear();
  close_all({&p->in, &p->err, &p->crt_signals});
  if (!remove_tree(&p->dir)) p->errors += "(tree left)";
  if (p->node.control_fd >= 0) close(p->node.control_fd);
  p->node.control_fd = -1;
  p->node.kernel.reset(new hktest::HostKernel);
}
