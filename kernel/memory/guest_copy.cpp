// The guarded copies: the host answers a fault on user memory with the
// bytes left, and a page of the guest's range gets one walk of the guest's
// tables before the copy gives up.
#include <hk/kernel.h>

#include "guest_copy.h"
#include "guest_pagewalk.h"

namespace {

constexpr u32 kPageMask = ~u32(0xfff);
constexpr u32 kWriteAccess = 0x2;

// copy(done) copies the bytes from done on and answers those left.
template <typename Copy>
unsigned long guarded(u32 user, unsigned long n, bool write, Copy copy) {
  unsigned long done = 0;
  u32 walked = ~u32(0);  // the page the guest's tables were asked for last
  while (done < n) {
    unsigned long left = copy(done);
    if (!left) return 0;
    done = n - left;
    u32 at = user + u32(done);
    if ((at & kPageMask) == walked || _V_vpg_kfault(at, write ? kWriteAccess : 0) != 0) return left;
    walked = at & kPageMask;
  }
  return 0;
}

}  // namespace

unsigned long _V_guest_copy_in(void* to, u32 from, unsigned long n) {
  return guarded(from, n, false, [&](unsigned long done) {
    return copy_from_user(static_cast<char*>(to) + done, reinterpret_cast<const void*>(uintptr_t(from + done)),
                          n - done);
  });
}

unsigned long _V_guest_copy_out(u32 to, const void* from, unsigned long n) {
  return guarded(to, n, true, [&](unsigned long done) {
    return copy_to_user(reinterpret_cast<void*>(uintptr_t(to + done)), static_cast<const char*>(from) + done,
                        n - done);
  });
}

u32 _V_vcopy(u32 source, u32 destination, u32 unit, u32 count, int direction) {
  u32 size = (unit == 2 || unit == 4) ? unit : 1;
  for (u32 i = 0; i < count; ++i) {
    u32 from = source + i * size, to = destination + i * size;
    unsigned long left = direction == VCOPY_OUT
                             ? _V_guest_copy_out(to, reinterpret_cast<const void*>(uintptr_t(from)), size)
                             : _V_guest_copy_in(reinterpret_cast<void*>(uintptr_t(to)), from, size);
    if (left) return i;
  }
  return count;
}
