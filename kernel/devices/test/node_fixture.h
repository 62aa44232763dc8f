// Fixture for the display and keyboard nodes: a session with its devices,
// the guest's low memory at the memory-image view, and requests in static
// memory as a user process would pass them.
#pragma once

#include <sys/mman.h>

#include "test/device_fixture.h"
#include "devices/node_requests.h"
#include "memory/guest_map.h"

class NodeTest : public DeviceTest {
 protected:
  static void SetUpTestSuite() {
    // The first megabyte of guest memory as the image view shows it, mapped once.
    static bool mapped = false;
    void* at = reinterpret_cast<void*>(uintptr_t(VXL_IMAGE_VIEW));
    if (!mapped)
      mapped = mmap(at, 0x100000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == at;
    if (!mapped) GTEST_SKIP() << "the image view's address is taken";
  }
  template <typename T>
  static T& guest(u32 address) {
    return *reinterpret_cast<T*>(uintptr_t(VXL_IMAGE_VIEW + address));
  }
  static unsigned long arg(const void* p) { return reinterpret_cast<unsigned long>(p); }
  // A caller from outside the session: another user, bound to no session.
  void become_outsider() {
    _V_bind_session(nullptr);
    fake::set_process(200, 2000);
  }
};
