// The test form of a session's display node (module "vdspscript"): the test
// scripts the screen records on the control minor; the display program reads
// them and waits on the display minor as it would on the real node, and every
// read and request is recorded in order.
#include <cstring>

#include <hk/kernel.h>

#include "vdsp_script_abi.h"

using namespace vdspscript;

namespace {

constexpr u32 kFlagsOffset = 0, kCodePageOffset = 24, kCrtcOffset = 34, kCrtcCount = 18;
constexpr unsigned kWaitDirty = 0x4d05, kReleaseWait = 0x4d06;

int g_major = -1;
// The current screen record. Its dirty bits gather over several posts until a read takes them.
uint8_t g_live[kRecordSize];
// Kept apart from g_live: a post sets it, each read adds it to the flags it hands out, and the
// next wait or release clears it.
bool g_vm_waits = false;
unsigned g_mode = kNormal;
bool g_resumed = false;
Log g_log;
wait_queue_head g_readers, g_held;

uint32_t live_flags() {
  uint32_t flags;
  std::memcpy(&flags, g_live + kFlagsOffset, 4);
  return flags;
}
void set_live_flags(uint32_t flags) { std::memcpy(g_live + kFlagsOffset, &flags, 4); }

void note(uint32_t event, uint32_t flags) {
  if (g_log.count < kLogMax) g_log.entries[g_log.count++] = Entry{event, flags};
}

unsigned minor_of(file* f) { return MINOR(f->f_inode->i_rdev); }

long s_read(file* f, char* buf, size_t count, loff_t*) {
  if (minor_of(f) != kDisplayMinor) return -EINVAL;
  if (g_mode == kGone) return -ENXIO;
  uint8_t copy[kRecordSize];
  std::memcpy(copy, g_live, sizeof copy);
  // The flags are taken before the dirty bits are cleared, so the reader sees the bits it consumes
  // and a second read without a new post sees none.
  uint32_t flags = live_flags() | (g_vm_waits ? kVmWaits : 0);
  std::memcpy(copy + kFlagsOffset, &flags, 4);
  set_live_flags(live_flags() & ~kDirtyBits);
  size_t n = count < sizeof copy ? count : sizeof copy;
  if (copy_to_user(buf, copy, n)) return -EFAULT;
  ++g_log.reads;
  note(kRead, flags);
  return long(n);
}

int wait_dirty() {
  note(kWaitBegin, 0);
  g_vm_waits = false;
  if (g_mode == kEmptyWakes) {
    note(kWaitEnd, 0);
    return 0;
  }
  g_log.waiting = 1;
  // A wake-up may come from a post or a change of mode, so each condition is tested again. The
  // dirty bits are left set here; only s_read clears them.
  while (!(live_flags() & kDirtyBits) && g_mode != kGone && g_mode != kEmptyWakes && !signal_pending(current))
    interruptible_sleep_on(&g_readers);
  g_log.waiting = 0;
  if (g_mode == kGone) return -EBADF;
  if (g_mode == kEmptyWakes) {
    note(kWaitEnd, 0);
    return 0;
  }
  if (!(live_flags() & kDirtyBits)) {
    note(kWaitSignal, 0);
    return -EINTR;
  }
  note(kWaitEnd, live_flags());
  return 0;
}

int release_wait() {
  note(kRelease, 0);
  g_vm_waits = false;
  if (g_mode != kHoldRelease) return 0;
  g_log.held = 1;
  while (!g_resumed && !signal_pending(current)) interruptible_sleep_on(&g_held);
  g_log.held = 0;
  bool resumed = g_resumed;
  g_resumed = false;
  return resumed ? 0 : -EINTR;
}

int control(unsigned request, unsigned long arg) {
  switch (request) {
    case kPost: {
      Post p;
      if (copy_from_user(&p, reinterpret_cast<const void*>(arg), sizeof p)) return -EFAULT;
      uint32_t flags;
      std::memcpy(&flags, p.record + kFlagsOffset, 4);
      std::memcpy(g_live + kCodePageOffset, p.record + kCodePageOffset, 2);
      std::memcpy(g_live + kCrtcOffset, p.record + kCrtcOffset, kCrtcCount);
      // Dirty bits are added, not replaced: a post with bit 1 followed by one with bit 2 leaves
      // both for the next read. Other flag bits of the posted record don't reach g_live.
      set_live_flags(live_flags() | (flags & kDirtyBits));
      if (flags & kVmWaits) g_vm_waits = true;
      wake_up_interruptible(&g_readers);
      // The number of reads so far gives the test a mark to tell later reads from earlier ones.
      return int(g_log.reads);
    }
    case kMode:
      g_mode = unsigned(arg);
      wake_up_interruptible(&g_readers);
      return 0;
    case kLog:
      return copy_to_user(reinterpret_cast<void*>(arg), &g_log, sizeof g_log) ? -EFAULT : 0;
    case kResume:
      g_resumed = true;
      wake_up_interruptible(&g_held);
      return 0;
    default:
      return -EINVAL;
  }
}

int s_ioctl(inode*, file* f, unsigned int request, unsigned long arg) {
  // Tested before the mode, so the control minor still works in kGone and can set another mode.
  if (minor_of(f) == kControlMinor) return control(request, arg);
  if (minor_of(f) == kGenericMinor) return -EINVAL;
  if (g_mode == kGone) return -EBADF;
  switch (request) {
    case kWaitDirty: return wait_dirty();
    case kReleaseWait: return release_wait();
    default: return -EINVAL;
  }
}

int s_open(inode* node, file*) { return MINOR(node->i_rdev) <= kGenericMinor ? 0 : -ENODEV; }
int s_release(inode*, file*) { return 0; }

const file_operations g_fops = {nullptr, s_read, nullptr, nullptr, s_ioctl, nullptr, s_open, s_release};

}  // namespace

int init_module(void) {
  g_major = register_chrdev(0, "vdspscript", &g_fops);
  return g_major < 0 ? -EIO : 0;
}

void cleanup_module(void) { unregister_chrdev(unsigned(g_major), "vdspscript"); }
