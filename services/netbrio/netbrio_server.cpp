/*
 * Runs the netbrio process from start-up to exit. netbrio_main reads the command line, opens the
 * packet device, maps guest memory and checks where the call block lies before it reports
 * NETBRIO_UP and enters process_events. That loop selects over the device and the watched sockets:
 * a byte on the device leads to do_socket_call on the block in guest memory, a ready socket to a
 * NETBRIO_EVENT response. Caught signals only set flags, which the loop deals with between turns.
 * device and block_at are set during start-up and must be valid before the loop begins.
 */
#include "netbrio_server.h"

#include <sys/mman.h>
#include <sys/select.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "guest/guest_memory.h"
#include "netbrio_abi.h"
#include "socket_calls.h"
#include "vxllog.h"
#include "watch_sets.h"
#include "wsa_errors.h"
#include "zpip_client.h"

const char *progName = "netbrio";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {
  debug_printf("sovan_done: winsock exiting\n");
  log_flush();
}

namespace {

constexpr int kToggleLogSignal = 30;
// Bit of dbgEnable that adds the three descriptor sets to the log on each turn; do_socket_call
// tests the same bit before it dumps the block.
constexpr uint32_t kDumpMask = 0x80000000u;
constexpr int kFailStatus = 2;

// The numbers of the command line: argv[n + 1] is the server's argument n.
struct CommandLine {
  // Kept wide so that netbrio_main can check ranges before narrowing: a block_offset of 4294967296
  // is refused there instead of turning into 0 as a uint32_t.
  long long slot, irq, io_base, memimg_fd, dos_bytes, block_offset;
};
constexpr int kArgsRead = 10;  // argv[0] .. argv[9] (argument 8)

// Takes a decimal number that fills the whole text: "12x" fails on *end, an overflow on errno, and
// *out is then left alone. A minus sign is accepted, so callers check the range themselves.
bool number(const char *text, long long *out) {
  if (!text || !*text) return false;
  char *end;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}

bool parse_command_line(int argc, char **argv, CommandLine *cl) {
  if (argc < kArgsRead) return false;
  // Stops at the first bad number and leaves the later fields unset, so cl may be read only after
  // a true result.
  return number(argv[2], &cl->slot) && number(argv[3], &cl->irq) && number(argv[4], &cl->io_base) &&
         number(argv[6], &cl->memimg_fd) && number(argv[8], &cl->dos_bytes) && number(argv[9], &cl->block_offset);
}

int device = -1;
uint32_t block_at = 0;

// Signals are noted in the handler and dealt with between turns of the loop.
volatile sig_atomic_t pending_signals[65];

void netbrio_sighandler(int sig) {
  // The handler can run between a failed call and the read of its errno, so it puts the old value
  // back.
  int saved = errno;
  if (sig > 0 && sig < 65) pending_signals[sig] = 1;
  errno = saved;
}

void handle_signals() {
  for (int sig = 1; sig < 65; ++sig) {
    if (!pending_signals[sig]) continue;
    // Cleared before the signal is handled, so one that arrives meanwhile is kept for the next
    // turn. Several arrivals of one signal between turns count as one.
    pending_signals[sig] = 0;
    debug_printf("\nCaught signal %d\n", sig);
    if (sig == SIGPIPE) debug_printf("SIGPIPE: signal ignored\n");
    else if (sig == kToggleLogSignal) log_toggle_onoff();
    else debug_printf("Unknown signal\n");
    log_flush();
  }
}

void install_signals() {
  // sa_flags stays 0, without SA_RESTART, so an interrupted host call can end with EINTR;
  // process_events and retried() in the socket calls both allow for that.
  struct sigaction sa {};
  sa.sa_handler = netbrio_sighandler;
  sigemptyset(&sa.sa_mask);
  sigaction(kToggleLogSignal, &sa, nullptr);
  // Caught because the default action would end netbrio when the guest sends on a connection its
  // peer has closed; the send fails with EPIPE instead.
  sigaction(SIGPIPE, &sa, nullptr);
  signal(SIGURG, SIG_IGN);
}

void send_response(uint8_t type, uint8_t arg, uint16_t socket) {
  NetbrioResponse r{type, arg, socket};
  if (!zpip_write(device, &r, sizeof r)) debug_printf("SendResponse: write failed, errno %d\n", errno);
}

// Sends nothing to the guest: a caller that already has the device open sends NETBRIO_FAIL first.
[[noreturn]] void fail_exit() {
  sovan_done();
  exit(kFailStatus);
}

void dump_fdset(const char *name, const fd_set *set, int nfds) {
  debug_printf("%s:", name);
  for (int fd = 0; fd < nfds; ++fd)
    if (FD_ISSET(fd, set)) debug_printf(" %d", fd);
  debug_printf("\n");
}

// One packet-device command: false when netbrio is to end.
bool serve_command() {
  uint8_t cmd;
  ssize_t n = zpip_read(device, &cmd, 1);
  if (n < 0) {
    debug_printf("Shutdown: zpip read error = %d\n", errno);
    return false;
  }
  if (n == 0) {
    debug_printf("Shutdown: DOS process exit\n");
    return false;
  }
  const char *name = sock_func_name(cmd);
  if (name) debug_printf("ProcessEvents: Got winsock cmd: %s\n", name);
  else debug_printf("ProcessEvents: Got winsock cmd: %u\n", unsigned(cmd));
  // The command byte matters only for the log and for this exit; the call that is carried out is
  // the one numbered in the block.
  if (cmd == 0) {
    debug_printf("Shutdown: DLL unloaded\n");
    return false;
  }
  if (!do_socket_call(block_at)) {
    send_response(NETBRIO_FAIL, 0, 0);
    fail_exit();
  }
  // Sent after do_socket_call has written the result and error code, so the guest finds them in
  // the block once it sees the ACK.
  send_response(NETBRIO_ACK, 0, 0);
  debug_printf("ProcessEvents: Sent NETBRIO_ACK\n\n");
  return true;
}

// Reports the ready sockets; each reported event leaves its watch set.
void report_events(const fd_set &reads, const fd_set &writes, const fd_set &excepts, int ready) {
  // ready counts set bits, not sockets: one that is both readable and writable takes 2 off it and
  // gives a single response with bits 3. The scan ends early once every bit is accounted for.
  for (int s = 0; s <= max_socknum && ready > 0; ++s) {
    if (s == device) continue;
    uint8_t bits = 0;
    // select reports a condition for as long as it lasts, so a socket left in its set would raise
    // the same event on every turn.
    if (FD_ISSET(s, &reads)) bits |= EVENT_READ, FD_CLR(s, &ReadSockets), --ready;
    if (FD_ISSET(s, &writes)) bits |= EVENT_WRITE, FD_CLR(s, &WriteSockets), --ready;
    if (FD_ISSET(s, &excepts)) bits |= EVENT_EXCEPT, FD_CLR(s, &ExceptSockets), --ready;
    if (!bits) continue;
    send_response(NETBRIO_EVENT, bits, uint16_t(s));
    debug_printf("ProcessEvents: Event %x on socket %d\n", bits, s);
  }
  if (ready > 0) debug_printf("ProcessEvents: %d ready descriptors not found\n", ready);
}

void process_events() {
  // Set after a command was served while sockets were ready too, so that a stream of commands
  // cannot keep their events waiting.
  bool events_first = false;
  for (;;) {
    handle_signals();
    // select overwrites the sets it is given, so each turn works on fresh copies.
    fd_set reads = ReadSockets, writes = WriteSockets, excepts = ExceptSockets;
    FD_SET(device, &reads);
    int nfds = (max_socknum > device ? max_socknum : device) + 1;
    debug_printf("main loop: doing select, nfds = %d\n", nfds);
    if (dbgEnable & kDumpMask) {
      dump_fdset("read", &reads, nfds);
      dump_fdset("write", &writes, nfds);
      dump_fdset("except", &excepts, nfds);
    }
    int ready = select(nfds, &reads, &writes, &excepts, nullptr);
    // Back to the top, where handle_signals deals with the signal that broke the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      debug_printf("Shutdown: select error = %d\n", errno);
      return;
    }
    if (ready == 0) {
      debug_printf("Shutdown: unexpect select return 0\n");
      return;
    }
    bool device_ready = FD_ISSET(device, &reads);
    // With ready at 3 on two turns running, the first serves the command and the second puts the
    // device off and reports the 2 sockets. With ready at 1 only the device is waiting, so it is
    // served at once.
    if (device_ready && events_first && ready > 1) {
      debug_printf("ProcessEvents: giving Events priority\n");
      device_ready = false;
    }
    events_first = false;
    if (device_ready) {
      if (!serve_command()) return;
      events_first = ready > 1;
      // The command may have closed sockets or changed the watch sets, so this turn's results are
      // dropped and select runs again.
      continue;
    }
    int sockets_ready = ready - (FD_ISSET(device, &reads) ? 1 : 0);
    FD_CLR(device, &reads);
    report_events(reads, writes, excepts, sockets_ready);
  }
}

}  // namespace

int netbrio_main(int argc, char **argv) {
  log_setup("NETBRIO_LOG", "netbrio.log", 0xffff, &logFile, &dbgEnable, nullptr, progName);
  debug_printf("Starting winsock...\n");
  init_unix_err();
  CommandLine cl;
  // The range tests on dos_bytes rely on || stopping when parsing fails, as the field may be unset
  // then.
  if (!parse_command_line(argc, argv, &cl) || cl.dos_bytes <= 0 || cl.dos_bytes > INT32_MAX) {
    debug_printf("netbrio: bad command line (%d arguments)\n", argc);
    fail_exit();
  }
  debug_printf("ws_server: zpip init: vm86pid %lld, irq 0x%llx. iobase 0x%llx\n", cl.slot, cl.irq, cl.io_base);
  ZpipStep step;
  device = zpip_open_bound(int32_t(cl.slot), uint16_t(cl.io_base), uint8_t(cl.irq), &step);
  if (device < 0) {
    if (step == ZpipStep::open) debug_printf("Couldn't open %s, errno: %d\n", ZPIP_DEVICE_PATH, errno);
    else debug_printf("ZPIP_INIT failed, errno: %d\n", errno);
    debug_printf("Couldn't initialize ZPIP device - exiting\n");
    fail_exit();
  }
  watch_sets_init(device);
  install_signals();
  if (cl.memimg_fd < 0 || cl.memimg_fd > INT32_MAX || !attach_shared_mem(int(cl.memimg_fd), uint32_t(cl.dos_bytes), PROT_READ | PROT_WRITE)) {
    debug_printf("Couldn't attach shared memory - exiting\n");
    send_response(NETBRIO_FAIL, 0, 0);
    fail_exit();
  }
  debug_printf("Attached shared memory at %p\n", guest_base());
  // Checks all 120 bytes of the block once; do_socket_call uses the address without testing it
  // again.
  if (cl.block_offset < 0 || cl.block_offset > UINT32_MAX ||
      !guest_ptr(uint32_t(cl.block_offset), sizeof(SocketCallParams))) {
    debug_printf("netbrio: call block at %llx lies outside guest memory\n", cl.block_offset);
    send_response(NETBRIO_FAIL, 0, 0);
    fail_exit();
  }
  block_at = uint32_t(cl.block_offset);
  debug_printf("Argument structure address: %p\n", static_cast<void *>(guest_ptr(block_at, 1)));
  // Sent last, when the device, the memory and the block are all ready for a first command.
  send_response(NETBRIO_UP, 0, 0);
  process_events();
  sovan_done();
  return 0;
}
