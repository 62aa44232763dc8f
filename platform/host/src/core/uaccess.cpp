// copy_from_user and friends: the current task's memory, or EFAULT.
#include <hk/uaccess.h>

#include <sys/uio.h>

#include <cerrno>

#include "klock.h"
#include "task.h"

namespace hk {

namespace {

// process_vm_readv/writev stop at the first unmapped page; chunks keep each call bounded.
template <typename Fn>
size_t transfer(uint32_t remote, char* local, size_t n, Fn fn) {
  // Copies at most 1 MB per call, so 2.5 MB takes calls of 1, 1 and 0.5 MB. An error or a short
  // count ends the loop, and the result is the bytes copied until then.
  size_t done = 0;
  while (done < n) {
    size_t chunk = n - done < (1u << 20) ? n - done : (1u << 20);
    iovec l{local + done, chunk};
    iovec r{reinterpret_cast<void*>(uintptr_t(remote) + done), chunk};
    ssize_t got = fn(&l, &r);
    if (got <= 0) break;
    done += size_t(got);
    if (size_t(got) < chunk) break;
  }
  return done;
}

size_t native_read(Task& task, void* to, uint32_t from, size_t n) {
  return transfer(from, static_cast<char*>(to), n, [&](iovec* l, iovec* r) {
    return process_vm_readv(task.pub.pid, l, 1, r, 1, 0);
  });
}

size_t native_write(Task& task, uint32_t to, const void* from, size_t n) {
  return transfer(to, const_cast<char*>(static_cast<const char*>(from)), n, [&](iovec* l, iovec* r) {
    return process_vm_writev(task.pub.pid, l, 1, r, 1, 0);
  });
}

}  // namespace

const UserMemoryOps kNativeUserMemory = {1ull << 32, native_read, native_write};

// The sum is made in 64 bits so that it does not wrap at 4 GB: address 0xfffff000 with n 0x1000
// ends exactly at the native top and passes, one byte more fails.
bool user_range(const Task& task, uint32_t address, size_t n) {
  return uint64_t(address) + n <= task.umem->top;
}

}  // namespace hk

using namespace hk;

extern "C" {

// Answers the bytes not copied: 40 when 60 of 100 could be read, 0 on full success. With no
// current task, or a range past the top, nothing is copied and the answer is n.
unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
  Task* task = current_task();
  uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(from));
  if (!task || !user_range(*task, address, n)) return n;
  return n - task->umem->read(*task, to, address, n);
}

unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
  Task* task = current_task();
  uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(to));
  if (!task || !user_range(*task, address, n)) return n;
  return n - task->umem->write(*task, address, from, n);
}

// Checks the range alone, so a later copy can still fall short on an unmapped page. The first
// argument is ignored.
int verify_area(int, const void* address, unsigned long size) {
  Task* task = current_task();
  return task && user_range(*task, uint32_t(reinterpret_cast<uintptr_t>(address)), size) ? 0 : -EFAULT;
}

}  // extern "C"
