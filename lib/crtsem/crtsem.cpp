/*
 * Turns a monitor's process id into a semaphore key, and attaches to an existing set after
 * checking its owner, mode and size.
 */
#include "crtsem.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdint>

key_t crt_sem_key(pid_t monitor) { return key_t(uint32_t(monitor) + 0x80000000u); }

int crt_sem_attach(pid_t monitor) {
  // Without IPC_CREAT this only finds a set and never creates one.
  int id = semget(crt_sem_key(monitor), 0, 0600);
  if (id < 0) return -1;
  semid_ds ds;
  crt_sem_arg arg;
  arg.buf = &ds;
  if (semctl(id, 0, IPC_STAT, arg) != 0) return -1;
  uid_t me = geteuid();
  if (ds.sem_perm.uid != me || ds.sem_perm.cuid != me || (ds.sem_perm.mode & 077) || ds.sem_nsems != CRT_SEM_VALUES)
    return -1;
  return id;
}
