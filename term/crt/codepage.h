// Code-page changes of the guest: the tables switched, and dos asked to
// switch the terminal's PC character mode through the display semaphore.
#pragma once

// Request modes stored in the semaphore's value 0.
enum : int { CS_LEAVE_PC_MODE = 0, CS_ENTER_PC_MODE = 1, CS_PAGE_CHANGED = 2 };

// The code page the guest reports; 0 and pages above 999 are ignored.
void check_codepage(int page);
// Stores the request, signals dos and waits for its answer (signal 16).
void request_cs_switch(int mode);
