// The monitor's signal handler and the job-control services that keyterm
// asks for: shell escape, pause and continue of crt and keyterm, suspend.
#pragma once

#include <sys/types.h>

// The child that the SIGCHLD handling reaped last.
extern pid_t sig_last_reaped;

// Notes the monitor's process id and installs sig_catcher.
void setup_signals();
void sig_catcher(int sig);
void new_shell();
void pause_crtkeyterm();
void continue_crtkeyterm();
void suspend_session();
// Closes the display node kept for vispane and the system device; run before
// the message window and the restart replace the process.
void xprn_exit();
