#include "channel.h"

#include <hkproto/wire.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "config.h"
#include "real.h"
#include "upcall.h"

namespace libsys {

namespace {

using hkproto::Op;

struct ChannelState {
  std::mutex lock;
  int fd = -1;
  std::string path;
  uint32_t seq = 0;
  bool new_image = true;  // no channel yet in this program image
  int forked_from = 0;    // the parent, when this process was forked from a channel's owner
};

ChannelState& state() {
  static ChannelState* s = new ChannelState;  // outlives static destructors
  return *s;
}

void drop_channel(ChannelState& s) {
  if (s.fd >= 0) __real_close(s.fd);
  s.fd = -1;
}

// Signals stay blocked while a call runs; they reach the process only inside
// the wait (ppoll) and after the call, as on a host where they interrupt a sleep.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  const sigset_t* old() const { return &old_; }

 private:
  sigset_t old_;
};

bool send_call(ChannelState& s, Op op, Call& call) {
  call.req.op = uint32_t(op);
  call.req.seq = ++s.seq;
  return hkproto::send_message(s.fd, &call.req, sizeof call.req, call.payload, call.payload_len, call.fds, call.nfds);
}

// 1 answer received, 0 still waiting, -1 channel broken.
int receive(ChannelState& s, Call& call) {
  std::vector<char> buf(hkproto::kMaxMessage);
  std::vector<int> fds;
  size_t len = 0;
  auto got = hkproto::recv_message(s.fd, buf.data(), &len, fds, MSG_DONTWAIT);
  if (got == hkproto::RecvResult::Interrupted || got == hkproto::RecvResult::WouldBlock) return 0;
  hkproto::Reply reply{};
  bool ok = got == hkproto::RecvResult::Ok && len >= sizeof reply;
  if (ok) std::memcpy(&reply, buf.data(), sizeof reply);
  if (!ok || reply.seq != call.req.seq) {
    for (int fd : fds) __real_close(fd);
    return ok ? 0 : -1;  // an answer to an abandoned call is dropped
  }
  // The virtual machine this process became has exited: so does the process.
  if (reply.spare == hkproto::kReplyExit) _exit(int(reply.value & 0xff));
  // Its user space makes a system call that this process performs; the answer is still to come.
  if (reply.spare == hkproto::kReplyUpcall) {
    perform_upcall(s.fd, call.req.seq, std::string(buf.data() + sizeof reply, len - sizeof reply));
    for (int fd : fds) __real_close(fd);
    return 0;
  }
  call.reply = reply;
  call.reply_payload.assign(buf.data() + sizeof reply, len - sizeof reply);
  call.reply_fds = std::move(fds);
  return 1;
}

void send_interrupt(ChannelState& s, uint32_t seq) {
  hkproto::Request req{uint32_t(Op::Interrupt), 0, seq, 0, 0, 0};
  hkproto::send_message(s.fd, &req, sizeof req, nullptr, 0, nullptr, 0);
}

// The signals of mask's open set that run a handler. During a call they stay
// blocked: one that comes cancels the call, and its handler runs once the
// call has ended, as on a host where a signal ends a sleeping call before the
// handler runs (so the handler may make calls of its own). The others (stop,
// ignored, fatal) reach the process in the wait as before.
void handled_signals(const sigset_t* mask, sigset_t* out) {
  sigemptyset(out);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa;
    if (sigismember(mask, sig) == 1 || sigaction(sig, nullptr, &sa) != 0) continue;
    bool handler = (sa.sa_flags & SA_SIGINFO) || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN);
    if (handler) sigaddset(out, sig);
  }
}

// The descriptor that is readable while one of the handled signals is pending (it is not taken).
class PendingSignals {
 public:
  explicit PendingSignals(const sigset_t* mask) {
    handled_signals(mask, &handled_);
    wait_mask_ = *mask;
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&handled_, sig) == 1) sigaddset(&wait_mask_, sig);
    fd_ = signalfd(-1, &handled_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~PendingSignals() {
    if (fd_ >= 0) __real_close(fd_);
  }
  PendingSignals(const PendingSignals&) = delete;
  PendingSignals& operator=(const PendingSignals&) = delete;
  int fd() const { return fd_; }
  // The mask of the wait: without a descriptor the handlers run in it as before.
  const sigset_t* wait_mask(const sigset_t* mask) const { return fd_ >= 0 ? &wait_mask_ : mask; }

 private:
  sigset_t handled_, wait_mask_;
  int fd_ = -1;
};

// Waits for the answer to call. extra/timeout as transact_waiting; a signal,
// a ready extra descriptor or the time-out cancels the call once.
int wait_answer(ChannelState& s, Call& call, const sigset_t* mask, pollfd* extra, nfds_t nextra, int timeout_ms,
                int* extra_ready) {
  PendingSignals pending(mask);
  const sigset_t* wait_mask = pending.wait_mask(mask);
  std::vector<pollfd> fds(nextra + 2);
  bool cancelled = false;
  timespec deadline{};
  if (timeout_ms > 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += long(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  for (;;) {
    fds[0] = {s.fd, POLLIN, 0};
    size_t n = 1;
    size_t signal_slot = 0;  // fds index of the pending-signal descriptor, 0 none
    if (!cancelled) {
      for (nfds_t i = 0; i < nextra; ++i) fds[n++] = extra[i];
      if (pending.fd() >= 0) {
        signal_slot = n;
        fds[n++] = {pending.fd(), POLLIN, 0};
      }
    }
    timespec left{}, *tp = nullptr;
    if (!cancelled && timeout_ms >= 0) {
      if (timeout_ms > 0) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
        if (ns < 0) ns = 0;
        left.tv_sec = time_t(ns / 1000000000LL);
        left.tv_nsec = long(ns % 1000000000LL);
      }
      tp = &left;
    }
    int r = ppoll(fds.data(), n, tp, wait_mask);
    if (r < 0 && errno != EINTR) return -EIO;
    // A signal that comes with the answer waits for the call's end.
    bool signalled = r < 0 || (signal_slot && fds[signal_slot].revents && !fds[0].revents);
    if (signalled || (r == 0 && tp) || (r > 0 && fds[0].revents == 0)) {
      if (!cancelled) {
        if (extra_ready) *extra_ready = signalled ? -1 : r;
        for (nfds_t i = 0; i < nextra && r > 0; ++i) extra[i].revents = fds[i + 1].revents;
        send_interrupt(s, call.req.seq);
        cancelled = true;
      }
      continue;
    }
    if (r == 0) continue;
    int got = receive(s, call);
    if (got < 0) return -EIO;
    if (got > 0) {
      if (!cancelled && extra_ready) {
        *extra_ready = 0;
        for (nfds_t i = 0; i < nextra; ++i) {
          extra[i].revents = fds[i + 1].revents;
          if (extra[i].revents) ++*extra_ready;
        }
      }
      return 0;
    }
  }
}

// Connects this process's channel when it has none (or the socket moved).
int ensure_channel(ChannelState& s, const sigset_t* mask) {
  std::string path = socket_path();
  if (s.fd >= 0 && s.path == path) return 0;
  drop_channel(s);
  int fd = hkproto::channel_socket();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0) return -ENODEV;
  if (path.size() >= sizeof addr.sun_path) {
    __real_close(fd);
    return -ENODEV;
  }
  std::strcpy(addr.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    __real_close(fd);
    return -ENODEV;
  }
  s.fd = fd;
  s.path = path;
  Call hello;
  hello.req.a1 = (s.new_image ? uint32_t(hkproto::kHelloNewImage) : 0u) | (s.forked_from ? uint32_t(hkproto::kHelloForked) : 0u);
  hello.req.a2 = uint32_t(s.forked_from);
  if (!send_call(s, Op::Hello, hello) || wait_answer(s, hello, mask, nullptr, 0, -1, nullptr) != 0) {
    drop_channel(s);
    return -ENODEV;
  }
  s.new_image = false;
  s.forked_from = 0;
  return 0;
}

// The child must not speak on its parent's channel: it gets its own, at once,
// so that the host kernel copies what the parent had at the fork.
void after_fork_child() {
  ChannelState& s = state();
  new (&s.lock) std::mutex;
  bool had = s.fd >= 0;
  drop_channel(s);
  if (!had) return;
  s.forked_from = int(getppid());
  SignalsBlocked blocked;
  ensure_channel(s, blocked.old());
}

struct AtFork {
  AtFork() { pthread_atfork(nullptr, nullptr, after_fork_child); }
};
AtFork g_at_fork;

}  // namespace

int transact_waiting(Op op, Call& call, pollfd* extra, nfds_t nextra, int timeout_ms, int* extra_ready) {
  ChannelState& s = state();
  SignalsBlocked blocked;
  std::lock_guard<std::mutex> guard(s.lock);
  int r = ensure_channel(s, blocked.old());
  if (r < 0) return r;
  if (!send_call(s, op, call)) {
    drop_channel(s);
    return -EIO;
  }
  r = wait_answer(s, call, blocked.old(), extra, nextra, timeout_ms, extra_ready);
  if (r < 0) drop_channel(s);
  return r;
}

Call::~Call() {
  for (int fd : reply_fds) __real_close(fd);
}

int transact(Op op, Call& call) { return transact_waiting(op, call, nullptr, 0, -1, nullptr); }

unsigned long long socket_inode(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? (unsigned long long)st.st_ino : 0;
}

}  // namespace libsys
