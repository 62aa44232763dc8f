/*
 * Performs one system call that the host kernel sent as a fixed record followed by input bytes,
 * and answers with the same seq. Arguments flagged in in_args arrive as offsets and become
 * pointers into those bytes; the one chosen by out_arg points at a local buffer that travels back
 * with the answer. A malformed request is still answered, with -EINVAL, and no call is made.
 */
#include "upcall.h"

#include <hkproto/protocol.h>
#include <hkproto/wire.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "devfd.h"

namespace libsys {

namespace {

enum : uint32_t { kClose = 6, kDup2 = 63 };

// -errno, or the call's result.
long run(const hkproto::Upcall& up, const long* a, int channel_fd) {
  // The channel is this process's link to the host kernel, not the guest's descriptor.
  if ((up.nr == kClose && a[0] == channel_fd) || (up.nr == kDup2 && a[1] == channel_fd)) return -EBADF;
  long r = syscall(long(up.nr), a[0], a[1], a[2], a[3], a[4], a[5]);
  if (r < 0) return -errno;
  if (up.nr == kClose) forget_fd(int(a[0]));
  if (up.nr == kDup2) forget_fd(int(a[1]));
  return r;
}

}  // namespace

void perform_upcall(int channel_fd, uint32_t seq, const std::string& request) {
  hkproto::Upcall up{};
  long result = -EINVAL;
  std::vector<char> out;
  if (request.size() >= sizeof up) {
    std::memcpy(&up, request.data(), sizeof up);
    const char* data = request.data() + sizeof up;
    size_t data_len = request.size() - sizeof up;
    long a[6];
    // out_arg counts from 1, and 0 means no output: 3 redirects a[2].
    bool ok = up.out_size <= hkproto::kMaxUpcallData && up.out_arg <= 6;
    for (int i = 0; i < 6 && ok; ++i) {
      a[i] = long(up.args[i]);
      if (up.in_args >> i & 1) {
        // An offset equal to data_len is refused too, so data_len - at below is at least 1.
        ok = up.args[i] < data_len;
        a[i] = long(reinterpret_cast<uintptr_t>(data + up.args[i]));
      }
    }
    if (ok && up.out_arg) {
      out.assign(up.out_size, 0);
      // A record read and written back (fcntl's F_GETLK) starts as the input.
      const int both = int(up.out_arg) - 1;
      if (up.in_args >> both & 1) {
        const size_t at = up.args[both];
        std::memcpy(out.data(), data + at, std::min<size_t>(out.size(), data_len - at));
      }
      a[both] = long(reinterpret_cast<uintptr_t>(out.data()));
    }
    if (ok) result = run(up, a, channel_fd);
  }
  // A failed call sends no output bytes, only its -errno.
  if (result < 0) out.clear();
  hkproto::Request done{uint32_t(hkproto::Op::UpcallDone), seq, uint32_t(result), 0, 0, 0};
  hkproto::send_message(channel_fd, &done, sizeof done, out.data(), out.size(), nullptr, 0);
}

}  // namespace libsys
