// The test form of a session's keyboard node (module "vkbdscript"): the
// keyboard reader writes scan codes and asks for the code page on the
// keyboard minor as it would on the real node; the test chooses on the
// control minor how the writes are answered and reads back every byte taken.
#include <cstring>

#include <hk/kernel.h>

#include "vkbd_script_abi.h"

using namespace vkbdscript;

namespace {

// What the keyboard node's requests answer when they succeed.
constexpr int kDone = 1;

int g_major = -1;
unsigned g_mode = kTake;
uint32_t g_allowance = 0;
uint16_t g_page = 437;
Log g_log;

unsigned minor_of(file* f) { return MINOR(f->f_inode->i_rdev); }

void take(const uint8_t* bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, ++g_log.count)
    if (g_log.count < kLogMax) g_log.bytes[g_log.count] = bytes[i];
}

long refuse(int err) {
  ++g_log.failed;
  return -err;
}

long s_write(file* f, const char* buf, size_t count, loff_t*) {
  if (minor_of(f) != kKeyboardMinor) return -EINVAL;
  ++g_log.writes;
  uint8_t copy[512];
  uint32_t n = count < sizeof copy ? uint32_t(count) : uint32_t(sizeof copy);
  if (copy_from_user(copy, buf, n)) return refuse(EFAULT);
  switch (g_mode) {
    case kZero: ++g_log.failed; return 0;
    case kBadf: return refuse(EBADF);
    case kEintrOnce: g_mode = kTake; return refuse(EINTR);
    case kPartial:
      if (n > kPartialBytes) n = kPartialBytes;
      break;
    case kRefuse: {
      uint32_t taken = n < g_allowance ? n : g_allowance;
      take(copy, taken);
      g_allowance -= taken;
      if (taken < n) return refuse(EIO);
      return long(n);
    }
    default: break;
  }
  take(copy, n);
  return long(n);
}

int code_page(unsigned long arg) {
  ++g_log.page_requests;
  CodePageRequest req;
  if (copy_from_user(&req, reinterpret_cast<const void*>(arg), sizeof req)) return -EFAULT;
  g_log.page_task = req.task_id;
  if (g_mode == kNoSession) return -ESRCH;
  req.codepage = g_page;
  return copy_to_user(reinterpret_cast<void*>(arg), &req, sizeof req) ? -EFAULT : kDone;
}

int control(unsigned request, unsigned long arg) {
  switch (request) {
    case kLog: return copy_to_user(reinterpret_cast<void*>(arg), &g_log, sizeof g_log) ? -EFAULT : 0;
    case kMode: g_mode = unsigned(arg); return 0;
    case kAllow: g_allowance = uint32_t(arg); return 0;
    case kSetPage: g_page = uint16_t(arg); return 0;
    case kClear: std::memset(&g_log, 0, sizeof g_log); return 0;
    default: return -EINVAL;
  }
}

int s_ioctl(inode*, file* f, unsigned int request, unsigned long arg) {
  if (minor_of(f) == kControlMinor) return control(request, arg);
  if (minor_of(f) == kGenericMinor) return -EINVAL;
  if (g_mode == kBadf) return -EBADF;
  switch (request) {
    case kKbdAttach: ++g_log.attaches; return kDone;
    case kGetCodePage: return code_page(arg);
    default: return -EINVAL;
  }
}

int s_open(inode* node, file*) { return MINOR(node->i_rdev) <= kGenericMinor ? 0 : -ENODEV; }
int s_release(inode*, file*) { return 0; }

const file_operations g_fops = {nullptr, nullptr, s_write, nullptr, s_ioctl, nullptr, s_open, s_release};

}  // namespace

int init_module(void) {
  g_major = register_chrdev(0, "vkbdscript", &g_fops);
  return g_major < 0 ? -EIO : 0;
}

void cleanup_module(void) { unregister_chrdev(unsigned(g_major), "vkbdscript"); }
