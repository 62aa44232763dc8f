#include "unix_call.h"

#include <em_interface.h>

#include "descriptors/host_form.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "host/host_layer.h"
#include "memory/segment_access.h"
#include "memory/stack.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "swap_file/swap_file.h"

namespace {

using emrt::em_errno;

// What an argument is, for the checks before the call.
enum Arg : uint8_t {
  V,    // a value
  F,    // a descriptor: the emulator's own are refused
  P,    // a path (its whole limit below the memory image)
  B,    // a buffer whose length is the next argument
  R,    // a record of the entry's size
  A,    // ioctl's argument: an address below the memory image when it is not 0
  L,    // fcntl's argument: the lock record for the lock commands
};

constexpr uint32_t kPathLimit = 1024;    // the host's, with the NUL
constexpr uint32_t kLockRecord = 16;     // the i386 struct flock
constexpr uint32_t kFcntlGetLk = 5, kFcntlSetLkW = 7, kFcntlLastCommand = 11;
constexpr uint32_t kTcgets = 0x5401, kTermiosBytes = 36;

// nr 0: the refusing stub; isatty and the device control are their own.
struct BridgeCall {
  uint32_t nr;
  Arg args[3];
  uint16_t record;  // size of an R argument
};

constexpr uint32_t kIsatty = 0xffff0001, kDeviceControl = 0xffff0002;

// i386 numbers; stat, statfs and their kin fill the i386 kernel's records.
constexpr BridgeCall kCalls[EM_UNIX_CALLS] = {
    /* 0 */ {0, {V, V, V}, 0},
    /* 1 open */ {5, {P, V, V}, 0},
    /* 2 close */ {6, {F, V, V}, 0},
    /* 3 read */ {3, {F, B, V}, 0},
    /* 4 write */ {4, {F, B, V}, 0},
    /* 5 ioctl */ {54, {F, V, A}, 0},
    /* 6 lseek */ {19, {F, V, V}, 0},
    /* 7 creat */ {8, {P, V, V}, 0},
    /* 8 unlink */ {10, {P, V, V}, 0},
    /* 9 access */ {33, {P, V, V}, 0},
    /* 10 chmod */ {15, {P, V, V}, 0},
    /* 11 chown */ {212, {P, V, V}, 0},
    /* 12 fcntl */ {55, {F, V, L}, 0},
    /* 13 fstat */ {108, {F, R, V}, 64},
    /* 14 lstat */ {107, {P, R, V}, 64},
    /* 15 stat */ {106, {P, R, V}, 64},
    /* 16 isatty */ {kIsatty, {F, V, V}, 0},
    /* 17 link */ {9, {P, P, V}, 0},
    /* 18 symlink */ {83, {P, P, V}, 0},
    /* 19 pipe */ {42, {R, V, V}, 8},
    /* 20 chdir */ {12, {P, V, V}, 0},
    /* 21 mkdir */ {39, {P, V, V}, 0},
    /* 22 rmdir */ {40, {P, V, V}, 0},
    /* 23 getdents */ {141, {F, B, V}, 0},
    /* 24 statfs */ {99, {P, R, V}, 64},
    /* 25 fstatfs */ {100, {F, R, V}, 64},
    /* 26 */ {0, {V, V, V}, 0},
    /* 27 */ {0, {V, V, V}, 0},
    /* 28 getpid */ {20, {V, V, V}, 0},
    /* 29 getppid */ {64, {V, V, V}, 0},
    /* 30 getuid */ {199, {V, V, V}, 0},
    /* 31 kill */ {37, {V, V, V}, 0},
    /* 32 sync */ {36, {V, V, V}, 0},
    /* 33 time */ {13, {R, V, V}, 4},
    /* 34 times */ {43, {R, V, V}, 16},
    /* 35 umask */ {60, {V, V, V}, 0},
    /* 36 utime */ {30, {P, R, V}, 8},
    /* 37 */ {kDeviceControl, {F, V, V}, 0},
};

bool in_guest(uint32_t address, uint64_t length) { return uint64_t(address) + length <= EM_GUEST_TOP; }

// A guest pointer as this process reaches it (0 stays null).
uint32_t pointer(uint32_t address) { return address ? uint32_t(uintptr_t(guestLinear(address))) : 0; }

bool emulators_own(uint32_t fd) {
  const int32_t n = int32_t(fd);
  return n >= 0 && (n == int32_t(emParams.vxlsysfd) || n == emLogFd() || n == emSwapFd);
}

// The checks of the entry's arguments, and the pointers translated: 0, or the errno refusing the call.
int checked(const BridgeCall& call, const uint32_t* given, uint32_t* out) {
  for (int i = 0; i < 3; ++i) {
    const uint32_t v = given[i];
    out[i] = v;
    switch (call.args[i]) {
      case V:
        break;
      case F:
        if (emulators_own(v)) return emrt::EM_EBADF;
        break;
      case P:
        if (!in_guest(v, kPathLimit)) return emrt::EM_EFAULT;
        out[i] = pointer(v);
        break;
      case B:
        if (!in_guest(v, given[i + 1])) return emrt::EM_EFAULT;
        out[i] = pointer(v);
        break;
      case R:
        if (!in_guest(v, call.record)) return emrt::EM_EFAULT;
        out[i] = pointer(v);
        break;
      case A:
        if (v && !in_guest(v, 1)) return emrt::EM_EFAULT;
        out[i] = pointer(v);
        break;
      case L:
        if (given[1] > kFcntlLastCommand) return emrt::EM_EINVAL;
        if (given[1] >= kFcntlGetLk && given[1] <= kFcntlSetLkW) {
          if (!in_guest(v, kLockRecord)) return emrt::EM_EFAULT;
          out[i] = pointer(v);
        }
        break;
    }
  }
  return 0;
}

int32_t isatty(uint32_t fd) {
  const int saved = em_errno;
  uint8_t termios[kTermiosBytes];
  const bool tty = emrt::syscall3(54, fd, kTcgets, uint32_t(uintptr_t(termios))) == 0;
  em_errno = saved;
  return tty ? 1 : 0;
}

// ioctl 0x5308 with the block {a2, -1, a4, a3 ? a5 : 0}; with a3 0 a changed
// fourth word turns a result of 0 into -1.
int32_t device_control(const uint32_t* a) {
  uint32_t block[4] = {a[1], 0xffffffffu, a[3], a[2] ? a[4] : 0};
  const int32_t r = emCdRequest(int(a[0]), block);
  if (a[2] == 0 && r == 0 && block[3] != a[4]) return -1;
  return r;
}

int32_t run(uint32_t number, const uint32_t* args) {
  const BridgeCall& call = kCalls[number];
  if (call.nr == 0) return -1;
  uint32_t a[3];
  if (const int refused = checked(call, args, a)) {
    em_errno = refused;
    return -1;
  }
  if (call.nr == kIsatty) return isatty(a[0]);
  if (call.nr == kDeviceControl) return device_control(args);
  return emrt::syscall3(call.nr, a[0], a[1], a[2]);
}

}  // namespace

int wnUnixCall(DecodedInstruction*) {
  const uint32_t sp = emFixedFrame().kernel.esp & 0xffff;
  unixcall_req req;
  unixcall_req* block = &req;
  if (!emProbeCall("wnUnixCall", [=] { emSegmentAccess(emSegs[EM_SS], sp, sizeof *block, false, EM_STACK_FAULT, block); }))
    return 0;
  const uint32_t number = req.callno;
  req.callno = 0;
  if (number < uint32_t(EM_UNIX_CALLS)) {
    req.result = uint32_t(run(number, req.args));
    req.callno = uint32_t(em_errno);
  } else {
    req.result = 0xffffffffu;
  }
  emProbeCall("wnUnixCall", [=] { emSegmentAccess(emSegs[EM_SS], sp, 8, true, EM_STACK_FAULT, block); });
  return 0;
}
