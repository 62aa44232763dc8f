// Set-up of crt from the terminal's description and options, then of its
// code sets and the display semaphore.
#pragma once

// Options, capabilities, rows and view, attribute sets, the graphic tables;
// the terminal state as a fresh start has it.
void crt_term_init();
// Messages and code-set tables, the PC-mode page, the ISO terminal; fatal
// when the tables cannot be selected.
void crt_codeset_init();
// The parent's display semaphore; fatal unless it is dos's own and private.
void crt_attach_semaphore();
