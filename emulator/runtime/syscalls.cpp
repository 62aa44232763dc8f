// int 0x80 with the i386 kernel's numbers; a result from -4095 to -1 is an
// error number.
#include "syscalls.h"

namespace emrt {

// Success does not clear it, so it means something only after a call has answered -1.
int em_errno;

namespace {

enum : uint32_t {
  NR_exit = 1,
  NR_read = 3,
  NR_write = 4,
  NR_open = 5,
  NR_close = 6,
  NR_unlink = 10,
  NR_lseek = 19,
  NR_getpid = 20,
  NR_pause = 29,
  NR_kill = 37,
  NR_ioctl = 54,
  NR_sigaction = 67,
  NR_ftruncate = 93,
  NR_statfs = 99,
  NR_fsync = 118,
  NR_lstat64 = 196,
  NR_fstat64 = 197,
  NR_geteuid32 = 201,
};

// The number goes in EAX and the arguments in EBX, ECX and EDX; the result comes back in EAX. The
// memory clobber is needed because the kernel reads and writes through pointers that the compiler
// sees here as plain integers.
int32_t call(uint32_t nr, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  int32_t r;
  asm volatile("int $0x80" : "=a"(r) : "0"(nr), "b"(a), "c"(b), "d"(c) : "memory");
  // Compared unsigned, one test catches -4095 to -1 (0xfffff001 and up) and lets other negative
  // results through. A result of -2 sets em_errno to 2 and answers -1.
  if (uint32_t(r) >= uint32_t(-4095)) {
    em_errno = -r;
    return -1;
  }
  return r;
}

uint32_t arg(const void* p) { return uint32_t(uintptr_t(p)); }

// The i386 kernel's old sigaction record.
struct old_sigaction {
  // The kernel reads these four words by position, so their order must stay.
  uint32_t handler;
  uint32_t mask;
  uint32_t flags;
  uint32_t restorer;
};

}  // namespace

int open(const char* path, int flags, uint32_t mode) { return call(NR_open, arg(path), uint32_t(flags), mode); }
int32_t read(int fd, void* buf, uint32_t n) { return call(NR_read, uint32_t(fd), arg(buf), n); }
int32_t write(int fd, const void* buf, uint32_t n) { return call(NR_write, uint32_t(fd), arg(buf), n); }
int32_t lseek(int fd, int32_t offset, int whence) {
  return call(NR_lseek, uint32_t(fd), uint32_t(offset), uint32_t(whence));
}
int fsync(int fd) { return call(NR_fsync, uint32_t(fd)); }
int close(int fd) { return call(NR_close, uint32_t(fd)); }
int unlink(const char* path) { return call(NR_unlink, arg(path)); }
int ftruncate(int fd, uint32_t length) { return call(NR_ftruncate, uint32_t(fd), length); }
int fstat64(int fd, em_stat64* st) { return call(NR_fstat64, uint32_t(fd), arg(st)); }
int lstat64(const char* path, em_stat64* st) { return call(NR_lstat64, arg(path), arg(st)); }
int statfs(const char* path, em_statfs* st) { return call(NR_statfs, arg(path), arg(st)); }
int ioctl(int fd, uint32_t request, void* argument) { return call(NR_ioctl, uint32_t(fd), request, arg(argument)); }
int32_t getpid() { return call(NR_getpid); }
uint32_t geteuid() { return uint32_t(call(NR_geteuid32)); }
int kill(int32_t pid, int sig) { return call(NR_kill, uint32_t(pid), uint32_t(sig)); }
// Comes back only after a signal handler has returned, and then with -1 and EM_EINTR.
int pause() { return call(NR_pause); }
int32_t syscall3(uint32_t nr, uint32_t a, uint32_t b, uint32_t c) { return call(nr, a, b, c); }

int sigaction(int sig, SignalHandler handler) {
  // An empty mask and no flags: other signals stay deliverable during the handler, and interrupted
  // calls are not asked to restart. The 0 passed last below means the previous action is not
  // wanted.
  old_sigaction action{uint32_t(uintptr_t(handler)), 0, 0, 0};
  return call(NR_sigaction, uint32_t(sig), arg(&action), 0);
}

void exit(int status) {
  // The loop keeps the noreturn promise even if the call should come back.
  for (;;) call(NR_exit, uint32_t(status));
}

}  // namespace emrt
