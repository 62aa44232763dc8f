// This process's channel to the host kernel, and requests over it.
#pragma once

#include <hkproto/protocol.h>

#include <poll.h>
#include <signal.h>
#include <string>
#include <vector>

namespace libsys {

struct Call {
  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();  // closes the reply's descriptors that are left

  hkproto::Request req{};
  const int* fds = nullptr;
  size_t nfds = 0;
  const void* payload = nullptr;
  size_t payload_len = 0;
  // Answer.
  hkproto::Reply reply{};
  std::string reply_payload;
  std::vector<int> reply_fds;  // close-on-exec; a caller that keeps one takes it out
};

// Runs a call to its end; a caught signal meanwhile interrupts it in the host
// kernel. Answers 0, or -errno when the host kernel cannot be reached.
int transact(hkproto::Op op, Call& call);

// For poll: sends the call, then waits for its answer or for one of extra
// (plain descriptors) to be ready or for the time-out; the call is then
// cancelled and its answer still collected. *extra_ready gets ppoll's count
// for extra (-1 when a signal came).
int transact_waiting(hkproto::Op op, Call& call, pollfd* extra, nfds_t nextra, int timeout_ms, int* extra_ready);

// The inode that names an open file of a node to the host kernel.
unsigned long long socket_inode(int fd);

}  // namespace libsys
