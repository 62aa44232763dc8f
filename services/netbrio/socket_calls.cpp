/*
 * Carries out one sockets call described by the block in guest memory. do_socket_call copies the
 * block, has convert_params turn its slots into values and buffers, and picks the handler from
 * kCalls by call number. A handler checks its slots with the small helpers, makes the host call
 * and answers a result, or -1 with a code in *err. On success the output buffers go back to the
 * guest, and in either case the result and the translated error code are written into the block.
 * Sockets become usable through register_socket, and the handlers accept only registered ones.
 */
#include "socket_calls.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "call_params.h"
#include "lookups.h"
#include "vxllog.h"
#include "watch_sets.h"
#include "wsa_errors.h"

namespace {

// Each call answers its result, or -1 with *err a host errno or a Winsock code.
using CallFn = int (*)(CallArgs &a, int *err);

// Answers -1 so that a handler can set the code and leave in one statement; the bool helpers write
// "fail(...), false" for the same purpose.
int fail(int *err, int code) {
  *err = code;
  return -1;
}
// The host call's result, -1 leaving its errno.
int host(int r, int *err) {
  // errno is read right after the call, before another library call can change it.
  if (r < 0) *err = errno;
  return r;
}
// Repeats the host call while a signal interrupts it. The callable runs again from the start, so
// whatever it captures must still hold its input values.
template <class F>
int retried(F f) {
  int r;
  do r = int(f());
  while (r < 0 && errno == EINTR);
  return r;
}

uint32_t val(const CallArgs &a, int i) { return a.value[i]; }

// A socket argument: one this netbrio registered.
bool sock(const CallArgs &a, int i, int *fd, int *err) {
  // The registration test comes before the cast to int, so a value such as 0xFFFFFFFF is looked up
  // as it stands and never used as descriptor -1.
  if (a.is_buffer[i] || !is_registered(a.value[i])) {
    *err = WSAENOTSOCK;
    return false;
  }
  *fd = int(a.value[i]);
  return true;
}
// A buffer argument.
WinBuffer *buf(CallArgs &a, int i, int *err) {
  if (!a.is_buffer[i]) {
    *err = WSAEFAULT;
    return nullptr;
  }
  return &a.buffer[i];
}
// A buffer or none (the value 0); false for anything else.
bool opt_buf(CallArgs &a, int i, WinBuffer **out, int *err) {
  *out = nullptr;
  if (a.is_buffer[i]) {
    *out = &a.buffer[i];
    return true;
  }
  // Zero plays the part of a null pointer: the answer is true with *out null, so callers have to
  // test *out as well.
  if (a.value[i] == 0) return true;
  *err = WSAEFAULT;
  return false;
}
// A missing buffer counts as size 0, so only length 0 fits it. A length equal to the size is
// accepted.
bool fits(uint32_t length, const WinBuffer *b, int *err) {
  if (length <= (b ? b->size : 0)) return true;
  *err = WSAEFAULT;
  return false;
}
// A zero-ended text wholly inside its buffer.
const char *text(CallArgs &a, int i, int *err) {
  WinBuffer *b = buf(a, i, err);
  if (!b) return nullptr;
  // The search stops at the buffer's size; without a zero byte inside it the host lookup would
  // read on past the end.
  if (!b->size || !memchr(b->data, 0, b->size)) {
    *err = WSAEFAULT;
    return nullptr;
  }
  return reinterpret_cast<const char *>(b->data);
}

// The 32-bit length in a length buffer, at most the size of what it describes.
bool read_length(WinBuffer *length, const WinBuffer *of, socklen_t *out, int *err) {
  uint32_t v;
  // The buffer must hold the full 4 bytes, which write_length later relies on when it stores the
  // new length.
  if (!length || length->size < sizeof v) return fail(err, WSAEFAULT), false;
  // Copied bytewise, as a guest address need not be aligned for a uint32_t.
  memcpy(&v, length->data, sizeof v);
  // Limits the guest's length to the buffer it describes, because the host call may write that
  // many bytes there.
  if (!fits(v, of, err)) return false;
  *out = v;
  return true;
}
// Call it only with a buffer that read_length has accepted; the size is not checked again.
void write_length(WinBuffer *length, socklen_t v) {
  uint32_t out = v;
  memcpy(length->data, &out, sizeof out);
}

// An Internet address of its real length (BIND, CONNECT, SENDTO).
bool inet_address(const WinBuffer *b, uint32_t length, int *err) {
  if (!fits(length, b, err)) return false;
  // Stays 0 when the length is too short to hold a family, so such an address is refused below. A
  // null b passes fits only with length 0 and is not read.
  sa_family_t family = 0;
  if (length >= sizeof family) memcpy(&family, b->data, sizeof family);
  if (family == AF_INET && length == sizeof(sockaddr_in)) return true;
  *err = WSAEAFNOSUPPORT;
  return false;
}
// Passes null through, which lets the optional addresses of recvfrom and accept go straight to the
// host call.
sockaddr *addr_of(WinBuffer *b) { return b ? reinterpret_cast<sockaddr *>(b->data) : nullptr; }

// Fills the EXIT row of kCalls: a block that holds call number 0 gets EINVAL.
int nocall(CallArgs &, int *err) { return fail(err, EINVAL); }

int call_socket(CallArgs &a, int *err) {
  if (val(a, 0) != AF_INET) return fail(err, WSAEAFNOSUPPORT);
  int fd = host(socket(AF_INET, int(val(a, 1)), int(val(a, 2))), err);
  if (fd < 0) return -1;
  // Answers 0 or an error code. sock() and select_set accept the number only after this step.
  int r = register_socket(fd);
  return r ? fail(err, r) : fd;
}

int call_bind(CallArgs &a, int *err) {
  int fd;
  WinBuffer *name;
  // The order matters: name must be known to be a buffer before inet_address reads it. The chain
  // stops at the first failure, whose helper has already set *err.
  if (!sock(a, 0, &fd, err) || !(name = buf(a, 1, err)) || !inet_address(name, val(a, 2), err)) return -1;
  return host(retried([&] { return bind(fd, addr_of(name), val(a, 2)); }), err);
}

int call_connect(CallArgs &a, int *err) {
  int fd;
  WinBuffer *name;
  if (!sock(a, 0, &fd, err) || !(name = buf(a, 1, err)) || !inet_address(name, val(a, 2), err)) return -1;
  int r = host(retried([&] { return connect(fd, addr_of(name), val(a, 2)); }), err);
  // A connect still under way on a non-blocking socket is reported with the same code as any other
  // call that would block.
  if (r < 0 && *err == EINPROGRESS) *err = EAGAIN;
  return r;
}

// recvfrom and accept: an optional address with its in/out length.
bool out_address(CallArgs &a, int i, WinBuffer **addr, WinBuffer **length, socklen_t *len, int *err) {
  if (!opt_buf(a, i, addr, err) || !opt_buf(a, i + 1, length, err)) return false;
  *len = 0;
  // Without an address the length slot is not read, and the callers hand the host call a null
  // length pointer.
  if (!*addr) return true;
  // With an address the length becomes mandatory: read_length refuses a null length buffer.
  return read_length(*length, *addr, len, err);
}

int call_recvfrom(CallArgs &a, int *err) {
  int fd;
  WinBuffer *data, *from, *fromlen;
  socklen_t len;
  if (!sock(a, 0, &fd, err) || !(data = buf(a, 1, err)) || !fits(val(a, 2), data, err) ||
      !out_address(a, 4, &from, &fromlen, &len, err))
    return -1;
  int r = host(retried([&] { return recvfrom(fd, data->data, val(a, 2), int(val(a, 3)), addr_of(from), from ? &len : nullptr); }), err);
  // The host reports the address's full length even when it had to cut it: with room for 8 bytes,
  // an IPv4 sender still gives 16 here.
  if (r >= 0 && from) write_length(fromlen, len);
  return r;
}

int call_sendto(CallArgs &a, int *err) {
  int fd;
  WinBuffer *data, *to;
  if (!sock(a, 0, &fd, err) || !(data = buf(a, 1, err)) || !fits(val(a, 2), data, err) || !opt_buf(a, 4, &to, err))
    return -1;
  // Slot 5 counts only when an address is given; without one the host call gets null and length 0,
  // as on a connected socket.
  if (to && !inet_address(to, val(a, 5), err)) return -1;
  return host(retried([&] {
    return sendto(fd, data->data, val(a, 2), int(val(a, 3)), to ? addr_of(to) : nullptr, to ? val(a, 5) : 0);
  }), err);
}

int call_listen(CallArgs &a, int *err) {
  int fd;
  if (!sock(a, 0, &fd, err)) return -1;
  return host(retried([&] { return listen(fd, int(val(a, 1))); }), err);
}

int call_accept(CallArgs &a, int *err) {
  int fd;
  WinBuffer *addr, *addrlen;
  socklen_t len;
  if (!sock(a, 0, &fd, err) || !out_address(a, 1, &addr, &addrlen, &len, err)) return -1;
  int s = host(retried([&] { return accept(fd, addr_of(addr), addr ? &len : nullptr); }), err);
  if (s < 0) return -1;
  // Only a given address has a checked length buffer to write to.
  if (addr) write_length(addrlen, len);
  int r = register_socket(s);
  return r ? fail(err, r) : s;
}

int call_recv(CallArgs &a, int *err) {
  int fd;
  WinBuffer *data;
  if (!sock(a, 0, &fd, err) || !(data = buf(a, 1, err)) || !fits(val(a, 2), data, err)) return -1;
  return host(retried([&] { return recv(fd, data->data, val(a, 2), int(val(a, 3))); }), err);
}

int call_send(CallArgs &a, int *err) {
  int fd;
  WinBuffer *data;
  if (!sock(a, 0, &fd, err) || !(data = buf(a, 1, err)) || !fits(val(a, 2), data, err)) return -1;
  return host(retried([&] { return send(fd, data->data, val(a, 2), int(val(a, 3))); }), err);
}

int call_closesocket(CallArgs &a, int *err) {
  int fd;
  if (!sock(a, 0, &fd, err)) return -1;
  int r = host(retried([&] { return close(fd); }), err);
  // EBADF means the descriptor no longer exists, so its registration goes too. After other errors
  // the socket stays registered.
  if (r == 0 || *err == EBADF) forget_socket(fd);
  return r;
}

// A set of the guest's select: its bytes for nfds copied in; only
// registered sockets may be named.
bool select_set(CallArgs &a, int i, uint32_t nfds, fd_set *set, bool *given, int *err) {
  WinBuffer *b;
  FD_ZERO(set);
  *given = false;
  if (!opt_buf(a, i, &b, err)) return false;
  if (!b) return true;
  // Computed in 64 bits, since 0xFFFFFFFF + 7 would wrap to 6 in 32 bits and ask for 0 bytes. An
  // nfds of 10 needs 2 bytes.
  if ((uint64_t(nfds) + 7) / 8 > b->size) return fail(err, WSAEFAULT), false;
  for (uint32_t fd = 0; fd < nfds; ++fd) {
    // Descriptor 10 is bit 2 of byte 1.
    if (!(b->data[fd / 8] & (1u << (fd % 8)))) continue;
    // Must come before FD_SET, which does not check its index and would write outside the fd_set
    // for a large number.
    if (!is_registered(fd)) return fail(err, WSAENOTSOCK), false;
    FD_SET(int(fd), set);
  }
  *given = true;
  return true;
}
void select_result(CallArgs &a, int i, uint32_t nfds, const fd_set *set) {
  WinBuffer &b = a.buffer[i];
  // Cleared first, so a socket that is not ready loses the bit the guest had set. select_set has
  // checked that the buffer holds these bytes.
  memset(b.data, 0, (nfds + 7) / 8);
  for (uint32_t fd = 0; fd < nfds; ++fd)
    if (FD_ISSET(int(fd), set)) b.data[fd / 8] |= uint8_t(1u << (fd % 8));
}

int call_select(CallArgs &a, int *err) {
  uint32_t nfds = val(a, 0);
  fd_set sets[3];
  bool given[3];
  for (int i = 0; i < 3; ++i)
    if (!select_set(a, i + 1, nfds, &sets[i], &given[i], err)) return -1;
  // Lowered only after select_set has scanned the guest's full range, so a bit beyond the limit
  // was refused rather than overlooked. The bytes past the new nfds therefore hold no set bits,
  // and select_result can leave them.
  if (nfds > MAX_SOCKET + 1) nfds = MAX_SOCKET + 1;  // no registered socket lies beyond
  WinBuffer *tb;
  // The guest's timeout is two 32-bit fields, 8 bytes in all, whatever the size of the host's
  // timeval.
  struct {
    int32_t sec, usec;
  } wait;
  if (!opt_buf(a, 4, &tb, err) || (tb && !fits(sizeof wait, tb, err))) return -1;
  // A null timeout waits without limit. The call runs inside the event loop, so no other command
  // is served until it returns.
  timeval tv{}, *timeout = nullptr;
  if (tb) {
    memcpy(&wait, tb->data, sizeof wait);
    tv = timeval{wait.sec, wait.usec};
    timeout = &tv;
  }
  // Linux takes the elapsed time off tv, so a retry after a signal waits only for the rest. A
  // failed select leaves the sets unchanged, so they can be passed again.
  int r = host(retried([&] {
    return select(int(nfds), given[0] ? &sets[0] : nullptr, given[1] ? &sets[1] : nullptr,
                  given[2] ? &sets[2] : nullptr, timeout);
  }), err);
  // Neither the sets nor the timeout are written back after a failure.
  if (r < 0) return -1;
  for (int i = 0; i < 3; ++i)
    if (given[i]) select_result(a, i + 1, nfds, &sets[i]);
  if (tb) {
    // Gives the guest what is left of its timeout, as the host's select left it in tv.
    wait.sec = int32_t(tv.tv_sec), wait.usec = int32_t(tv.tv_usec);
    memcpy(tb->data, &wait, sizeof wait);
  }
  return r;
}

int call_shutdown(CallArgs &a, int *err) {
  int fd;
  if (!sock(a, 0, &fd, err)) return -1;
  return host(retried([&] { return shutdown(fd, int(val(a, 1))); }), err);
}

// Winsock option levels and names to the host's.
int option_level(uint32_t level) { return level == 0xFFFF ? SOL_SOCKET : int(level); }
// Looks the Winsock number up in pairs: 0x1002 becomes 8 on the host. A name without a pair goes
// through unchanged.
int option_name(uint32_t name) {
  static constexpr struct {
    uint32_t wsa;
    int host;
  } names[] = {{0x0001, 1},  {0x0004, 2},  {0x0008, 9},  {0x0010, 5},  {0x0020, 6},
               {0x0080, 13}, {0x0100, 10}, {0x1001, 7},  {0x1002, 8},  {0x1003, 19},
               {0x1004, 18}, {0x1005, 21}, {0x1006, 20}, {0x1007, 4},  {0x1008, 3}};
  for (const auto &n : names)
    if (n.wsa == name) return n.host;
  return int(name);
}

int call_getsockopt(CallArgs &a, int *err) {
  int fd;
  WinBuffer *value, *length;
  socklen_t len;
  if (!sock(a, 0, &fd, err) || !(value = buf(a, 3, err)) || !(length = buf(a, 4, err)) ||
      !read_length(length, value, &len, err))
    return -1;
  // len goes in as the room in value and comes back as the bytes the host stored; only the latter
  // is reported to the guest.
  int r = host(retried([&] { return getsockopt(fd, option_level(val(a, 1)), option_name(val(a, 2)), value->data, &len); }), err);
  if (r == 0) write_length(length, len);
  return r;
}

int call_setsockopt(CallArgs &a, int *err) {
  int fd;
  WinBuffer *value;
  if (!sock(a, 0, &fd, err) || !(value = buf(a, 3, err)) || !fits(val(a, 4), value, err)) return -1;
  return host(retried([&] { return setsockopt(fd, option_level(val(a, 1)), option_name(val(a, 2)), value->data, val(a, 4)); }), err);
}

// getpeername and getsockname.
int call_name(CallArgs &a, int *err, int (*fn)(int, sockaddr *, socklen_t *)) {
  // Both calls share slots and checks and differ only in fn. Unlike in accept, the address and its
  // length buffer are required here.
  int fd;
  WinBuffer *name, *length;
  socklen_t len;
  if (!sock(a, 0, &fd, err) || !(name = buf(a, 1, err)) || !(length = buf(a, 2, err)) ||
      !read_length(length, name, &len, err))
    return -1;
  int r = host(retried([&] { return fn(fd, addr_of(name), &len); }), err);
  // Written only on success, so a failed call leaves the guest's length as it was.
  if (r == 0) write_length(length, len);
  return r;
}
int call_getpeername(CallArgs &a, int *err) { return call_name(a, err, getpeername); }
int call_getsockname(CallArgs &a, int *err) { return call_name(a, err, getsockname); }

int call_gethostname(CallArgs &a, int *err) {
  WinBuffer *name;
  if (!(name = buf(a, 0, err)) || !fits(val(a, 1), name, err)) return -1;
  return host(retried([&] { return gethostname(reinterpret_cast<char *>(name->data), val(a, 1)); }), err);
}

// The lookups: the entry goes into the result buffer, its far pointers from
// the selector and offset in slots at and at + 1, its size in slot at + 2.
template <class Entry>
int lookup_result(CallArgs &a, int at, const Entry *entry,
                  bool (*copy)(const Entry *, uint16_t, uint16_t, uint8_t *, uint32_t), int *err) {
  // The claimed size may be smaller than the result buffer but not larger. The copy function is
  // then held to the claimed size.
  if (!a.result_in_buffer || !fits(val(a, at + 2), &a.result, err)) return fail(err, WSAEFAULT);
  // The host lookup found nothing; its own error detail is not passed on.
  if (!entry) return fail(err, EINVAL);
  // The copy writes nothing when the entry does not fit, so ENOBUFS leaves the result buffer as it
  // was.
  if (!copy(entry, uint16_t(val(a, at)), uint16_t(val(a, at + 1)), a.result.data, val(a, at + 2)))
    return fail(err, ENOBUFS);
  return 0;
}

int call_gethostbyaddr(CallArgs &a, int *err) {
  WinBuffer *addr;
  if (!(addr = buf(a, 0, err)) || !fits(val(a, 1), addr, err)) return -1;
  // The entry belongs to the C library and the next lookup may overwrite it, so lookup_result
  // copies it at once.
  const hostent *h = gethostbyaddr(addr->data, val(a, 1), int(val(a, 2)));
  return lookup_result(a, 3, h, copy_hostent, err);
}
int call_gethostbyname(CallArgs &a, int *err) {
  const char *name = text(a, 0, err);
  return name ? lookup_result(a, 1, gethostbyname(name), copy_hostent, err) : -1;
}
int call_getprotobyname(CallArgs &a, int *err) {
  const char *name = text(a, 0, err);
  return name ? lookup_result(a, 1, getprotobyname(name), copy_protoent, err) : -1;
}
int call_getprotobynumber(CallArgs &a, int *err) {
  return lookup_result(a, 1, getprotobynumber(int(val(a, 0))), copy_protoent, err);
}
// The protocol of a service lookup: a text, or none.
bool service_proto(CallArgs &a, const char **proto, int *err) {
  *proto = nullptr;
  // Value 0 means any protocol: *proto stays null, which getservbyname and getservbyport accept.
  if (!a.is_buffer[1] && val(a, 1) == 0) return true;
  return (*proto = text(a, 1, err)) != nullptr;
}
int call_getservbyname(CallArgs &a, int *err) {
  const char *name = text(a, 0, err), *proto;
  // Either failure has already set *err through text().
  if (!name || !service_proto(a, &proto, err)) return -1;
  return lookup_result(a, 2, getservbyname(name, proto), copy_servent, err);
}
int call_getservbyport(CallArgs &a, int *err) {
  const char *proto;
  if (!service_proto(a, &proto, err)) return -1;
  // The port stays in network byte order, as getservbyport expects, so no bytes are swapped; the
  // mask keeps the 16 bits of a port.
  return lookup_result(a, 2, getservbyport(int(val(a, 0) & 0xFFFF), proto), copy_servent, err);
}

int call_ioctlsocket(CallArgs &a, int *err) {
  int fd;
  WinBuffer *arg;
  uint32_t v;
  if (!sock(a, 0, &fd, err) || !(arg = buf(a, 2, err)) || !fits(sizeof v, arg, err)) return -1;
  memcpy(&v, arg->data, sizeof v);
  int out = 0, r;
  switch (val(a, 1)) {
    case 1:
      // Makes no host call: it changes which events are watched and leaves arg as the guest passed
      // it.
      set_event(fd, v == 0 ? EVENT_READ | EVENT_WRITE | EVENT_EXCEPT : 0);
      return 0;
    case 2:
      r = host(retried([&] { return ioctl(fd, FIONREAD, &out); }), err);
      break;
    case 3:
      r = host(retried([&] { return ioctl(fd, SIOCATMARK, &out); }), err);
      break;
    default:
      // Leaves before arg is written, so an unknown command does not change the guest's value.
      return fail(err, EINVAL);
  }
  if (r < 0) return -1;
  // The host answers both queries in an int; the guest gets it back as 32 bits in the buffer it
  // came from.
  v = uint32_t(out);
  memcpy(arg->data, &v, sizeof v);
  return r;
}

int call_setevent(CallArgs &a, int *err) {
  int fd;
  if (!sock(a, 0, &fd, err)) return -1;
  // Only the low 8 bits of the slot reach set_event, room enough for the EVENT_ bits.
  set_event(fd, uint8_t(val(a, 1)));
  return 0;
}

// Indexed by SockFunc number, so the rows must keep the order of that enum: row 2 is BIND because
// SF_BIND is 2. A new call needs its enum value and its row in the same place, and sock_func_name
// takes its names from here too.
constexpr struct {
  const char *name;
  CallFn fn;
} kCalls[SF_COUNT] = {
    {"EXIT", nocall},
    {"SOCKET", call_socket},
    {"BIND", call_bind},
    {"RECVFROM", call_recvfrom},
    {"SENDTO", call_sendto},
    {"CONNECT", call_connect},
    {"LISTEN", call_listen},
    {"ACCEPT", call_accept},
    {"RECV", call_recv},
    {"CLOSESOCKET", call_closesocket},
    {"SEND", call_send},
    {"SELECT", call_select},
    {"SHUTDOWN", call_shutdown},
    {"GETSOCKOPT", call_getsockopt},
    {"SETSOCKOPT", call_setsockopt},
    {"GETPEERNAME", call_getpeername},
    {"GETSOCKNAME", call_getsockname},
    {"GETHOSTNAME", call_gethostname},
    {"GETHOSTBYADDR", call_gethostbyaddr},
    {"GETHOSTBYNAME", call_gethostbyname},
    {"GETPROTOBYNAME", call_getprotobyname},
    {"GETPROTOBYNUMBER", call_getprotobynumber},
    {"GETSERVBYNAME", call_getservbyname},
    {"GETSERVBYPORT", call_getservbyport},
    {"IOCTLSOCKET", call_ioctlsocket},
    {"SETEVENT", call_setevent},
};

void dump_block(const uint8_t *block) {
  debug_printf("param structure---- \n");
  // The block's 120 bytes make 30 words, 8 to a line: the break comes after offsets 28, 60 and 92,
  // and the last line holds 6.
  for (uint32_t i = 0; i < sizeof(SocketCallParams); i += 4) {
    uint32_t word;
    memcpy(&word, block + i, 4);
    debug_printf("%08x%s", word, i % 32 == 28 ? "\n" : " ");
  }
  debug_printf("\n");
}

// The 16-bit result in the block's return value field; a result buffer holds
// the found entry, and nothing when the call failed.
void write_result(uint8_t *block, const CallArgs &a, int result) {
  // Keeps the low 16 bits, so a result of -1 reaches the guest as 0xFFFF. Only the first two bytes
  // of the field change.
  uint16_t v = uint16_t(result);
  if (!a.result_in_buffer) memcpy(block + offsetof(SocketCallParams, ret), &v, sizeof v);
}

}  // namespace

const char *sock_func_name(uint32_t call) { return call < SF_COUNT ? kCalls[call].name : nullptr; }

// False is kept for a block with no slots, on which serve_command ends netbrio. Any other failure
// is reported inside the block and answers true.
bool do_socket_call(uint32_t block_at) {
  // Not tested for null: netbrio_main has checked the whole block at this address before the first
  // command.
  uint8_t *block = guest_ptr(block_at, sizeof(SocketCallParams));
  SocketCallParams params;
  // Works from a copy, so the count and call number that pass the checks are the ones used, even
  // if guest memory changes meanwhile.
  memcpy(&params, block, sizeof params);
  if (dbgEnable & 0x80000000u) dump_block(block);
  if (params.count == 0) {
    debug_printf("bogus params struct\n");
    return false;
  }
  CallArgs args;
  int result = -1, err = 0;
  // Both numbers index arrays, the slots and kCalls, so they are checked before either is used.
  // args then keeps its defaults, and result stays -1.
  if (params.count > SOCKET_CALL_SLOTS || params.call >= SF_COUNT) {
    err = WSAEINVAL;  // nothing past the tables
  } else {
    convert_params(params, &args);
    debug_printf("SocCall: command %u\n", params.call);
    debug_printf("Arguments: %x,  %x, %x, %x, %x, %x\n", args.value[0], args.value[1], args.value[2], args.value[3],
                 args.value[4], args.value[5]);
    // A descriptor that failed its check stops the call before any handler runs, so no handler
    // sees that buffer.
    if (args.bad_buffer) err = WSAEFAULT;
    else result = kCalls[params.call].fn(args, &err);
    if (result >= 0) err = 0;
  }
  // Skipped on failure, so gathered output buffers do not reach the guest then.
  if (err == 0) copyout_params(&args);
  write_result(block, args, result);
  if (err) {
    debug_printf("sys call failed, errno=%d\n", err);
    // err can hold a host errno or a Winsock code here, and both pass through the translation
    // before the guest sees them.
    err = errno_xlate(err);
  } else {
    debug_printf("sys call succeeded, ret = %d\n", result);
  }
  uint32_t code = uint32_t(err);
  // Written on success as well, where 0 replaces the code an earlier call may have left.
  memcpy(block + offsetof(SocketCallParams, wsa_error), &code, sizeof code);
  return true;
}
