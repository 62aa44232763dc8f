/*
 * Tells device descriptors from plain ones by their socket peer and remembers the answer per
 * descriptor number. A cached answer stays until forget_fd or mark_device changes it, so a closed
 * or replaced number must be forgotten.
 */
#include "devfd.h"

#include <hkproto/protocol.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace libsys {

namespace {

enum : unsigned char { kUnknown = 0, kPlain = 1, kDevice = 2 };
constexpr int kCached = 4096;
// Static storage starts at zero, which is kUnknown.
std::atomic<unsigned char> g_kind[kCached];

// An open file of a node is a socket whose peer is named by the host kernel.
bool classify(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  size_t prefix = sizeof hkproto::kFilePeerPrefix - 1;
  size_t name_len = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
  // The peer name must be abstract (a leading zero byte), then carry the prefix and at least one
  // more byte.
  return name_len > prefix + 1 && peer.sun_path[0] == '\0' &&
         std::memcmp(peer.sun_path + 1, hkproto::kFilePeerPrefix, prefix) == 0;
}

}  // namespace

bool is_device_fd(int fd) {
  if (fd < 0) return false;
  // Numbers from 4096 up have no cache entry and are classified on each call.
  if (fd >= kCached) return classify(fd);
  unsigned char kind = g_kind[fd].load(std::memory_order_relaxed);
  if (kind == kUnknown) {
    kind = classify(fd) ? kDevice : kPlain;
    g_kind[fd].store(kind, std::memory_order_relaxed);
  }
  return kind == kDevice;
}

void mark_device(int fd) {
  if (fd >= 0 && fd < kCached) g_kind[fd].store(kDevice, std::memory_order_relaxed);
}

void forget_fd(int fd) {
  if (fd >= 0 && fd < kCached) g_kind[fd].store(kUnknown, std::memory_order_relaxed);
}

}  // namespace libsys
