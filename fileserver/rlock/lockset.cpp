// Lock sets over System V semaphores.
#include "lockset.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <sys/ipc.h>
#include <unistd.h>

// Holds the code of the latest failure; successful calls leave it untouched, so it means something
// only right after a -1 or null return.
int lsetErr;

namespace {

// Fourth argument of semctl, which the calling program has to define itself.
union semArg {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

int lsFail(int code) {
  lsetErr = code;
  return -1;
}

// Permission word of lsNew: write bits 0-2, read bits 4-6 (owner, group, other).
int permMode(int perm) {
  // Maps each permission bit to its octal mode bit, so perm 0x11 gives 0600 and perm 0x33 gives
  // 0660.
  static const struct {
    int bit;
    int mode;
  } bits[] = {{0x01, 0200}, {0x02, 0020}, {0x04, 0002},
              {0x10, 0400}, {0x20, 0040}, {0x40, 0004}};
  int mode = 0;
  for (const auto &b : bits)
    if (perm & b.bit) mode |= b.mode;
  return mode;
}

lockSet *newHandle(int id, int nsems) {
  auto *h = static_cast<lockSet *>(calloc(1, sizeof(lockSet)));
  if (!h) {
    lsetErr = LSERR_NOSPACE;
    return nullptr;
  }
  h->id = id;
  h->nsems = nsems;
  return h;
}

}  // namespace

// Asks for max semaphores and steps down to min until the host grants a size: min 3 and max 5 try
// 5, 4, 3. The size granted ends up in nsems. The caller frees the handle with lsUnuse.
lockSet *lsNew(int key, int perm, int min, int max) {
  if (key == 0 || min <= 0 || max < min) {
    lsetErr = LSERR_PARAM;
    return nullptr;
  }
  key_t k = perm < 0 ? IPC_PRIVATE : key;
  int mode = perm < 0 ? 0 : permMode(perm);
  int id = -1, n = max, lastErr = 0;
  for (; n >= min; n--) {
    id = semget(k, n, IPC_CREAT | IPC_EXCL | mode);
    if (id >= 0) break;
    lastErr = errno;
    if (lastErr == EEXIST || lastErr == EINVAL) {
      lsetErr = LSERR_EXISTS;
      return nullptr;
    }
  }
  if (id < 0) {
    lsetErr = lastErr == EACCES ? LSERR_PERM : LSERR_NOSPACE;
    return nullptr;
  }
  // Every semaphore must hold its full LS_FREE units before use, or an exclusive take would wait
  // for units nobody gives back. If one cannot be set, the whole set is removed.
  for (int i = 0; i < n; i++) {
    semArg arg;
    arg.val = LS_FREE;
    if (semctl(id, i, SETVAL, arg) < 0) {
      semctl(id, 0, IPC_RMID);
      lsetErr = LSERR_SYSTEM;
      return nullptr;
    }
  }
  lockSet *h = newHandle(id, n);
  // Without a handle the caller could not reach the new set, so it is removed again.
  if (!h) semctl(id, 0, IPC_RMID);
  return h;
}

lockSet *lsUse(int key) {
  int id = -1;
  // Any one of owner, other or group access is enough; the first mode the host grants ends the
  // search.
  static const int modes[] = {0600, 0006, 0060};
  for (int mode : modes) {
    id = semget(key, 0, mode);
    if (id >= 0) break;
  }
  if (id < 0) {
    lsetErr = LSERR_SYSTEM;
    return nullptr;
  }
  // semget was given size 0, which accepts a set of any size, so the real count is read from the
  // host for the range check in lsSet.
  struct semid_ds ds;
  semArg arg;
  arg.buf = &ds;
  if (semctl(id, 0, IPC_STAT, arg) < 0) {
    lsetErr = LSERR_SYSTEM;
    return nullptr;
  }
  return newHandle(id, static_cast<int>(ds.sem_nsems));
}

// Frees only the handle; the host's set and any units still held stay as they are.
void lsUnuse(lockSet *handle) { free(handle); }

int lsRmv(int key) {
  int id = semget(key, 0, 0600);
  if (id < 0 || semctl(id, 0, IPC_RMID) < 0) return lsFail(LSERR_SYSTEM);
  return 0;
}

int lsSet(lockSet *h, int flags, ...) {
  if (!h) return lsFail(LSERR_PARAM);
  if (!(h->state & (LS_TAKING | LS_RELEASING)) && h->nheld > 0) return lsFail(LSERR_STATE);

  struct sembuf ops[LS_MAX_HELD];
  short opFlags = 0;
  if (flags & LS_NOWAIT) opFlags |= IPC_NOWAIT;
  if (!(flags & LS_NO_UNDO)) opFlags |= SEM_UNDO;

  va_list ap;
  va_start(ap, flags);
  int count = 0, prev = 0, code = 0;
  for (int n = va_arg(ap, int); n != 0; n = va_arg(ap, int)) {
    int mag = abs(n);
    if (count == LS_MAX_HELD) {
      code = LSERR_NOSPACE;
      break;
    }
    // Numbers must rise strictly in magnitude, which also rules out naming a semaphore twice: 1,
    // -3 passes, while 2, -2 is refused.
    if (mag <= prev || mag > h->nsems) {
      code = LSERR_PARAM;
      break;
    }
    ops[count].sem_num = static_cast<unsigned short>(mag - 1);
    // A shared take removes 1 unit and an exclusive one all 255, so readers coexist while a writer
    // needs every unit present.
    ops[count].sem_op = static_cast<short>(n < 0 ? -LS_FREE : -1);
    ops[count].sem_flg = opFlags;
    count++;
    prev = mag;
  }
  va_end(ap);
  if (code == 0 && count == 0) code = LSERR_PARAM;
  if (code) {
    h->nheld = 0;
    return lsFail(code);
  }

  // The operations are recorded before the take so that a signal handler that
  // asks lsTest during it looks at the right semaphore.
  for (int i = 0; i < count; i++) h->held[i] = ops[i];
  h->state |= LS_TAKING;
  int rc;
  do {
    rc = semop(h->id, ops, static_cast<size_t>(count));
  } while (rc < 0 && errno == EINTR && (flags & LS_RETRY_INTR));
  if (rc < 0) {
    h->nheld = 0;
    h->state &= ~LS_TAKING;
    return lsFail(LSERR_SYSTEM);
  }
  // Set only after semop succeeded, because lsClr gives back exactly the first nheld entries of
  // held.
  h->nheld = count;
  h->state &= ~LS_TAKING;
  return 0;
}

int lsClr(lockSet *h) {
  if (!h || h->nheld <= 0) return lsFail(LSERR_STATE);
  int count = h->nheld;
  struct sembuf ops[LS_MAX_HELD];
  for (int i = 0; i < count; i++) {
    ops[i] = h->held[i];
    // Reverses the take: -1 becomes +1 and -255 becomes +255. SEM_UNDO stays set if the take used
    // it, so the host's undo adjustment returns to zero.
    ops[i].sem_op = static_cast<short>(-ops[i].sem_op);
    ops[i].sem_flg &= ~IPC_NOWAIT;
  }
  h->state |= LS_RELEASING;
  int rc;
  do {
    rc = semop(h->id, ops, static_cast<size_t>(count));
  } while (rc < 0 && errno == EINTR);
  // The handle counts as empty even when semop failed, so a second lsClr reports LSERR_STATE.
  h->nheld = 0;
  h->state &= ~LS_RELEASING;
  return rc < 0 ? lsFail(LSERR_SYSTEM) : 0;
}

int lsTest(lockSet *h) {
  if (!h) return 0;
  if (!(h->state & (LS_TAKING | LS_RELEASING))) return h->nheld > 0 ? 1 : 0;
  // In the middle of a take or release: ask the host about the first semaphore
  // of the step.
  int sem = h->held[0].sem_num;
  // GETPID names the last process that operated on the semaphore; if it is another one, this
  // process's step is not taken as the latest.
  int pid = semctl(h->id, sem, GETPID);
  if (pid != getpid()) return 0;
  int val = semctl(h->id, sem, GETVAL);
  return val >= 0 && val < LS_FREE ? 1 : 0;
}

int lsCount(lockSet *h) { return h ? h->nsems : 0; }
