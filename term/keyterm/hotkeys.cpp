/*
 * Carries out the hot keys by signals, to crt for its view and to dos for the session, where a
 * shell or suspend request also waits for dos's answer.
 */
#include "hotkeys.h"

#include <csignal>

#include "keyterm_state.h"
#include "node_writer.h"
#include "signals.h"

namespace {

void signal_crt(int sig) {
  // kill with 0 or a negative id would signal a whole process group.
  if (kt.crt_pid > 0) kill(kt.crt_pid, sig);
}

// What was typed before the request reaches the guest before dos takes the terminal.
void ask_dos_and_wait(int sig) {
  flush_queue();
  kt_request_and_wait(sig);
}

}  // namespace

void updown_screen() {
  kt_log(KT_LOG_ANY, "updown_screen\n");
  signal_crt(SIGFPE);
}

void redraw_screen() {
  kt_log(KT_LOG_ANY, "redraw_screen\n");
  signal_crt(KT_SIG_CONTINUE);
}

void kill_dos() {
  kt_log(KT_LOG_ANY, "kill_dos\n");
  // Parent 1 means dos has gone and init took over.
  if (kt.parent > 1) kill(kt.parent, SIGTERM);
}

void new_shell() {
  kt_log(KT_LOG_ANY, "new_shell\n");
  ask_dos_and_wait(SIGIOT);
}

void suspend_dos() {
  kt_log(KT_LOG_ANY, "suspend_dos\n");
  ask_dos_and_wait(SIGTSTP);
}
