// The signals that drive crt. The handlers only set flags; the main loop
// draws, pauses and ends.
#pragma once

#include <csignal>

constexpr int CRT_SIG_REDRAW = 16;        // redraw, and continue after a pause
constexpr int CRT_SIG_PARENT_GONE = SIGUSR2;  // dos has gone (the parent-death signal)

extern volatile sig_atomic_t crt_redraw;      // redraw pending
extern volatile sig_atomic_t crt_wake;        // stop waiting for the display node
extern volatile sig_atomic_t crt_paused;      // SIGIOT: the terminal is dos's
extern volatile sig_atomic_t crt_cs_waiting;  // waiting for the code-page answer
extern volatile sig_atomic_t crt_ending;      // SIGTERM came

// Installs the handlers (no SA_RESTART: a signal ends the node's wait) and
// asks for a signal when the parent dies.
void crt_install_signals();
// Takes a flag and clears it, safe against the handlers.
bool crt_take(volatile sig_atomic_t *flag);
// What the signals asked for since the last call: logs them, ends crt after
// SIGTERM or when dos has gone, switches the view, takes a pause.
void crt_handle_signals();
// Waits, with the signals let in, until `done` answers true; ends crt when
// dos goes away or SIGTERM comes meanwhile.
void crt_wait_for(bool (*done)());
