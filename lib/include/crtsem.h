// The display semaphore of a session: a set of two values that dos creates
// and crt writes to ask dos to switch the terminal's PC character mode.
#pragma once

#include <sys/types.h>

constexpr int CRT_SEM_VALUES = 2;
enum { CRT_SEM_MODE = 0, CRT_SEM_REQUEST = 1 };

union crt_sem_arg {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

// The key of a monitor's set: its process id + 0x80000000.
key_t crt_sem_key(pid_t monitor);
// The set of a monitor for a program that attaches to it: its id, or -1 unless
// it exists, has two values and belongs to this user with no access for others.
int crt_sem_attach(pid_t monitor);
