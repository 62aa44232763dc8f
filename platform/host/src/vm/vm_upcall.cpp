#include "vm_upcall.h"

#include <hkproto/protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hk {

namespace {

using hkproto::kMaxUpcallData;

constexpr uint32_t kMaxPath = 1024;  // with its NUL
constexpr int kNoArg = -1;

enum class Rule : uint8_t {
  None,
  Fcntl,          // the commands with a value (F_DUPFD..F_SETFL) and the lock commands with their record
  DefaultAction,  // sigaction: only SIG_DFL and SIG_IGN, the guest's handlers cannot run natively
  SigsetSize,     // rt_sigaction: the kernel's 8-byte set, and the default-action rule
  Request,        // ioctl on a descriptor that is no device: the requests of kRequests
};

// Which arguments are guest memory, and how much of it.
struct CallForm {
  uint32_t nr;
  uint8_t paths;          // bit i: argument i is a path
  int8_t in_arg;          // argument pointing at input bytes
  uint16_t in_size;
  int8_t out_arg;         // argument pointing at the output buffer
  uint16_t out_size;      // its size, or its cap when out_count_arg names the argument with the size
  int8_t out_count_arg;
  bool nullable;          // a null in/out pointer stays null
  Rule rule;
};

// i386 numbers; stat and statfs records are the i386 kernel's (64 bytes, 96 for stat64).
constexpr CallForm kCalls[] = {
    {5, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},      // open
    {6, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},        // close
    {8, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},      // creat
    {9, 0x3, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},      // link
    {10, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // unlink
    {12, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // chdir
    {13, 0, kNoArg, 0, 0, 4, kNoArg, true, Rule::None},             // time
    {15, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // chmod
    {16, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // lchown (16-bit ids)
    {24, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // getuid
    {30, 0x1, 1, 8, kNoArg, 0, kNoArg, true, Rule::None},           // utime
    {33, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // access
    {36, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // sync
    {38, 0x3, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // rename
    {39, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // mkdir
    {40, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // rmdir
    {41, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // dup
    {42, 0, kNoArg, 0, 0, 8, kNoArg, false, Rule::None},            // pipe
    {43, 0, kNoArg, 0, 0, 16, kNoArg, true, Rule::None},            // times
    {47, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // getgid
    {49, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // geteuid
    {50, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // getegid
    {54, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::Request},    // ioctl (no device)
    {55, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::Fcntl},      // fcntl
    {60, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // umask
    {63, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // dup2
    {64, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // getppid
    {67, 0, 1, 16, 2, 16, kNoArg, true, Rule::DefaultAction},       // sigaction
    {83, 0x3, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // symlink
    {92, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},     // truncate
    {93, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},       // ftruncate
    {99, 0x1, kNoArg, 0, 1, 64, kNoArg, false, Rule::None},         // statfs
    {100, 0, kNoArg, 0, 1, 64, kNoArg, false, Rule::None},          // fstatfs
    {106, 0x1, kNoArg, 0, 1, 64, kNoArg, false, Rule::None},        // stat
    {107, 0x1, kNoArg, 0, 1, 64, kNoArg, false, Rule::None},        // lstat
    {108, 0, kNoArg, 0, 1, 64, kNoArg, false, Rule::None},          // fstat
    {141, 0, kNoArg, 0, 1, kMaxUpcallData, 2, false, Rule::None},   // getdents
    {174, 0, 1, 20, 2, 20, kNoArg, true, Rule::SigsetSize},         // rt_sigaction
    {182, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},    // chown (16-bit ids)
    {195, 0x1, kNoArg, 0, 1, 96, kNoArg, false, Rule::None},        // stat64
    {196, 0x1, kNoArg, 0, 1, 96, kNoArg, false, Rule::None},        // lstat64
    {197, 0, kNoArg, 0, 1, 96, kNoArg, false, Rule::None},          // fstat64
    {198, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},    // lchown32
    {199, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},      // getuid32
    {200, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},      // getgid32
    {201, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},      // geteuid32
    {202, 0, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},      // getegid32
    {212, 0x1, kNoArg, 0, kNoArg, 0, kNoArg, false, Rule::None},    // chown32
};

const CallForm* form_of(uint32_t nr) {
  for (const CallForm& s : kCalls)
    if (s.nr == nr) return &s;
  return nullptr;
}

constexpr uint32_t kSigDfl = 0, kSigIgn = 1, kFcntlLastValueCmd = 4;
constexpr uint32_t kFcntlGetLk = 5, kFcntlSetLkW = 7;
constexpr uint16_t kLockRecord = 16;  // the i386 struct flock: type, whence, start, length, pid

// The ioctl requests a descriptor that is no device takes, with the bytes
// its argument points at (i386 layouts): read into the call, written back.
struct RequestForm {
  uint32_t request;
  uint16_t in_size, out_size;
};
constexpr RequestForm kRequests[] = {
    {0x5401, 0, 36},   // TCGETS
    {0x5402, 36, 0},   // TCSETS
    {0x5403, 36, 0},   // TCSETSW
    {0x5404, 36, 0},   // TCSETSF
    {0x540F, 0, 4},    // TIOCGPGRP
    {0x5413, 0, 8},    // TIOCGWINSZ
    {0x5414, 8, 0},    // TIOCSWINSZ
    {0x541B, 0, 4},    // FIONREAD
    {0x5421, 4, 0},    // FIONBIO
    {0x5450, 0, 0},    // FIONCLEX
    {0x5451, 0, 0},    // FIOCLEX
    {0x5308, 16, 16},  // the CD request of the system-call bridge: a four-word block both ways
};

// The guest memory of the calls whose command decides it: fcntl's lock
// record and ioctl's argument. 0 or -errno.
long specialise(CallForm* form, const uint32_t* args) {
  if (form->rule == Rule::Fcntl) {
    const uint32_t cmd = args[1];
    if (cmd <= kFcntlLastValueCmd) return 0;
    if (cmd > kFcntlSetLkW) return -EINVAL;
    form->in_arg = 2;
    form->in_size = kLockRecord;
    if (cmd == kFcntlGetLk) {
      form->out_arg = 2;
      form->out_size = kLockRecord;
    }
    return 0;
  }
  if (form->rule == Rule::Request) {
    for (const RequestForm& r : kRequests) {
      if (r.request != args[1]) continue;
      if (r.in_size) form->in_arg = 2, form->in_size = r.in_size;
      if (r.out_size) form->out_arg = 2, form->out_size = r.out_size;
      return 0;
    }
    return -ENOTTY;
  }
  return 0;
}

// The argument rules a call must pass before the native half is asked; 0 or -errno.
long check_rule(Rule rule, const uint32_t* args, const std::string& in) {
  auto handler_ok = [&] {
    uint32_t handler = 0;
    if (in.size() >= 4) std::memcpy(&handler, in.data(), 4);
    return in.empty() || handler == kSigDfl || handler == kSigIgn;
  };
  switch (rule) {
    case Rule::DefaultAction:
      return handler_ok() ? 0 : -EINVAL;
    case Rule::SigsetSize:
      return args[3] == 8 && handler_ok() ? 0 : -EINVAL;
    case Rule::Fcntl:
    case Rule::Request:
    case Rule::None:
      break;
  }
  return 0;
}

// A NUL-terminated path from guest memory, at most kMaxPath bytes with its NUL.
long read_path(Task& task, uint32_t address, std::string* path) {
  if (!address) return -EFAULT;
  char chunk[64];
  path->clear();
  while (path->size() < kMaxPath) {
    uint32_t at = uint32_t(address + path->size());
    size_t want = std::min<size_t>(sizeof chunk, kPage - (at & (kPage - 1)));
    if (task.umem->read(task, chunk, at, want) != want) return -EFAULT;
    if (const void* nul = std::memchr(chunk, 0, want)) {
      path->append(chunk, size_t(static_cast<const char*>(nul) - chunk));
      return path->size() < kMaxPath ? 0 : -ENAMETOOLONG;
    }
    path->append(chunk, want);
  }
  return -ENAMETOOLONG;
}

}  // namespace

bool vm_upcall_known(uint32_t nr) { return form_of(nr) != nullptr; }

long vm_upcall(Task& task, const nxe_regs& r) {
  const CallForm* known = form_of(r.eax);
  if (!known) return -ENOSYS;
  if (!task.upcall) return -ENOSYS;
  CallForm specialised = *known;
  const CallForm* form = &specialised;
  {
    const uint32_t given[6] = {r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp};
    if (long err = specialise(&specialised, given)) return err;
  }
  hkproto::Upcall up{r.eax, {r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp}, 0, 0, 0};
  std::string data;
  for (int i = 0; i < 6; ++i) {
    if (!(form->paths >> i & 1)) continue;
    std::string path;
    if (long err = read_path(task, up.args[i], &path)) return err;
    up.in_args |= 1u << i;
    up.args[i] = uint32_t(data.size());
    data += path;
    data.push_back('\0');
  }
  std::string in;
  if (form->in_arg != kNoArg && up.args[form->in_arg]) {
    in.resize(form->in_size);
    if (task.umem->read(task, in.data(), up.args[form->in_arg], in.size()) != in.size()) return -EFAULT;
    up.in_args |= 1u << form->in_arg;
    up.args[form->in_arg] = uint32_t(data.size());
    data += in;
  } else if (form->in_arg != kNoArg && !form->nullable) {
    return -EFAULT;
  }
  if (long err = check_rule(form->rule, up.args, in)) return err;
  uint32_t out_at = 0;
  if (form->out_arg != kNoArg) {
    const uint32_t regs[6] = {r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp};
    out_at = regs[form->out_arg];
    if (out_at) {
      up.out_arg = uint32_t(form->out_arg + 1);
      up.out_size = form->out_size;
      if (form->out_count_arg != kNoArg && regs[form->out_count_arg] < up.out_size)
        up.out_size = regs[form->out_count_arg];
      if (form->out_count_arg != kNoArg) up.args[form->out_count_arg] = up.out_size;
    } else if (!form->nullable) {
      return -EFAULT;
    }
  }
  std::string request(reinterpret_cast<const char*>(&up), sizeof up);
  request += data;
  std::string out;
  int32_t result = 0;
  if (!task.upcall->call(request, &out, &result)) return -EINTR;
  if (result >= 0 && up.out_arg) {
    // getdents fills as many bytes as it answers; the others their whole record.
    size_t n = form->out_count_arg != kNoArg ? size_t(result) : size_t(up.out_size);
    if (n > out.size()) return -EIO;
    if (task.umem->write(task, out_at, out.data(), n) != n) return -EFAULT;
  }
  return result;
}

}  // namespace hk
