// The signals between keyterm, dos and crt. The handlers only set flags, and
// the signals stay blocked except while keyterm waits (for input, for a
// signal, for the running flag), so what they ask for is done between bytes.
#pragma once

#include <csignal>

constexpr int KT_SIG_CONTINUE = 16;  // dos: go on (after a pause, a shell, a suspend); crt: redraw

// Installs the one handler for 16, SIGTRAP, SIGALRM, SIGIOT and SIGTERM
// (without SA_RESTART) and blocks them; asks for SIGTERM when dos dies.
void kt_install_signals();
// Waits until the descriptor has input (or its end, or an error), doing
// meanwhile what the signals ask; a pause waits for 16 first.
void kt_wait_input(int fd);
// Waits for one signal and does what it asks.
void kt_wait_signal();
// Sends dos the request (SIGIOT: a shell; SIGTSTP: suspend) and waits until
// dos lets keyterm go on with 16; a pause meanwhile starts no second wait.
void kt_request_and_wait(int sig);
