// What netbrio exchanges with the guest's sockets driver: the call block in
// guest memory, the response words on the packet device, the call numbers.
#pragma once

#include <cstdint>

// One parameter slot of the call block.
struct SocketCallParam {
  uint32_t value;   // PARM_VAL: the argument; otherwise the guest address of an edds
  uint32_t kind;    // PARM_VAL, PARM_OUT, or any other value: an input buffer
  uint32_t unused;
};
static_assert(sizeof(SocketCallParam) == 12, "parameter slot");

constexpr uint32_t SOCKET_CALL_SLOTS = 8;

// The call block (little-endian, in guest memory at the command line's offset).
struct SocketCallParams {
  uint32_t call;                          // SockFunc number
  uint32_t count;                         // slots used, 1 to 8; 0 is a bogus block
  SocketCallParam param[SOCKET_CALL_SLOTS];
  SocketCallParam ret;                    // the result: PARM_VAL in place, else an edds
  uint32_t wsa_error;                     // Winsock error code, 0 on success
};
static_assert(sizeof(SocketCallParams) == 120, "call block");

enum : uint32_t { PARM_VAL = 1, PARM_OUT = 2 };

// The response word: type, argument, socket.
struct NetbrioResponse {
  uint8_t type;
  uint8_t arg;
  uint16_t socket;
};
static_assert(sizeof(NetbrioResponse) == 4, "response word");

enum : uint8_t { NETBRIO_UP = 1, NETBRIO_ACK = 2, NETBRIO_EVENT = 3, NETBRIO_FAIL = 4 };
// Event bits of NETBRIO_EVENT and SETEVENT.
enum : uint8_t { EVENT_READ = 1, EVENT_WRITE = 2, EVENT_EXCEPT = 4 };

enum SockFunc : uint32_t {
  SF_EXIT, SF_SOCKET, SF_BIND, SF_RECVFROM, SF_SENDTO, SF_CONNECT, SF_LISTEN, SF_ACCEPT, SF_RECV,
  SF_CLOSESOCKET, SF_SEND, SF_SELECT, SF_SHUTDOWN, SF_GETSOCKOPT, SF_SETSOCKOPT, SF_GETPEERNAME,
  SF_GETSOCKNAME, SF_GETHOSTNAME, SF_GETHOSTBYADDR, SF_GETHOSTBYNAME, SF_GETPROTOBYNAME,
  SF_GETPROTOBYNUMBER, SF_GETSERVBYNAME, SF_GETSERVBYPORT, SF_IOCTLSOCKET, SF_SETEVENT,
  SF_COUNT
};
// The name of a call or command byte for the log; null above the table.
const char *sock_func_name(uint32_t call);

// Winsock error codes that netbrio answers itself.
enum : int {
  WSA_BASE = 10000,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEWOULDBLOCK = 10035,
  WSAENOTSOCK = 10038,
  WSAEAFNOSUPPORT = 10047,
};
