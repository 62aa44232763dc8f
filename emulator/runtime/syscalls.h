// The image's system calls: int 0x80 of the i386 kernel, made directly (the
// image has no C library). Each answers -1 with em_errno on failure. The host
// serves them from the emulator's code selector only; the native half of the
// virtual machine process performs those that need the process's identity.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace emrt {

// The last failure's error number (a plain global: the image runs with FS and GS zeroed).
extern int em_errno;

// i386 error numbers and flags (prefixed: native test programs see the C library's macros).
enum : int {
  EM_EPERM = 1,
  EM_ENOENT = 2,
  EM_EINTR = 4,
  EM_EBADF = 9,
  EM_ENOMEM = 12,
  EM_EFAULT = 14,
  EM_ENOTTY = 25,
  EM_EINVAL = 22,
  EM_ENOSYS = 38,
};
enum : int {
  EM_O_RDONLY = 0,
  EM_O_WRONLY = 01,
  EM_O_RDWR = 02,
  EM_O_CREAT = 0100,
  EM_O_EXCL = 0200,
  EM_O_TRUNC = 01000,
  EM_O_APPEND = 02000,
  EM_O_NOFOLLOW = 0400000,
  EM_O_CLOEXEC = 02000000,
};
enum : int { EM_SEEK_SET = 0, EM_SEEK_CUR = 1, EM_SEEK_END = 2 };
enum : int { EM_SIGKILL = 9, EM_SIGTERM = 15 };
constexpr uint32_t EM_S_IFMT = 0170000, EM_S_IFREG = 0100000;

// The i386 kernel's stat64 record.
struct em_stat64 {
  uint64_t st_dev;
  uint32_t pad0;
  uint32_t st_ino32;
  uint32_t st_mode;
  uint32_t st_nlink;
  uint32_t st_uid;
  uint32_t st_gid;
  uint64_t st_rdev;
  uint32_t pad1;
  int64_t st_size;
  uint32_t st_blksize;
  uint64_t st_blocks;
  uint32_t access_time, access_nsec;  // (the C library's names are macros)
  uint32_t modify_time, modify_nsec;
  uint32_t change_time, change_nsec;
  uint64_t st_ino;
} __attribute__((packed));
static_assert(sizeof(em_stat64) == 96, "i386 stat64");

// The i386 kernel's statfs record.
struct em_statfs {
  uint32_t f_type, f_bsize, f_blocks, f_bfree, f_bavail, f_files, f_ffree;
  uint32_t f_fsid[2];
  uint32_t f_namelen, f_frsize, f_flags;
  uint32_t f_spare[4];
};
static_assert(sizeof(em_statfs) == 64, "i386 statfs");

using SignalHandler = void (*)(int);
inline const SignalHandler EM_SIG_DFL = nullptr;

int open(const char* path, int flags, uint32_t mode);
int32_t read(int fd, void* buf, uint32_t n);
int32_t write(int fd, const void* buf, uint32_t n);
int32_t lseek(int fd, int32_t offset, int whence);
int fsync(int fd);
int close(int fd);
int unlink(const char* path);
int ftruncate(int fd, uint32_t length);
int fstat64(int fd, em_stat64* st);
int lstat64(const char* path, em_stat64* st);
int statfs(const char* path, em_statfs* st);
int ioctl(int fd, uint32_t request, void* argument);
int32_t getpid();
uint32_t geteuid();
int kill(int32_t pid, int sig);
int pause();
// The action for a signal: EM_SIG_DFL or a handler of the image.
int sigaction(int sig, SignalHandler handler);
// Any call by its i386 number with up to three arguments (the host system-call bridge).
int32_t syscall3(uint32_t nr, uint32_t a, uint32_t b, uint32_t c);
[[noreturn]] void exit(int status);

}  // namespace emrt
