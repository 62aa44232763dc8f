// Semaphores of the record-lock tables and signals deferred while they are held.
#include <cerrno>
#include <csignal>

#include "lockset.h"
#include "rlintern.h"

namespace {

// Gives the process one cached lock set handle and a slot for one deferred callback. _rlInitLocks
// must open the set before _rlSetLocks can take it. _rlUnlock releases what is held, then runs the
// callback.
lockSet *lockSetHandle;
void (*volatile rlCallBackFunc)(int);
volatile sig_atomic_t rlCallBackArg;

}  // namespace

int _rlInitLocks(uint32_t key) {
  if (!lockSetHandle) {
    lockSetHandle = lsUse(static_cast<int>(key));
    if (!lockSetHandle) return rlFail(RLERR_LOCKSET);
  }
  return lsCount(lockSetHandle);
}

void rlDropLocks() {
  lsUnuse(lockSetHandle);
  lockSetHandle = nullptr;
}

int _rlSetLocks(int a, int b) {
  if (!lockSetHandle) {
    rlockErr = RLERR_PARAM;
    return 0;
  }
  int rc;
  if (a == 0 && b == 0)
    rc = lsSet(lockSetHandle, LS_RETRY_INTR, -1, -2, -3, 0);
  else
    rc = lsSet(lockSetHandle, LS_RETRY_INTR, a, b, 0);
  if (rc < 0) {
    rlockErr = RLERR_LOCKSET;
    return 0;
  }
  return 1;
}

int _rlTestLocks() {
  if (!lockSetHandle) {
    rlockErr = RLERR_PARAM;
    return 0;
  }
  return lsTest(lockSetHandle);
}

void _rlUnlock() {
  if (lockSetHandle && lsTest(lockSetHandle)) lsClr(lockSetHandle);
  void (*func)(int) = rlCallBackFunc;
  if (func) {
    // Emptied before the call, so that the callback runs once and may store a successor.
    rlCallBackFunc = nullptr;
    func(rlCallBackArg);
  }
}

void _rlSetCallBack(void (*function)(int), int argument) {
  // The argument goes first, because a non-null function marks the pair as ready.
  rlCallBackArg = argument;
  rlCallBackFunc = function;
}
