// The system calls programs make, routed: device nodes to the host kernel,
// everything else to the C library unchanged.
#include <hkproto/protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "channel.h"
#include "config.h"
#include "devfd.h"
#include "real.h"

namespace libsys {

namespace {

using hkproto::Op;

int fail(int err) {
  errno = err;
  return -1;
}

// Answers the call's result, or -1 with errno. As for any system call, only
// -4095..-1 are errors; a lower value is a (negative) result.
long result_of(int transport, const Call& call) {
  if (transport < 0) return fail(-transport);
  if (call.reply.result < 0 && call.reply.result >= -4095) return fail(-call.reply.result);
  return call.reply.result;
}

int device_open(const char* path, int flags) {
  // Opening the node file checks the caller's access to it, as for any file.
  int node = __real_open(path, (flags & O_ACCMODE) | O_CLOEXEC | O_NOCTTY);
  if (node < 0) return -1;
  Call call;
  call.req.a1 = uint32_t(flags);
  call.fds = &node;
  call.nfds = 1;
  int transport = transact(Op::Open, call);
  __real_close(node);
  long r = result_of(transport, call);
  if (r < 0) return -1;
  if (call.reply_fds.size() != 1) return fail(EIO);
  int fd = call.reply_fds[0];
  call.reply_fds.clear();
  if (!(flags & O_CLOEXEC)) fcntl(fd, F_SETFD, 0);
  if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, O_NONBLOCK);
  mark_device(fd);
  return fd;
}

long device_call(Op op, int fd, uint32_t a1, uint32_t a2) {
  Call call;
  call.req.a1 = a1;
  call.req.a2 = a2;
  call.fds = &fd;
  call.nfds = 1;
  return result_of(transact(op, call), call);
}

// A host-side driver's record for a terminal, copied to the caller's buffer:
// 0, or -errno; -ENOTTY when the host kernel has none (or cannot be asked).
int ppi_query(int fd, uint32_t request, unsigned long to) {
  Call call;
  call.req.a1 = request;
  call.fds = &fd;
  call.nfds = 1;
  int transport = transact(Op::PpiQuery, call);
  if (transport < 0) return -ENOTTY;
  if (call.reply.result < 0) return call.reply.result;
  if (call.reply_payload.size() != hkproto::kPpiRecordBytes) return -EIO;
  // A bad buffer answers EFAULT, as the kernel's copy would.
  iovec local{const_cast<char*>(call.reply_payload.data()), call.reply_payload.size()};
  iovec remote{reinterpret_cast<void*>(to), call.reply_payload.size()};
  return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == ssize_t(local.iov_len) ? 0 : -EFAULT;
}

// The host kernel learns who closes a file, and releases it when that was the last descriptor.
int device_close(int fd, int (*closer)(int, int), int arg) {
  device_call(Op::Close, fd, 0, 0);
  unsigned long long ino = socket_inode(fd);
  int r = closer(fd, arg);
  int saved = errno;
  forget_fd(fd);
  Call call;
  call.req.a1 = uint32_t(ino);
  call.req.a2 = uint32_t(ino >> 32);
  transact(Op::Closed, call);
  errno = saved;
  return r;
}

// A device mapping: reserve the range, let the device remap physical memory
// into it, then map those pieces of the host kernel's physical memory there.
void* device_mmap(void* addr, size_t length, int prot, int flags, int fd, unsigned long long offset) {
  if (length == 0 || offset > 0xffffffffull || length > 0xffffffffu) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  int reserve_flags = MAP_PRIVATE | MAP_ANONYMOUS | (flags & MAP_FIXED);
  void* base = __real_mmap64(addr, length, PROT_NONE, reserve_flags, -1, 0);
  if (base == MAP_FAILED) return MAP_FAILED;
  Call call;
  call.req.a1 = uint32_t(reinterpret_cast<uintptr_t>(base));
  call.req.a2 = uint32_t(length);
  call.req.a3 = uint32_t(prot & 0xff) | uint32_t(flags & ~MAP_FIXED) << 8;
  call.req.a4 = uint32_t(offset);
  call.fds = &fd;
  call.nfds = 1;
  long r = result_of(transact(Op::Mmap, call), call);
  int err = errno;
  bool ok = r >= 0 && call.reply_payload.size() % sizeof(hkproto::MapSegment) == 0;
  for (size_t i = 0; ok && i < call.reply_payload.size(); i += sizeof(hkproto::MapSegment)) {
    hkproto::MapSegment seg;
    std::memcpy(&seg, call.reply_payload.data() + i, sizeof seg);
    void* at = static_cast<char*>(base) + seg.offset;
    ok = seg.offset < length && seg.length <= length - seg.offset && seg.file < call.reply_fds.size() &&
         __real_mmap64(at, seg.length, prot, (flags & (MAP_SHARED | MAP_PRIVATE)) | MAP_FIXED,
                       call.reply_fds[seg.file], off64_t(seg.file_offset)) != MAP_FAILED;
    if (!ok) err = errno;
  }
  if (!ok) {
    __real_munmap(base, length);
    errno = r < 0 ? err : (err ? err : EIO);
    return MAP_FAILED;
  }
  return base;
}

bool in_declared_range(uint64_t start, size_t length) {
  return start + length > hkproto::kDeclaredBase && start < hkproto::kDeclaredTop;
}

// Tells the host kernel of a change of the declared range (its answer does
// not change the native call's).
void declare(Op op, uint64_t start, size_t length, int prot, unsigned long long offset, int fd) {
  int saved = errno;
  Call call;
  call.req.a1 = uint32_t(start);
  call.req.a2 = uint32_t(length);
  call.req.a3 = uint32_t(prot);
  call.req.a4 = uint32_t(offset);
  call.fds = fd >= 0 ? &fd : nullptr;
  call.nfds = fd >= 0 ? 1 : 0;
  transact(op, call);
  errno = saved;
}

// A private mapping wholly in the declared range is remade as a shared one
// of a memory file holding its bytes (the file's from offset, else zeros), so
// that the process's own writes to it after mapping (the emulator's
// parameters) and the virtual machine's are the same pages. MAP_FAILED when
// the memory file cannot be made (the private mapping is taken back).
void* share_private(void* at, size_t length, int prot, int flags, int fd, unsigned long long offset) {
  int saved = errno;
  int copy = memfd_create("vexal-private", MFD_CLOEXEC);
  bool ok = copy >= 0 && ftruncate(copy, off_t(length)) == 0;
  if (ok && !(flags & MAP_ANONYMOUS)) {
    char buf[16384];
    for (size_t done = 0; ok && done < length;) {
      ssize_t got = pread(fd, buf, std::min(sizeof buf, length - done), off_t(offset + done));
      if (got <= 0) break;  // past the file's end the copy holds zeros
      ok = pwrite(copy, buf, size_t(got), off_t(done)) == got;
      done += size_t(got);
    }
  }
  if (ok) ok = __real_mmap64(at, length, prot, MAP_SHARED | MAP_FIXED, copy, 0) == at;
  if (ok) declare(Op::MapDeclare, reinterpret_cast<uintptr_t>(at), length, prot, 0, copy);
  if (copy >= 0) close(copy);
  if (!ok) {
    __real_munmap(at, length);
    errno = ENOMEM;
    return MAP_FAILED;
  }
  errno = saved;
  return at;
}

// A mapping of the C library's at `at`: a mapping wholly in the declared
// range becomes part of the process's simulated address space too (a shared
// file mapping as it is, a private one through a memory file); any other
// mapping placed over that range takes its place there.
void* declare_map(void* at, size_t length, int prot, int flags, int fd, unsigned long long offset) {
  uint64_t start = reinterpret_cast<uintptr_t>(at);
  if (at == MAP_FAILED || !in_declared_range(start, length)) return at;
  bool inside = start >= hkproto::kDeclaredBase && start + length <= hkproto::kDeclaredTop;
  bool file = !(flags & MAP_ANONYMOUS) && offset <= 0xffffffffull;
  if (inside && file && (flags & MAP_TYPE) == MAP_SHARED) declare(Op::MapDeclare, start, length, prot, offset, fd);
  else if (inside && (flags & MAP_TYPE) == MAP_PRIVATE) return share_private(at, length, prot, flags, fd, offset);
  else if (flags & MAP_FIXED) declare(Op::UnmapDeclare, start, length, 0, 0, -1);
  return at;
}

bool has_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// poll over a mix: device descriptors ask the host kernel, the rest the C library.
int mixed_poll(pollfd* fds, nfds_t nfds, int timeout) {
  std::vector<int> dev_fds;
  std::vector<uint16_t> events;
  std::vector<nfds_t> dev_index, plain_index;
  std::vector<pollfd> plain;
  for (nfds_t i = 0; i < nfds; ++i) {
    fds[i].revents = 0;
    if (fds[i].fd >= 0 && is_device_fd(fds[i].fd)) {
      dev_fds.push_back(fds[i].fd);
      events.push_back(uint16_t(fds[i].events));
      dev_index.push_back(i);
    } else {
      plain.push_back(fds[i]);
      plain_index.push_back(i);
    }
  }
  if (dev_fds.empty()) return __real_poll(fds, nfds, timeout);
  if (dev_fds.size() > hkproto::kMaxPollFds) return fail(EINVAL);
  Call call;
  call.req.a1 = timeout != 0;
  call.fds = dev_fds.data();
  call.nfds = dev_fds.size();
  call.payload = events.data();
  call.payload_len = events.size() * sizeof(uint16_t);
  int plain_ready = 0;
  int transport = transact_waiting(Op::Poll, call, plain.data(), plain.size(), timeout, &plain_ready);
  if (result_of(transport, call) < 0) return -1;
  int ready = 0;
  if (call.reply_payload.size() == dev_fds.size() * sizeof(uint16_t)) {
    std::vector<uint16_t> revents(dev_fds.size());
    std::memcpy(revents.data(), call.reply_payload.data(), call.reply_payload.size());
    for (size_t i = 0; i < dev_fds.size(); ++i) {
      fds[dev_index[i]].revents = short(revents[i]);
      if (revents[i]) ++ready;
    }
  }
  for (size_t i = 0; i < plain.size() && plain_ready > 0; ++i) {
    fds[plain_index[i]].revents = plain[i].revents;
    if (plain[i].revents) ++ready;
  }
  if (ready == 0 && plain_ready < 0) return fail(EINTR);
  return ready;
}

}  // namespace

}  // namespace libsys

using namespace libsys;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = has_mode(flags) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  return is_device_path(path) ? device_open(path, flags) : __real_open(path, flags, mode);
}

int __wrap_open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = has_mode(flags) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  return is_device_path(path) ? device_open(path, flags) : __real_open64(path, flags, mode);
}

int __wrap___open_2(const char* path, int flags) {
  return is_device_path(path) ? device_open(path, flags) : __real___open_2(path, flags);
}

int __wrap___open64_2(const char* path, int flags) {
  return is_device_path(path) ? device_open(path, flags) : __real___open64_2(path, flags);
}

int __wrap_close(int fd) {
  if (!is_device_fd(fd)) {
    forget_fd(fd);
    return __real_close(fd);
  }
  return device_close(fd, [](int f, int) { return __real_close(f); }, 0);
}

ssize_t __wrap_read(int fd, void* buf, size_t count) {
  if (!is_device_fd(fd)) return __real_read(fd, buf, count);
  return device_call(Op::Read, fd, uint32_t(reinterpret_cast<uintptr_t>(buf)), uint32_t(count));
}

ssize_t __wrap_write(int fd, const void* buf, size_t count) {
  if (!is_device_fd(fd)) return __real_write(fd, buf, count);
  return device_call(Op::Write, fd, uint32_t(reinterpret_cast<uintptr_t>(buf)), uint32_t(count));
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  unsigned long arg = va_arg(ap, unsigned long);
  va_end(ap);
  if (!is_device_fd(fd)) {
    if ((request == hkproto::kGetPpiFunc || request == hkproto::kGetKbPpiFunc) && isatty(fd)) {
      int r = ppi_query(fd, uint32_t(request), arg);
      if (r != -ENOTTY) return r < 0 ? fail(-r) : r;
    }
    return __real_ioctl(fd, request, arg);
  }
  // The generic requests the kernel answers itself, on the descriptor.
  if (request == FIOCLEX || request == FIONCLEX || request == FIONBIO) return __real_ioctl(fd, request, arg);
  return int(device_call(Op::Ioctl, fd, uint32_t(request), uint32_t(arg)));
}

void* __wrap_mmap(void* addr, size_t length, int prot, int flags, int fd, long offset) {
  if ((flags & MAP_ANONYMOUS) || !is_device_fd(fd))
    return declare_map(__real_mmap(addr, length, prot, flags, fd, offset), length, prot, flags, fd,
                       (unsigned long long)(unsigned long)offset);
  return device_mmap(addr, length, prot, flags, fd, (unsigned long long)(unsigned long)offset);  // as mmap reads it
}

void* __wrap_mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  if ((flags & MAP_ANONYMOUS) || !is_device_fd(fd))
    return declare_map(__real_mmap64(addr, length, prot, flags, fd, offset), length, prot, flags, fd,
                       (unsigned long long)offset);
  if (offset < 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return device_mmap(addr, length, prot, flags, fd, (unsigned long long)offset);
}

int __wrap_munmap(void* addr, size_t length) {
  int r = __real_munmap(addr, length);
  uint64_t start = reinterpret_cast<uintptr_t>(addr);
  if (r == 0 && in_declared_range(start, length)) declare(Op::UnmapDeclare, start, length, 0, 0, -1);
  return r;
}

int __wrap_poll(struct pollfd* fds, nfds_t nfds, int timeout) { return mixed_poll(fds, nfds, timeout); }

int __wrap_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout) {
  bool any_device = false;
  for (int fd = 0; fd < nfds && !any_device; ++fd) {
    bool asked = (readfds && FD_ISSET(fd, readfds)) || (writefds && FD_ISSET(fd, writefds)) ||
                 (exceptfds && FD_ISSET(fd, exceptfds));
    any_device = asked && is_device_fd(fd);
  }
  if (!any_device) return __real_select(nfds, readfds, writefds, exceptfds, timeout);
  std::vector<pollfd> pfds;
  for (int fd = 0; fd < nfds; ++fd) {
    short ev = 0;
    if (readfds && FD_ISSET(fd, readfds)) ev |= POLLIN;
    if (writefds && FD_ISSET(fd, writefds)) ev |= POLLOUT;
    if (exceptfds && FD_ISSET(fd, exceptfds)) ev |= POLLPRI;
    if (ev) pfds.push_back({fd, ev, 0});
  }
  int ms = timeout ? int(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000) : -1;
  int r = mixed_poll(pfds.data(), pfds.size(), ms);
  if (r < 0) return -1;
  if (readfds) FD_ZERO(readfds);
  if (writefds) FD_ZERO(writefds);
  if (exceptfds) FD_ZERO(exceptfds);
  int count = 0;
  for (const pollfd& p : pfds) {
    if (readfds && (p.revents & (POLLIN | POLLHUP | POLLERR)) && (p.events & POLLIN)) FD_SET(p.fd, readfds), ++count;
    if (writefds && (p.revents & (POLLOUT | POLLERR)) && (p.events & POLLOUT)) FD_SET(p.fd, writefds), ++count;
    if (exceptfds && (p.revents & POLLPRI)) FD_SET(p.fd, exceptfds), ++count;
  }
  if (timeout && count == 0) timeout->tv_sec = timeout->tv_usec = 0;
  return count;
}

int __wrap_dup(int fd) {
  bool device = is_device_fd(fd);
  int r = __real_dup(fd);
  if (r >= 0) {
    forget_fd(r);
    if (device) mark_device(r);
  }
  return r;
}

int __wrap_dup2(int fd, int fd2) {
  bool device = is_device_fd(fd);
  int r;
  if (fd != fd2 && is_device_fd(fd2)) r = device_close(fd2, [](int f, int src) { return __real_dup2(src, f); }, fd);
  else r = __real_dup2(fd, fd2);
  if (r >= 0) {
    forget_fd(r);
    if (device) mark_device(r);
  }
  return r;
}

}  // extern "C"
