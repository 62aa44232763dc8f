/*
 * Runs requests in a forked child: the Actor methods write one fixed-size Request to a socket
 * pair, and the child's serve loop performs it and writes one Answer back. The child keeps a
 * single current descriptor, which opens and kAdopt replace, kClose resets, and calls, ioctls and
 * test mappings use. Answers carry no tag, so a started call has to be collected with wait()
 * before the next request, or later answers are matched to the wrong request. make_machine chains
 * these requests and stops at the first failure.
 */
#include "actor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_harness.h"

namespace kt {

namespace {

enum Op : uint32_t { kOpenSession, kOpenGeneric, kOpenPath, kCall, kRawIoctl, kMmap, kClose, kMarkVm, kAdopt, kMapImage };

constexpr uintptr_t kImageView = 0xB1000000;  // where a session's processes map the memory image

constexpr unsigned kMarkVmRequest = 13;  // the host test module's request
constexpr unsigned long kClockAttach = 0x4d01;

}  // namespace

// Crosses the socket as raw bytes, so the path is stored inline instead of as a std::string.
// Addresses in call or argument are used by the child, so they must point to memory that existed
// before the fork.
struct Actor::Request {
  Op op;
  sysCallT call;
  unsigned long request, argument;
  char path[128];
};

namespace {

// Reads errno, so it has to run before any other call that could change it.
Answer answer(int ret) {
  Answer a;
  a.ret = ret;
  a.err = ret < 0 ? errno : 0;
  return a;
}

// Runs in the child. A successful open replaces *fd without closing the old descriptor, which
// stays usable by number; a failed one leaves *fd as it was.
Answer perform(const Actor::Request& r, int* fd) {
  switch (r.op) {
    case kOpenSession: {
      int got = openSysCall();
      if (got < 0) {
        // openSysCall answers a negative error number, which is moved to errno because answer()
        // looks there.
        errno = -got;
        return answer(-1);
      }
      *fd = got;
      return answer(get_session_slot());
    }
    case kOpenGeneric: {
      int got = openGenericSysCall();
      if (got >= 0) *fd = got;
      return answer(got < 0 ? -1 : 0);
    }
    case kOpenPath: {
      int got = open(r.path, O_RDWR);
      if (got >= 0) *fd = got;
      return answer(got < 0 ? -1 : 0);
    }
    case kCall: {
      // The request is const and the ioctl gets a writable block, so it works on a copy; anything
      // written into the block is dropped.
      sysCallT block = r.call;
      return answer(ioctl(*fd, 0, &block));
    }
    case kRawIoctl:
      return answer(ioctl(*fd, r.request, r.argument));
    case kMmap: {
      void* at = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, *fd, off_t(r.argument));
      if (at == MAP_FAILED) return answer(-1);
      munmap(at, 4096);
      return answer(0);
    }
    case kClose: {
      int ret = close(*fd);
      *fd = -1;
      return answer(ret);
    }
    case kMarkVm: {
      // A descriptor of its own keeps the actor's current one in place.
      int node = open((std::string(kDevRoot) + "/hktest").c_str(), O_RDWR);
      if (node < 0) return answer(-1);
      Answer a = answer(ioctl(node, kMarkVmRequest, 0));
      close(node);
      return a;
    }
    case kAdopt:
      *fd = int(r.argument);
      return answer(0);
    case kMapImage: {
      int image = open(r.path, O_RDWR);
      struct stat st {};
      if (image < 0 || fstat(image, &st) != 0) return answer(-1);
      // MAP_FIXED replaces whatever was mapped at the view. The image's descriptor stays open and
      // its number is the answer, while *fd does not change.
      void* at = mmap(reinterpret_cast<void*>(kImageView), size_t(st.st_size), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_FIXED, image, 0);
      return answer(at == MAP_FAILED ? -1 : image);
    }
  }
  errno = EINVAL;
  return answer(-1);
}

void on_signal(int) {}

[[noreturn]] void serve(int sock, unsigned uid) {
  // A caught signal interrupts a sleeping request, as kill does to a real process.
  struct sigaction sa {};
  // No SA_RESTART is set, so a sleeping system call returns EINTR; ignoring the signal would not
  // wake it.
  sa.sa_handler = on_signal;
  sigaction(SIGUSR1, &sa, nullptr);
  // Fatal signals of a virtual machine's guest are the host kernel's to send.
  signal(SIGSEGV, SIG_DFL);
  signal(SIGILL, SIG_DFL);
  signal(SIGFPE, SIG_DFL);
  // Groups and group id go first, because once the user id is dropped the process may no longer
  // change them.
  if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
    _exit(3);
  int fd = -1;
  Actor::Request r;
  // SOCK_SEQPACKET keeps message boundaries, so one read takes one whole request. A closed peer
  // gives 0 and ends the loop.
  while (read(sock, &r, sizeof r) == ssize_t(sizeof r)) {
    Answer a = perform(r, &fd);
    if (write(sock, &a, sizeof a) != ssize_t(sizeof a)) break;
  }
  _exit(0);
}

}  // namespace

Actor::Actor(unsigned uid) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
  // Empties the stdio buffers before the fork copies them, so the child cannot print pending text
  // a second time.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(sv[0]);
    serve(sv[1], uid);
  }
  close(sv[1]);
  sock_ = sv[0];
}

// The actor may still sleep in a request a failed test left behind.
Actor::~Actor() {
  if (sock_ >= 0) close(sock_);
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Reaps the child, whose descriptors are closed by the time this returns.
  waitpid(pid_, nullptr, 0);
}

// Without waiting, the returned Answer is only a placeholder: its err is 0, so value() would read
// 0 as if the call had succeeded.
Answer Actor::send(const Request& r, bool wait_answer) {
  if (write(sock_, &r, sizeof r) != ssize_t(sizeof r)) return Answer{-1, EPIPE};
  return wait_answer ? wait() : Answer{};
}

Answer Actor::wait(int timeout_ms) {
  Answer a{-1, EPIPE};
  // A request that never comes back fails the test instead of hanging it.
  pollfd p{sock_, POLLIN, 0};
  // After a timeout the late answer still arrives on the socket, and the next read takes it.
  if (poll(&p, 1, timeout_ms) != 1) return Answer{-1, ETIMEDOUT};
  if (read(sock_, &a, sizeof a) != ssize_t(sizeof a)) return Answer{-1, EPIPE};
  return a;
}

Answer Actor::open_session() { return send(Request{kOpenSession, {}, 0, 0, {}}); }
Answer Actor::open_generic() { return send(Request{kOpenGeneric, {}, 0, 0, {}}); }

Answer Actor::open_path(const std::string& path) {
  Request r{kOpenPath, {}, 0, 0, {}};
  // The request's path starts zeroed and at most 127 characters are copied, so it stays
  // terminated.
  std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
  return send(r);
}

Answer Actor::call(uint32_t command, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  return send(Request{kCall, {command, a1, a2, a3, a4}, 0, 0, {}});
}

Answer Actor::raw_ioctl(unsigned long request, unsigned long argument) {
  return send(Request{kRawIoctl, {}, request, argument, {}});
}

Answer Actor::mmap_at(unsigned long offset) { return send(Request{kMmap, {}, 0, offset, {}}); }
Answer Actor::close_node() { return send(Request{kClose, {}, 0, 0, {}}); }
Answer Actor::mark_vm() { return send(Request{kMarkVm, {}, 0, 0, {}}); }

void Actor::start_call(uint32_t command, uint32_t a1, uint32_t a2, uint32_t a3) {
  send(Request{kCall, {command, a1, a2, a3, 0}, 0, 0, {}}, false);
}

void Actor::start_ioctl(unsigned long request, unsigned long argument) {
  send(Request{kRawIoctl, {}, request, argument, {}}, false);
}

std::string Actor::make_machine(int node, uint32_t slot, const std::string& image, uint32_t bytes,
                                const uint32_t* clock_request) {
  if (call(PREPVMPROC).value() != 0) return "PREPVMPROC";
  if (call(MAKEVMPROC, slot).value() != 0) return "MAKEVMPROC";
  Answer mapped = map_image(image);
  if (mapped.ret < 0) return "the image's mapping: " + std::to_string(mapped.err);
  if (call(VXL_MMAP, uint32_t(mapped.ret), 0xf, bytes, 0).value() != 0) return "VXL_MMAP";
  // The clock's node becomes the current descriptor for the attach, which is why the session node
  // has to be adopted again afterwards. The number in node is valid in the child only if it was
  // open before the fork.
  if (open_path(std::string(kDevRoot) + "/vclk").ret != 0) return "vclk";
  if (raw_ioctl(kClockAttach, reinterpret_cast<unsigned long>(clock_request)).value() != 1) return "the clock's attach";
  if (adopt(node).ret != 0) return "the session node again";
  return "";
}

Answer Actor::adopt(int fd) { return send(Request{kAdopt, {}, 0, static_cast<unsigned long>(fd), {}}); }

Answer Actor::map_image(const std::string& path) {
  Request r{kMapImage, {}, 0, 0, {}};
  std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
  return send(r);
}

}  // namespace kt
