// Sending and receiving one message with descriptors attached.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "protocol.h"

namespace hkproto {

// Sends header + payload with fds attached; false on failure.
// A channel socket whose messages carry the sender's credentials from the
// first one on, whenever the host kernel accepts it.
inline int channel_socket() {
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  int on = 1;
  if (s >= 0) setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  return s;
}

inline bool send_message(int sock, const void* head, size_t head_len, const void* payload, size_t payload_len,
                         const int* fds, size_t nfds) {
  iovec iov[2] = {{const_cast<void*>(head), head_len}, {const_cast<void*>(payload), payload_len}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = payload_len ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPollFds)];
  if (nfds > kMaxPollFds) return false;
  if (nfds) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * nfds);
  }
  for (;;) {
    ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n >= 0) return size_t(n) == head_len + payload_len;
    if (errno != EINTR) return false;
  }
}

enum class RecvResult { Ok, Closed, Malformed, Interrupted, WouldBlock };

// Receives one message into buf (kMaxMessage bytes). Every descriptor that
// came with it is in fds, also when the message is malformed. With creds,
// the sender's credentials (the socket must have SO_PASSCRED) go there; pid 0
// when none came.
inline RecvResult recv_message(int sock, void* buf, size_t* len, std::vector<int>& fds, int flags = 0,
                               ucred* creds = nullptr) {
  iovec iov{buf, kMaxMessage};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPollFds) + CMSG_SPACE(sizeof(ucred))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  fds.clear();
  if (creds) *creds = ucred{0, 0, 0};
  ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | flags);
  if (n < 0) {
    if (errno == EINTR) return RecvResult::Interrupted;
    return errno == EAGAIN || errno == EWOULDBLOCK ? RecvResult::WouldBlock : RecvResult::Closed;
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && creds &&
        c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
      std::memcpy(creds, CMSG_DATA(c), sizeof *creds);
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  if (n == 0) return RecvResult::Closed;
  *len = size_t(n);
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return RecvResult::Malformed;
  return RecvResult::Ok;
}

}  // namespace hkproto
