// keyterm as a process, started by the test as dos would start it: the
// recording keyboard node inherited, the test its parent, the terminal a
// pipe the test types into; or in a tmux pane under the stand-in parent,
// typed into with tmux send-keys.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "keyboard_node.h"

struct keytermProcess {
  keyboardNode node;
  std::string dir;
  pid_t pid = -1;
  int in = -1;   // keyterm's terminal: the test writes here
  int err = -1;  // keyterm's standard error
  std::string errors;
  pid_t crt = 0;         // the recording crt, 0 for none
  int crt_signals = -1;  // one byte per signal crt got
  std::string crt_seen;  // the signals crt got so far
  std::string tmux;      // "tmux -S SOCKET " while keyterm runs in a pane
};

// Signals keyterm sent the test, its parent; counted from the start.
struct parentSignals {
  volatile sig_atomic_t shell, suspend, end, redraw, flip;
};
extern parentSignals parent_signals;
// Set: the test answers a shell or suspend request with 16 in the handler
// itself, before keyterm can have started to wait.
extern volatile sig_atomic_t answer_at_once;

// The node started, the test's handlers in place.
bool keyterm_prepare(keytermProcess *p);
// Starts keyterm with these arguments after the program name (by default
// "0", the node's descriptor, the crt's pid or 0 and the mode letter);
// with_crt starts the recording crt first. stdin_fd: keyterm's input (a pipe
// of the test's when -1).
bool keyterm_start(keytermProcess *p, const char *term, char mode, bool with_crt = false,
                   std::optional<std::vector<std::string>> args = std::nullopt,
                   const std::vector<std::string> &env = {}, int stdin_fd = -1);
// keyterm in a tmux pane (80x25) on the terminal `term` under keyterm_parent.
bool keyterm_start_tmux(keytermProcess *p, const char *term, char mode = 'a');
void keyterm_type(keytermProcess *p, const std::string &bytes);
// tmux send-keys with these arguments.
bool keyterm_send_keys(keytermProcess *p, const std::string &keys);
// The bytes the node took, "2A 1E 9E AA".
std::string keyterm_sent(const keytermProcess *p);
// Waits until the node has taken as many bytes as `hex` holds; the bytes taken then.
std::string keyterm_wait_sent(const keytermProcess *p, const std::string &hex);
// Waits until keyterm waits (sleeping, nothing on the way to the node).
void keyterm_settle(const keytermProcess *p);
// The signals the recording crt got so far, "16 8".
std::string keyterm_crt_signals(keytermProcess *p);
// The signal names keyterm_parent wrote, one a line.
std::string keyterm_parent_signals(const keytermProcess *p);
// Waits for keyterm's end: its status, 128 + signal, or -1 (killed then).
int keyterm_wait_exit(keytermProcess *p);
void keyterm_cleanup(keytermProcess *p);
