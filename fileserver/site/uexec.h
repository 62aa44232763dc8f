// Host programs that the DOS side starts (UEXEC), waits for (UWAIT) and
// signals (UKILL), and the table of the children it waits for.
#pragma once

#include <sys/types.h>

#include "request/qpx_packet.h"

// Packet flags of uexec: a single-packet request has both.
enum : int { UEXEC_FIRST = 0x1, UEXEC_LAST = 0x2 };

constexpr int UEXEC_SLOTS = 16;
constexpr int UEXEC_NAME_MAX = 55;

// Status words of UWAIT beside the exit code.
enum : int { UWAIT_SIGNALED = 0x100, UWAIT_CORE = 0x200, UWAIT_STOPPED = 0x400 };

// Takes one packet of a request: the process id once the program started,
// -1 after a packet that is not the last, 0 on failure. total and env_offset
// count from the first packet (later packets' values are ignored).
int uexec(const char *text, int flags, int length, uint32_t total, uint32_t env_offset,
          int wait_flag);
void uwait(int wait_flag, qpx_packet *reply);
void ukill(int pid, int signal, qpx_packet *reply);

// Reaps one child and records it (in its slot when it is a waited child,
// else as the last unclaimed child); the process id, or -1.
pid_t u_wait(int *status);
// Records a child reaped elsewhere in its slot when UEXEC waits for it;
// false when no slot holds it.
bool uexec_claim_reaped(pid_t pid, int status);
// The last child reaped that no slot held: its process id (0 none) and status.
pid_t uexec_unclaimed(int *status);

// Status word of a wait status.
int uwait_status_word(int status);

// Services of the session monitor: the UWAIT time-out (30 seconds when the
// DOS side waits, else 1) and a wait for any child that gives up at it.
void uwait_alarm(int dos_waits);
pid_t timed_wait(int *status);
