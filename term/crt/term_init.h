// Set-up of crt from the terminal's description and options, then of its
// code sets and the display semaphore.
#pragma once

// Options, capabilities, rows and view, attribute sets, the graphic tables;
// the terminal state as a fresh start has it.
void crt_term_init();
// Messages and code-set tables, the PC-mode page, the ISO terminal, and the
// parent's display semaphore; fatal when the tables or the semaphore fail.
void crt_codeset_init();
