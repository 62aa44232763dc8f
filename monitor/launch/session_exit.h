// The end of a session: its exit state, stopping and reaping the children,
// the exit number to status mapping, and the small exit services that the
// file server calls.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>

struct ExitState {
  int exit_num = 0;       // given to end_dos_session: 0 normal, 1 error, 20 by a signal
  int end_calls = 0;      // end_dos_session calls
  int about_calls = 0;    // about_to_exit calls
  int unexpected = 0;     // unexpected signals
  int end_signal = 0;     // the signal that ended the session
  int exit_code = 0;      // the DOS side's code to report
  int last_code = 0;      // the last code seen
  bool keep_vispane = false;  // the X display program outlives the monitor
  bool serving = false;   // the server loop has started
  pid_t audio_pid = 0;
  int argc = 0;           // the saved argument vector, ended by a null
  char **argv = nullptr;
  void (*start_int)(int) = SIG_DFL;   // SIGINT and SIGQUIT as the monitor found
  void (*start_quit)(int) = SIG_DFL;  // them, for the restart
};
extern ExitState exit_state;

// Exit numbers of end_dos_session.
enum : int { EXIT_NUM_NORMAL = 0, EXIT_NUM_ERROR = 1, EXIT_NUM_SIGNAL = 20 };
constexpr int END_CALLS_MAX = 20;
constexpr int EXIT_TOO_MANY_STOPS = 11;
// DOS byte whose bit 0x08 tells that Windows ran.
constexpr uint32_t WIN_RAN_BYTE = 0x4EA;
constexpr uint8_t WIN_RAN_BIT = 0x08;

// The file server's services.
void save_exit_code(int code);
void childExit(int pid, int status);
using SigHandler = void (*)(int);
// sigaction with an empty mask and no flags (SA_NOCLDSTOP for SIGCHLD); the
// previous handler, or SIG_ERR.
SigHandler set_sig_handler(int sig, SigHandler handler);

// waitpid for pid, repeated while interrupted; its answer.
pid_t wait_child(const char *name, pid_t pid);
// Every signal 1 to 31 but SIGQUIT, SIGBUS, SIGKILL and SIGSEGV ignored.
void ignore_signals();
// Takes the records of the display child, the virtual machine process, the
// audio server and keyterm, clears them, sends SIGTERM to the guest's
// servers and to each of the four (the display child only without
// keep_vispane) and reaps the four.
void stop_children();

// Does not return on its first call; later calls return (above
// END_CALLS_MAX the monitor exits with EXIT_TOO_MANY_STOPS).
void end_dos_session(int num);
[[noreturn]] void exit_now(int status);
// Keeps a copy of the argument vector and the dispositions of SIGINT and
// SIGQUIT for a restart.
void save_argv(char **argv, int argc);
