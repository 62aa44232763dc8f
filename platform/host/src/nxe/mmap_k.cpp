// mmap_k and friends: the current process's simulated address space.
#include <hk/nxe.h>
#include <cpu/cpu.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/klock.h"
#include "core/task.h"

namespace {

// Anonymous memory is a file of its own, so that its pages are frames like any other.
int anonymous_file(unsigned long length) {
  int fd = memfd_create("vexal-anon", MFD_CLOEXEC);
  if (fd >= 0 && ftruncate(fd, off_t(length)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// The entries of a changed range go; the next access faults them in as the
// mapping now says. A running CPU forgets them too (the frames may go).
int changed(hk::Task& task, unsigned long address, unsigned long length, int err) {
  if (err) return err;
  hk::pages_drop(task.pages, uint32_t(address), uint32_t(length));
  if (task.vm_cpu) cpu::flush_tlb(task.vm_cpu);
  return 0;
}

}  // namespace

using namespace hk;

extern "C" {

long mmap_k(unsigned long address, unsigned long length, int prot, int flags, int fd,
            unsigned long offset, int* error) {
  Task* task = current_task();
  int err = 0;
  int own = -1;
  if (!task) {
    err = ESRCH;
  } else if (fd >= 0 && (own = task_fd(*task, fd)) < 0) {
    err = EBADF;
  } else {
    // Round the length up to whole pages, as mmap does.
    unsigned long pages = (length + kPage - 1) & ~(unsigned long)(kPage - 1);
    if (pages < length) {
      err = EINVAL;
    } else if (fd < 0 && (own = anonymous_file(pages)) < 0) {
      err = ENOMEM;
    } else {
      if (fd < 0) offset = 0;
      err = task->aspace.map(uint32_t(address), uint32_t(pages), prot, flags, own, uint32_t(offset));
      changed(*task, address, pages, err);
    }
  }
  if (error) *error = err;
  return err ? -1 : long(address);
}

int munmap_k(unsigned long address, unsigned long length) {
  Task* task = current_task();
  if (!task) return -ESRCH;
  unsigned long pages = (length + kPage - 1) & ~(unsigned long)(kPage - 1);
  return -changed(*task, address, pages, task->aspace.unmap(uint32_t(address), uint32_t(pages)));
}

int mprotect_k(unsigned long address, unsigned long length, int prot) {
  Task* task = current_task();
  if (!task) return -ESRCH;
  unsigned long pages = (length + kPage - 1) & ~(unsigned long)(kPage - 1);
  return -changed(*task, address, pages, task->aspace.protect(uint32_t(address), uint32_t(pages), prot));
}

int ftruncate_k(int fd, unsigned long length) {
  Task* task = current_task();
  if (!task) return -ESRCH;
  int own = task_fd(*task, fd);
  if (own < 0) return -EBADF;
  int r = ftruncate(own, off_t(length)) == 0 ? 0 : -errno;
  close(own);
  return r;
}

}  // extern "C"
