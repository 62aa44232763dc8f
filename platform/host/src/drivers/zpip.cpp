#include "zpip.h"

#include <hk/fs.h>
#include <hk/printk.h>
#include <hk/sched.h>
#include <hk/uaccess.h>
#include <hkproto/zpip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <deque>
#include <vector>

#include "vddi.h"

namespace hk {

namespace {

using namespace hkproto;

constexpr unsigned kBindings = 64;
constexpr size_t kQueueLimit = 16;  // messages waiting in either direction
constexpr unsigned kMaxIrq = 15;

struct Message {
  std::vector<uint8_t> ctl, data;
};

// One guest port range of a session and the host process that reads it.
struct Binding {
  bool used = false;
  void* session = nullptr;     // the module's session; a reference is held while a reader is bound
  vpistruct* vpi = nullptr;    // the range's descriptor in the session's device switch
  vpistruct* irq = nullptr;    // the session's interrupt controller, null without one
  uint16_t base = 0;
  uint8_t irq_num = 0;
  bool reader = false;         // a bound file is open
  bool vm_gone = false;        // the session's exit notice came
  bool irq_raised = false;
  std::deque<Message> to_host;
  std::deque<std::vector<uint8_t>> to_guest;
  size_t reply_at = 0;         // read position in to_guest.front()
  std::vector<uint8_t> out;    // the packet the guest is writing
  uint32_t announced = 0;      // its announced length, 0 when none
  bool refused = false;
  wait_queue_head host_wait{}, guest_wait{};
  wait_queue_head room_wait{};  // writers of the byte stream wait for a free reply slot
};

Binding g_bindings[kBindings];

Binding* binding_of(file* f) { return static_cast<Binding*>(f->private_data); }

void binding_free(Binding& b) { b = Binding{}; }

// The reply line follows whether a reply waits.
void update_irq(Binding& b) {
  bool want = !b.to_guest.empty() && !b.vm_gone;
  if (want == b.irq_raised || !b.irq) return;
  Vddi v{};
  vddi_find(&v);
  if (!v.vmirq) return;
  v.vmirq(b.irq, b.irq_num, want ? 0 : 1);
  b.irq_raised = want;
}

void drop_reply(Binding& b) {
  if (b.to_guest.empty()) return;
  b.to_guest.pop_front();
  b.reply_at = 0;
  update_irq(b);
  wake_up_interruptible(&b.room_wait);
}

bool queue_to_host(Binding& b, Message m) {
  if (!b.reader || b.to_host.size() >= kQueueLimit) return false;
  b.to_host.push_back(std::move(m));
  wake_up_interruptible(&b.host_wait);
  return true;
}

uint8_t status_of(const Binding& b) {
  return uint8_t((b.to_guest.empty() ? 0 : kZpipReplyWaits) | (b.reader ? kZpipBound : 0) |
                 (b.to_host.empty() ? 0 : kZpipPending) | (b.refused ? kZpipRefused : 0));
}

uint32_t reply_left(const Binding& b) {
  return b.to_guest.empty() ? 0 : uint32_t(b.to_guest.front().size() - b.reply_at);
}

uint8_t reply_byte(Binding& b, bool take) {
  if (b.to_guest.empty()) return 0xff;
  uint8_t byte = b.to_guest.front()[b.reply_at];
  if (take && ++b.reply_at == b.to_guest.front().size()) drop_reply(b);
  return byte;
}

// Sleeps in the guest's port read until a reply waits; 0 when the wait was interrupted.
uint32_t wait_reply(Binding& b) {
  task_struct* self = get_current();
  while (b.to_guest.empty() && b.reader && !b.vm_gone && !signal_pending(self))
    interruptible_sleep_on(&b.guest_wait);
  return reply_left(b);
}

void send_packet(Binding& b) {
  bool ok = !b.out.empty() && (b.announced == 0 || b.announced == b.out.size());
  if (ok) ok = queue_to_host(b, Message{{}, std::move(b.out)});
  b.refused = !ok;
  b.out.clear();
  b.announced = 0;
}

void port_out(Binding& b, uint16_t offset, uint32_t value, uint32_t size) {
  switch (offset) {
    case kZpipData:
      for (uint32_t i = 0; i < size; ++i) {
        if (b.out.size() >= kZpipMaxPacket) {
          b.refused = true;
          return;
        }
        b.out.push_back(uint8_t(value >> (8 * i)));
      }
      break;
    case kZpipSend:
      send_packet(b);
      break;
    case kZpipSize:
      b.out.clear();
      b.announced = value & (size == 1 ? 0xffu : 0xffffu);
      b.refused = b.announced > kZpipMaxPacket;
      if (b.refused) b.announced = 0;
      break;
    case kZpipReceive:
      drop_reply(b);
      break;
    default:
      break;
  }
}

uint32_t port_in(Binding& b, uint16_t offset, uint32_t size) {
  switch (offset) {
    case kZpipData: {
      uint32_t value = 0;
      for (uint32_t i = 0; i < size; ++i) value |= uint32_t(reply_byte(b, true)) << (8 * i);
      return value;
    }
    case kZpipSize:
      return reply_left(b);
    case kZpipReceive:
      return wait_reply(b);
    case kZpipStatus:
      return status_of(b);
    case kZpipPeek:
      return reply_byte(b, false);
    default:
      return 0xffffffffu;
  }
}

uint32_t element_mask(uint32_t size) { return size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1; }

// The guest's accesses to the range: single elements at a kernel address or
// blocks in guest memory (REP INS/OUTS), as the module's dispatcher gives them.
int zpip_port(devrequest* r, void*) {
  Binding* b = static_cast<Binding*>(r->dv_vpistr ? r->dv_vpistr->v_vdev : nullptr);
  if (!b || !b->used || b->vpi != r->dv_vpistr) return kVpiFail;
  if (r->dv_cmd == kDvExit) {
    b->vm_gone = true;
    b->vpi = nullptr;
    wake_up_interruptible(&b->host_wait);
    wake_up_interruptible(&b->guest_wait);
    wake_up_interruptible(&b->room_wait);
    if (!b->reader) binding_free(*b);
    return kVpiSuccess;
  }
  if (r->dv_cmd != kDvIn && r->dv_cmd != kDvOut) return kVpiFail;
  uint32_t size = r->dv_size == 2 || r->dv_size == 4 ? r->dv_size : 1;
  uint16_t offset = uint16_t(r->dv_port - b->base);
  uint32_t count = r->dv_count, at = r->dv_ioaddr;
  int32_t step = (r->dv_devflags & kDvfDown) ? -int32_t(size) : int32_t(size);
  r->dv_count = 0;
  for (uint32_t i = 0; i < count; ++i, at += uint32_t(step)) {
    uint32_t value = 0;
    if (r->dv_devflags & kDvfUserAddress) {
      void* guest = reinterpret_cast<void*>(uintptr_t(at));
      if (r->dv_cmd == kDvOut) {
        if (copy_from_user(&value, guest, size)) return i ? kVpiSuccess : kVpiFail;
        port_out(*b, offset, value, size);
      } else {
        value = port_in(*b, offset, size);
        if (copy_to_user(guest, &value, size)) return i ? kVpiSuccess : kVpiFail;
      }
    } else {
      // A kernel element: the guest's saved EAX; only the element's bytes change.
      auto* reg = reinterpret_cast<uint32_t*>(uintptr_t(at));
      uint32_t mask = element_mask(size);
      if (r->dv_cmd == kDvOut) {
        port_out(*b, offset, *reg & mask, size);
      } else {
        *reg = (*reg & ~mask) | (port_in(*b, offset, size) & mask);
      }
    }
    ++r->dv_count;
  }
  return kVpiSuccess;
}

// A byte from the module for the session's server (the session's server device).
int zpip_notice(vpistruct* vpi, const uint32_t* data, int, uint32_t*) {
  Binding* b = static_cast<Binding*>(vpi ? vpi->v_vdev : nullptr);
  if (!b || !b->used || b->vpi != vpi || !data) return 0;
  Message m;
  m.ctl.assign(kZpipCtlBytes, 0);
  m.ctl[0] = uint8_t(*data);
  return queue_to_host(*b, std::move(m)) ? 1 : 0;
}

Binding* find_binding(void* session, uint16_t base) {
  for (Binding& b : g_bindings)
    if (b.used && !b.vm_gone && b.session == session && b.base == base) return &b;
  return nullptr;
}

Binding* new_binding() {
  for (Binding& b : g_bindings)
    if (!b.used) {
      b.used = true;
      return &b;
    }
  return nullptr;
}

// Registers the range in the session's device switch.
int attach_range(const Vddi& v, Binding& b) {
  vpistruct* vpi = v.alloc_vpistr(b.session);
  if (!vpi) return -ENOMEM;
  vpi->v_vpivmfunc = zpip_port;
  vpi->v_vpiexfunc = reinterpret_cast<void*>(zpip_notice);
  vpi->v_vdev = &b;
  vpi->owner = b.session;
  vpi->vpi_flags = kVpiBlocks;
  devfunc range{b.base, uint32_t(b.base + kZpipPorts - 1), vpi};
  if (!v.add_vpi(b.session, &range)) return -ENFILE;
  b.vpi = vpi;
  if (v.connect_irq && v.vmirq && b.irq_num) b.irq = v.connect_irq(b.irq_num, b.session, nullptr);
  return 0;
}

int zpip_init(file* f, unsigned long arg) {
  zpipInitT req;
  if (copy_from_user(&req, reinterpret_cast<const void*>(arg), sizeof req)) return -EFAULT;
  if (binding_of(f)) return -EBUSY;
  if (req.vm86pid < 0 || req.ioBasePort == 0 || uint32_t(req.ioBasePort) + kZpipPorts > 0x10000 ||
      req.irqNum > kMaxIrq)
    return -EINVAL;
  Vddi v{};
  if (!vddi_find(&v)) return -ESRCH;
  void* session = v.tid_to_vm86p(uint32_t(req.vm86pid));
  if (!session) return -ESRCH;
  // Only the session's own processes read its packets.
  bool member = v.session_member ? v.session_member(session) : suser();
  Binding* b = member ? find_binding(session, req.ioBasePort) : nullptr;
  int err = !member ? -EPERM : b && b->reader ? -EBUSY : 0;
  if (!err && !b) {
    b = new_binding();
    if (!b) {
      err = -ENFILE;
    } else {
      b->session = session;
      b->base = req.ioBasePort;
      b->irq_num = req.irqNum;
      err = attach_range(v, *b);
      if (err) binding_free(*b);
    }
  }
  if (err) {
    v.release_vm86p(session);
    return err;
  }
  // A range left by an earlier reader is taken over with its queued replies.
  b->reader = true;
  f->private_data = b;
  return 0;
}

bool copy_in_msg(unsigned long arg, strmsg* m) {
  return copy_from_user(m, reinterpret_cast<const void*>(arg), sizeof *m) == 0;
}

// Copies as much of part as the buffer holds; answers false on a fault.
bool deliver_part(strbuf& sb, std::vector<uint8_t>& part, bool present, int more_bit, int* result) {
  if (!present) {
    sb.len = -1;
    return true;
  }
  size_t room = sb.maxlen > 0 ? size_t(sb.maxlen) : 0;
  size_t n = part.size() < room ? part.size() : room;
  if (n && copy_to_user(reinterpret_cast<void*>(uintptr_t(sb.buf)), part.data(), n)) return false;
  sb.len = int32_t(n);
  if (n < part.size()) *result |= more_bit;
  return true;
}

int zpip_getmsg(Binding& b, unsigned long arg) {
  strmsg m;
  if (!copy_in_msg(arg, &m)) return -EFAULT;
  task_struct* self = get_current();
  while (b.to_host.empty()) {
    if (b.vm_gone) return -ESRCH;
    if (signal_pending(self)) return -ERESTARTSYS;
    interruptible_sleep_on(&b.host_wait);
  }
  Message& msg = b.to_host.front();
  int result = 0;
  std::vector<uint8_t> ctl = msg.ctl, data = msg.data;
  if (!deliver_part(m.ctl, ctl, !msg.ctl.empty(), kMoreCtl, &result) ||
      !deliver_part(m.data, data, !msg.data.empty(), kMoreData, &result))
    return -EFAULT;
  if (copy_to_user(reinterpret_cast<void*>(arg), &m, sizeof m)) return -EFAULT;
  // What did not fit comes with the next call.
  msg.ctl.erase(msg.ctl.begin(), msg.ctl.begin() + (m.ctl.len > 0 ? m.ctl.len : 0));
  msg.data.erase(msg.data.begin(), msg.data.begin() + (m.data.len > 0 ? m.data.len : 0));
  if (!(result & kMoreCtl) && !(result & kMoreData)) b.to_host.pop_front();
  return result;
}

bool nonblocking(const file* f) { return (f->f_flags & O_NONBLOCK) != 0; }

// A reply queued for the guest from count bytes at buf in the caller.
int queue_reply(Binding& b, const char* buf, size_t count) {
  std::vector<uint8_t> data(count);
  if (copy_from_user(data.data(), buf, count)) return -EFAULT;
  b.to_guest.push_back(std::move(data));
  update_irq(b);
  wake_up_interruptible(&b.guest_wait);
  return int(count);
}

int zpip_putmsg(Binding& b, unsigned long arg) {
  strmsg m;
  if (!copy_in_msg(arg, &m)) return -EFAULT;
  if (b.vm_gone) return -ESRCH;
  // The guest side has no control channel.
  if (m.ctl.len > 0) return -EINVAL;
  if (m.data.len <= 0) return 0;
  if (uint32_t(m.data.len) > kZpipMaxPacket) return -ERANGE;
  if (b.to_guest.size() >= kQueueLimit) return -EAGAIN;
  int r = queue_reply(b, reinterpret_cast<const char*>(uintptr_t(m.data.buf)), size_t(m.data.len));
  return r < 0 ? r : 0;
}

// The byte stream: the data of the guest's packets in order; a read may
// span or split packets. Control messages have no place in it and are dropped.
long zpip_read(file* f, char* buf, size_t count, loff_t*) {
  Binding* b = binding_of(f);
  if (!b) return -EINVAL;
  if (count == 0) return 0;
  task_struct* self = get_current();
  for (;;) {
    while (!b->to_host.empty() && b->to_host.front().data.empty()) b->to_host.pop_front();
    if (!b->to_host.empty()) break;
    if (b->vm_gone) return 0;
    if (nonblocking(f)) return -EAGAIN;
    if (signal_pending(self)) return -ERESTARTSYS;
    interruptible_sleep_on(&b->host_wait);
  }
  size_t done = 0;
  while (done < count && !b->to_host.empty()) {
    std::vector<uint8_t>& data = b->to_host.front().data;
    size_t n = data.size() < count - done ? data.size() : count - done;
    if (n && copy_to_user(buf + done, data.data(), n)) return done ? long(done) : -EFAULT;
    data.erase(data.begin(), data.begin() + long(n));
    done += n;
    if (data.empty()) b->to_host.pop_front();
  }
  return long(done);
}

// Each write is one reply for the guest, waiting while the reply queue is full.
long zpip_write(file* f, const char* buf, size_t count, loff_t*) {
  Binding* b = binding_of(f);
  if (!b) return -EINVAL;
  if (count == 0) return 0;
  if (count > kZpipMaxPacket) return -ERANGE;
  task_struct* self = get_current();
  while (!b->vm_gone && b->to_guest.size() >= kQueueLimit) {
    if (nonblocking(f)) return -EAGAIN;
    if (signal_pending(self)) return -ERESTARTSYS;
    interruptible_sleep_on(&b->room_wait);
  }
  if (b->vm_gone) return -ESRCH;
  return queue_reply(*b, buf, count);
}

int zpip_ioctl(inode*, file* f, unsigned int request, unsigned long arg) {
  if (request == ZPIP_INIT) return zpip_init(f, arg);
  Binding* b = binding_of(f);
  if (request != VIOC_GETMSG && request != VIOC_PUTMSG) return -ENOTTY;
  if (!b) return -EINVAL;
  return request == VIOC_GETMSG ? zpip_getmsg(*b, arg) : zpip_putmsg(*b, arg);
}

unsigned int zpip_poll(file* f, poll_table* table) {
  Binding* b = binding_of(f);
  if (!b) return POLLERR;
  poll_wait(f, &b->host_wait, table);
  poll_wait(f, &b->room_wait, table);
  unsigned mask = b->to_guest.size() < kQueueLimit ? POLLOUT | POLLWRNORM : 0;
  if (!b->to_host.empty()) mask |= POLLIN | POLLRDNORM;
  if (b->vm_gone) mask |= POLLHUP;
  return mask;
}

int zpip_release(inode*, file* f) {
  Binding* b = binding_of(f);
  if (!b) return 0;
  f->private_data = nullptr;
  b->reader = false;
  b->to_host.clear();
  wake_up_interruptible(&b->guest_wait);
  Vddi v{};
  // The session's reference goes back (unless the module has gone meanwhile).
  if (vddi_find(&v)) v.release_vm86p(b->session);
  // The range stays registered while the VM lives; a later reader takes it over.
  if (b->vm_gone || !b->vpi) binding_free(*b);
  return 0;
}

const file_operations g_fops = {nullptr, zpip_read, zpip_write, zpip_poll, zpip_ioctl, nullptr, nullptr, zpip_release};

}  // namespace

bool zpip_register() {
  int major = register_chrdev(0, "zpip", &g_fops);
  if (major < 0) printk("<3>hostkernel: cannot register zpip (%d)\n", major);
  return major >= 0;
}

}  // namespace hk
