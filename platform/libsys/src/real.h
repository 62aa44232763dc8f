// The C library's own functions behind the wrapped names (ld --wrap).
#pragma once

#include <poll.h>
#include <sys/select.h>
#include <sys/types.h>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real___open_2(const char* path, int flags);
int __real___open64_2(const char* path, int flags);
int __real_close(int fd);
ssize_t __real_read(int fd, void* buf, size_t count);
ssize_t __real_write(int fd, const void* buf, size_t count);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_poll(struct pollfd* fds, nfds_t nfds, int timeout);
int __real_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout);
int __real_dup(int fd);
int __real_dup2(int fd, int fd2);
// The 32-bit-offset mmap: its offset is a long whatever _FILE_OFFSET_BITS says.
void* __real_mmap(void* addr, size_t length, int prot, int flags, int fd, long offset);
void* __real_mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset);
int __real_munmap(void* addr, size_t length);
}
