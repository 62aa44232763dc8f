#include "vm_syscall.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <vector>

#include "vm_upcall.h"
#include "core/klock.h"
#include "core/wait.h"
#include "devices/files.h"

namespace hk {

namespace {

// i386 system call numbers.
enum : uint32_t { kExit = 1, kRead = 3, kWrite = 4, kLseek = 19, kGetpid = 20, kPause = 29, kKill = 37, kIoctl = 54, kFsync = 118 };
constexpr uint32_t kMaxTransfer = 1u << 16;

// An open file of the process for the length of one call.
struct OwnFd {
  int fd;
  OwnFd(Task& task, uint32_t n) : fd(task_fd(task, int(n))) {}
  ~OwnFd() {
    if (fd >= 0) close(fd);
  }
};

long sys_write(Task& task, int fd, uint32_t buf, uint32_t n) {
  std::vector<char> data(n < kMaxTransfer ? n : kMaxTransfer);
  if (task.umem->read(task, data.data(), buf, data.size()) != data.size()) return -EFAULT;
  ssize_t done = write(fd, data.data(), data.size());
  return done < 0 ? -errno : long(done);
}

long sys_read(Task& task, int fd, uint32_t buf, uint32_t n) {
  std::vector<char> data(n < kMaxTransfer ? n : kMaxTransfer);
  ssize_t done = read(fd, data.data(), data.size());
  if (done < 0) return -errno;
  if (task.umem->write(task, buf, data.data(), size_t(done)) != size_t(done)) return -EFAULT;
  return long(done);
}

long sys_ioctl(int fd, uint32_t request, uint32_t argument) {
  auto f = file_of_fd(fd);
  return f ? file_ioctl(*f, request, argument) : -ENOTTY;
}

bool is_device(Task& task, uint32_t n) {
  OwnFd own(task, n);
  return own.fd >= 0 && file_of_fd(own.fd) != nullptr;
}

long on_file(Task& task, const nxe_regs& r) {
  OwnFd own(task, r.ebx);
  if (own.fd < 0) return -EBADF;
  switch (r.eax) {
    case kRead:
      return sys_read(task, own.fd, r.ecx, r.edx);
    case kWrite:
      return sys_write(task, own.fd, r.ecx, r.edx);
    case kLseek: {
      off_t at = lseek(own.fd, off_t(int32_t(r.ecx)), int(r.edx));
      return at < 0 ? -errno : long(at);
    }
    case kIoctl:
      return sys_ioctl(own.fd, r.ecx, r.edx);
    case kFsync:
      return fsync(own.fd) == 0 ? 0 : -errno;
    default:
      return -ENOSYS;
  }
}

// Sleeps until a signal reaches the native half of the process.
long sys_pause() {
  Entry* entry = current_entry();
  Signals* signals = entry ? entry->signals() : nullptr;
  if (signals) signals->pending = false;
  Waiter waiter;
  waiter.interruptible = true;
  sleep_waiter(waiter);
  if (signals) signals->pending = false;
  return -EINTR;
}

// As Linux allows it: the superuser, or a real or effective id equal to the
// target's real or saved one. Process groups are not served.
long sys_kill(Task& task, int32_t pid, int32_t sig) {
  if (sig < 0 || sig > 64) return -EINVAL;
  if (pid <= 0) return -EPERM;
  unsigned ruid = 0, euid = 0, target_uid = 0, target_suid = 0;
  if (!task_ids(task.pub.pid, "Uid", 0, &ruid) || !task_ids(task.pub.pid, "Uid", 1, &euid)) return -ESRCH;
  if (!task_ids(pid, "Uid", 0, &target_uid) || !task_ids(pid, "Uid", 2, &target_suid)) return -ESRCH;
  bool allowed = euid == 0 || ruid == target_uid || ruid == target_suid || euid == target_uid || euid == target_suid;
  if (!allowed) return -EPERM;
  return kill(pid, sig) == 0 ? 0 : -errno;
}

}  // namespace

bool vm_syscall_allowed(const Task& task, const nxe_regs& regs) {
  constexpr uint32_t kFlagVm = 0x20000;
  constexpr uint32_t kGuestRings = 2;  // rings 2 and 3 are the guest's
  if (regs.eflags & kFlagVm) return false;
  if (!task.syscall_cs) return (regs.cs & 3) < kGuestRings;
  return uint16_t(regs.cs) == task.syscall_cs;
}

void vm_syscall(Task& task, nxe_regs& regs) {
  long result;
  switch (regs.eax) {
    case kExit:
      // The native half ends with this status once the call it stays in returns.
      task.vm_exit = int(regs.ebx & 0xff);
      task.vm_resume = false;
      return;
    case kGetpid:
      result = task.pub.pid;
      break;
    case kPause:
      result = sys_pause();
      break;
    case kKill:
      result = sys_kill(task, int32_t(regs.ebx), int32_t(regs.ecx));
      break;
    case kIoctl:
      // Devices are served here; other descriptors are the native half's.
      result = is_device(task, regs.ebx) ? on_file(task, regs) : vm_upcall(task, regs);
      break;
    case kRead:
    case kWrite:
    case kLseek:
    case kFsync:
      result = on_file(task, regs);
      break;
    default:
      result = vm_upcall_known(regs.eax) ? vm_upcall(task, regs) : -ENOSYS;
      break;
  }
  regs.eax = uint32_t(result);
}

}  // namespace hk

extern "C" int nxe_set_syscall_cs(unsigned int selector) {
  hk::Task* task = hk::current_task();
  if (!task) return -ESRCH;
  if (selector > 0xffff || !(selector & ~3u)) return -EINVAL;
  task->syscall_cs = uint16_t(selector);
  return 0;
}
