// Lock sets: a System V semaphore set used as a group of reader/writer locks.
//
// Every semaphore holds LS_FREE units when free; one unit holds it shared, all of
// them exclusively. Semaphores are numbered from 1; a negative number asks for
// exclusive use. Several semaphores are taken in one atomic step, and with undo
// semantics the host gives them back when the holder dies.
#pragma once

#include <sys/sem.h>

constexpr int LS_FREE = 255;
constexpr int LS_MAX_HELD = 8;

// lsSet flags.
enum : int {
  LS_NOWAIT = 0x1,      // do not wait for the semaphores
  LS_RETRY_INTR = 0x2,  // repeat the wait when a signal interrupts it
  LS_NO_UNDO = 0x4,     // the host keeps the units when the process ends
};

// State flags of a handle.
enum : int {
  LS_TAKING = 0x1,
  LS_RELEASING = 0x2,
};

// lsetErr codes.
enum : int {
  LSERR_SYSTEM = 1,
  LSERR_PARAM = 2,
  LSERR_STATE = 10,
  LSERR_NOSPACE = 15,
  LSERR_EXISTS = 18,
  LSERR_PERM = 19,
};

struct lockSet {
  int id;
  int nsems;
  volatile int nheld;
  volatile int state;
  struct sembuf held[LS_MAX_HELD];
};

extern int lsetErr;

// New set of at least min and at most max semaphores; perm bits 0-2 owner, group,
// other write, 4-6 owner, group, other read; negative perm: private set.
lockSet *lsNew(int key, int perm, int min, int max);
lockSet *lsUse(int key);
void lsUnuse(lockSet *handle);
int lsRmv(int key);
// Takes the semaphores listed (ending with 0) as one step; 0 or -1.
int lsSet(lockSet *handle, int flags, ...);
int lsClr(lockSet *handle);
int lsTest(lockSet *handle);
int lsCount(lockSet *handle);
