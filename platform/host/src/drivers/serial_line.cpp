// Stand-in of the simulated host: its serial lines, as the host-side driver
// behind a session's virtual 8250 port. A line belongs to one port at a
// time; what the port sends goes to the program connected at the line's
// socket, and what that program sends comes back as the port's events, one
// received byte at a time: the next only when the guest has read the last.
#include "serial_line.h"

#include <hk/fs.h>
#include <hk/ppi.h>
#include <hk/printk.h>
#include <hk/uaccess.h>
#include <hkproto/protocol.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "ppi.h"
#include "vddi.h"
#include "core/klock.h"

namespace hk {

namespace {

// What the port asks of its host side.
enum : int {
  kConnect = 0,
  kDisconnect = 1,
  kFetch = 0x11,
  kSend = 0x12,
  kLineControl = 0x13,
  kModemControl = 0x14,
  kSpeed = 0x17,
  kScratch = 0x33,
};
enum : int { kSent = 1, kBusy = 2 };

// The port's events.
enum : uint8_t { kFirstEvent = 24, kTxEmpty = 25, kModemStatus = 30, kLastEvent = 30 };

// The port's event entry: (its record, event, byte).
typedef int (*port_event_fn)(void* port, int event, uint8_t byte);

struct Record {
  uint8_t event, byte;
};

struct Line {
  unsigned number = 0;
  int listen_fd = -1;
  int peer_fd = -1;   // the program plugged in, -1 none; changed by the line's thread only
  int wake_fd = -1;   // the line's thread delivers what waits
  vpistruct* port = nullptr;  // the connected port's descriptor
  std::deque<Record> received;
  bool byte_unread = false;  // a byte was given to the port and not yet read
  bool tx_blocked = false;   // the last byte was refused: the port waits for transmitter empty
  uint8_t partial_event = 0;  // the first byte of a record not yet complete
  bool has_partial = false;
};

Line g_lines[kSerialLines];
unsigned g_line_count = 0;
uint32_t g_handle = 0;

bool carries_byte(uint8_t event) { return event != kTxEmpty && event != kModemStatus; }

void poke(Line& l) {
  uint64_t one = 1;
  ssize_t n = write(l.wake_fd, &one, sizeof one);
  (void)n;
}

// Kernel lock held.
void deliver(Line& l, Record r) {
  auto fn = reinterpret_cast<port_event_fn>(l.port->v_vpiexfunc);
  if (fn) fn(l.port->v_vdev, r.event, r.byte);
}

// Hands the port what it may take now (kernel lock held).
void pump(Line& l) {
  while (l.port && !l.received.empty()) {
    Record r = l.received.front();
    bool data = carries_byte(r.event);
    if (data && l.byte_unread) return;
    l.received.pop_front();
    if (data) l.byte_unread = true;
    deliver(l, r);
  }
}

void unblock(Line& l) {
  if (!l.tx_blocked) return;
  l.tx_blocked = false;
  if (l.port) deliver(l, Record{kTxEmpty, 0});
}

void drop_port_state(Line& l) {
  l.received.clear();
  l.byte_unread = false;
  l.tx_blocked = false;
}

int fetch(Line& l) {
  l.byte_unread = false;
  if (l.received.empty()) return 0;
  Record r = l.received.front();
  l.received.pop_front();
  l.byte_unread = carries_byte(r.event);
  if (!l.received.empty()) poke(l);
  return r.event << 8 | r.byte;
}

int send(Line& l, uint8_t byte) {
  if (l.peer_fd < 0) return kSent;  // nothing plugged in: the byte goes nowhere
  if (write(l.peer_fd, &byte, 1) == 1) return kSent;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return kSent;
  l.tx_blocked = true;
  poke(l);
  return kBusy;
}

// The line's function in the registry: fn(line, code, ...), as the port calls it.
int line_function(unsigned long data, int code, unsigned long a1, unsigned long a2, unsigned long) {
  if (data >= g_line_count) return 0;
  Line& l = g_lines[data];
  auto* port = reinterpret_cast<vpistruct*>(a1);
  switch (code) {
    case kConnect:
      if (l.port && l.port != port) return 0;  // another port has the line
      l.port = port;
      drop_port_state(l);
      printk("serial line %u: connected\n", l.number);
      return 1;
    case kDisconnect:
      if (!port || l.port != port) return 0;
      l.port = nullptr;
      drop_port_state(l);
      printk("serial line %u: disconnected\n", l.number);
      return 1;
    case kFetch: return fetch(l);
    case kSend: return send(l, uint8_t(a2));
    case kLineControl: printk("serial line %u: line control 0x%02lx\n", l.number, a2 & 0xff); return 1;
    case kModemControl: printk("serial line %u: modem control 0x%02lx\n", l.number, a2 & 0xff); return 1;
    case kSpeed: printk("serial line %u: speed code %lu\n", l.number, a2 & 0xff); return 1;
    case kScratch: printk("serial line %u: scratch 0x%02lx\n", l.number, a2 & 0xff); return 1;
    default: return 0;
  }
}

// Records from the program plugged in (kernel lock held): those of a known
// event wait for the port, which gets them when one is connected.
void take(Line& l, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!l.has_partial) {
      l.partial_event = bytes[i];
      l.has_partial = true;
      continue;
    }
    l.has_partial = false;
    Record r{l.partial_event, bytes[i]};
    if (r.event < kFirstEvent || r.event > kLastEvent)
      printk("<4>serial line %u: event %u ignored\n", l.number, r.event);
    else if (l.port)
      l.received.push_back(r);
  }
  pump(l);
}

// A new program at the socket, or none (-1): a refused byte is over.
void plug(Line& l, int fd) {
  if (l.peer_fd >= 0) close(l.peer_fd);
  l.peer_fd = fd;
  l.has_partial = false;
  unblock(l);
}

void serve(Line* line) {
  Line& l = *line;
  for (;;) {
    bool blocked;
    {
      Entry entry(nullptr);
      blocked = l.tx_blocked;
    }
    short peer_events = short(POLLIN | (blocked ? POLLOUT : 0));
    pollfd fds[3] = {{l.listen_fd, POLLIN, 0}, {l.wake_fd, POLLIN, 0}, {l.peer_fd, peer_events, 0}};
    if (poll(fds, l.peer_fd >= 0 ? 3 : 2, -1) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int fd = accept4(l.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        Entry entry(nullptr);
        plug(l, fd);
        printk("serial line %u: a program is plugged in\n", l.number);
      }
      continue;
    }
    Entry entry(nullptr);
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      ssize_t n = read(l.wake_fd, &count, sizeof count);
      (void)n;
    }
    if (fds[2].revents & POLLOUT) unblock(l);
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t buf[256];
      ssize_t n = read(l.peer_fd, buf, sizeof buf);
      if (n > 0) {
        take(l, buf, size_t(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) plug(l, -1);
    }
    pump(l);
  }
}

bool listen_at(Line& l, const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  l.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  l.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l.listen_fd < 0 || l.wake_fd < 0) return false;
  unlink(path.c_str());
  if (bind(l.listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  // The line is the host's: only its owner plugs a program in.
  chmod(path.c_str(), 0600);
  return listen(l.listen_fd, 4) == 0;
}

// The node "ttySN": its line's record for GETPPIFUNC.
int serial_open(inode* i, file*) { return MINOR(i->i_rdev) < g_line_count ? 0 : -ENODEV; }

int serial_ioctl(inode* i, file*, unsigned request, unsigned long arg) {
  if (request != hkproto::kGetPpiFunc) return -ENOTTY;
  const uint32_t record[3] = {HK_PPI_MAGIC, g_handle, MINOR(i->i_rdev)};
  return copy_to_user(reinterpret_cast<void*>(arg), record, sizeof record) ? -EFAULT : 0;
}

const file_operations g_fops = {nullptr, nullptr, nullptr, nullptr, serial_ioctl, nullptr, serial_open, nullptr};

}  // namespace

bool serial_lines_register(const std::vector<std::string>& sockets) {
  if (sockets.size() > kSerialLines) return false;
  for (unsigned n = 0; n < sockets.size(); ++n) {
    g_lines[n].number = n;
    if (!listen_at(g_lines[n], sockets[n])) {
      printk("<3>hostkernel: serial line %u cannot listen on %s (%d)\n", n, sockets[n].c_str(), errno);
      return false;
    }
  }
  g_line_count = unsigned(sockets.size());
  g_handle = ppi_add_host_driver(line_function);
  int major = register_chrdev(0, "serial", &g_fops);
  if (major < 0) {
    printk("<3>hostkernel: cannot register serial (%d)\n", major);
    return false;
  }
  for (unsigned n = 0; n < g_line_count; ++n) std::thread(serve, &g_lines[n]).detach();
  return true;
}

}  // namespace hk
