/*
 * Patches a short instruction sequence in guest memory so that Kernel32's debug output arrives as
 * INT 41h. The bytes are read, compared with the two known forms and written back only when the
 * unpatched form is found. Each other outcome leaves guest memory as it was, and a refused page or
 * a mismatch is logged.
 */
#include "win32_debug.h"

#include "exceptions/recovery.h"
#include "memory/linear_access.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"

namespace {

constexpr uint32_t kSite = 0x9FF710BE, kLength = 12, kPrefix = 8;
constexpr uint8_t kEnabled[kLength] = {0x8B, 0x44, 0x24, 0x04, 0xCD, 0x41, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
constexpr uint8_t kShipped[kPrefix] = {0xB8, 0x2A, 0x00, 0x2A, 0x00, 0x2E, 0xFF, 0x1D};

// The site's bytes read, or written from bytes, as a supervisor access: every
// page the range touches is checked before any byte moves. False when a page
// is refused.
bool site(uint8_t bytes[kLength], bool write) {
  struct Access {
    uint8_t* bytes;
    bool write;
  } a{bytes, write};
  // The lambda captures nothing and gets its arguments through the Access block, since emProbe
  // passes on just one pointer. Level 0 makes the page checks those of a supervisor.
  return emProbe([](void* p) {
    Access* x = static_cast<Access*>(p);
    emLinearAccess(kSite, kLength, 0, x->write, x->bytes);
  }, &a);
}

// Low byte first: 78 56 34 12 gives 0x12345678.
uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

void wdbEnableWin32Debug() {
  if (!kTraceBuild) return;
  uint8_t bytes[kLength];
  if (!site(bytes, false)) {
    emLog("wnKernelDebugger: emLinToPhys failed: Not enabling win32 int41 debugging\n");
    return;
  }
  // The site is already patched, so a repeated call ends here silently.
  if (emrt::memcmp(bytes, kEnabled, kLength) == 0) return;
  // Just the first eight bytes must match; the last four may hold anything and are overwritten
  // with the rest.
  if (emrt::memcmp(bytes, kShipped, kPrefix) != 0) {
    emLog("wnKernelDebugger: kernel32 int41 dwordp mismatch\n");
    emLog("wnKernelDebugger: dwordp[0] = %x, dwordp[1] = %x\n", word(bytes), word(bytes + 4));
    emLog("wnKernelDebugger: Not enabling win32 int41 debugging\n");
    return;
  }
  emrt::memcpy(bytes, kEnabled, kLength);
  if (!site(bytes, true)) {
    emLog("wnKernelDebugger: emLinToPhys failed: Not enabling win32 int41 debugging\n");
    return;
  }
  emLog("wnKernelDebugger: enabled win32 int41 debug\n");
}
