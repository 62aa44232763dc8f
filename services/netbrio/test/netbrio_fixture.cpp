/*
 * Runs netbrio_main in a forked child and plays the guest and its device towards it. Parent and
 * child share a memory image file, where the parent lays out buffers, descriptors and the call
 * block, and a socketpair, which carries command bytes one way and responses the other. A call is
 * written to memory first, then its command byte is sent, and results are read only after the
 * acknowledgement. Events that arrive in between are queued for a later wait. Helper programs that
 * act as network peers are started over pipes.
 */
#include "netbrio_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netbrio_server.h"
#include "zpip_client.h"

namespace {
// Set in the child only, after the fork; fake_open hands out duplicates, so closing one leaves
// this descriptor open.
int device_end = -1;
int fake_open(const char *, int) { return dup(device_end); }
int fake_ioctl(int, unsigned long request, void *) { return request == hkproto::ZPIP_INIT ? 0 : -1; }

// A stream may deliver a response in parts, so this reads on until n bytes are there. The timeout
// starts anew for each part. False also means end of stream or an error.
bool read_full(int fd, void *buf, size_t n, int timeout_ms) {
  auto *p = static_cast<uint8_t *>(buf);
  while (n) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) != 1) return false;
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}
}  // namespace

bool Netbrio::start(uint32_t block_at, int argc_limit, const char *slot_text) {
  return start_args(std::to_string(block_at), argc_limit, slot_text);
}

bool Netbrio::start_up() {
  // The first response must be taken here: call() gives up on a response that is neither an event
  // nor an acknowledgement.
  NetbrioResponse r;
  return start() && response(&r) && r.type == NETBRIO_UP;
}

bool Netbrio::start_with_block_text(const char *block_text) { return start_args(block_text, 11, "3"); }

bool Netbrio::start_args(const std::string &block, int argc_limit, const char *slot_text) {
  signal(SIGPIPE, SIG_IGN);  // a netbrio that ended must not end the test
  char name[] = "/tmp/netbrio-image.XXXXXX";
  image_fd = mkstemp(name);
  if (image_fd < 0) return false;
  // The file lives on without a name through its descriptor, which the child inherits and gets as
  // a number in its arguments.
  unlink(name);
  if (ftruncate(image_fd, kGuestBytes) != 0) return false;
  void *at = mmap(nullptr, kGuestBytes, PROT_READ | PROT_WRITE, MAP_SHARED, image_fd, 0);
  if (at == MAP_FAILED) return false;
  mem = static_cast<uint8_t *>(at);
  int pair[2];
  // Close-on-exec keeps peers started later from holding the socketpair open.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  guest_end = pair[0];
  log_path = "/tmp/netbrio-test-" + std::to_string(getpid()) + "-" + std::to_string(image_fd) + ".log";
  unlink(log_path.c_str());
  pid = fork();
  if (pid < 0) return false;
  // The child does not exec, so the replaced device functions stay in force inside netbrio_main.
  if (pid == 0) {
    close(pair[0]);
    device_end = pair[1];
    zpip_device = ZpipDeviceOps{fake_open, fake_ioctl};
    setenv("NETBRIO_LOG", ("ffffffff:" + log_path).c_str(), 1);
    std::string fd = std::to_string(image_fd);
    std::string dos = std::to_string(kGuestBytes), path = "/opt/daxholm/netbrio";
    std::vector<std::string> args = {path, path, slot_text, "11", "1552", "0", fd, "0", dos, block, "0"};
    std::vector<char *> argv;
    for (int i = 0; i < argc_limit && i < int(args.size()); ++i) argv.push_back(const_cast<char *>(args[size_t(i)].c_str()));
    argv.push_back(nullptr);
    // _exit skips the exit handlers and static destructors that the child inherited from the test
    // program.
    _exit(netbrio_main(int(argv.size() - 1), argv.data()));
  }
  // With this copy closed, the end of netbrio shows up as end of stream on guest_end.
  close(pair[1]);
  return true;
}

int Netbrio::stop() {
  if (pid <= 0) return -1;
  int status;
  if (waitpid(pid, &status, WNOHANG) != pid) {
    // Allows about a second (100 rounds of 10 ms) for a normal end before SIGKILL.
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) != pid; ++i) {
      if (i == 99) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      usleep(10000);
    }
  }
  // Keeps the destructor from signalling a process number that may be in use again.
  pid = -1;
  return status;
}

Netbrio::~Netbrio() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (guest_end >= 0) close(guest_end);
  if (!log_path.empty()) unlink(log_path.c_str());
  if (mem) munmap(mem, kGuestBytes);
  if (image_fd >= 0) close(image_fd);
}

uint32_t Netbrio::alloc(uint32_t len, const void *data) {
  uint32_t at = next_free;
  // Rounds up to 16: 20 bytes take 32 plus the gap, so the next region starts 48 bytes on. Regions
  // are not given back.
  next_free += (len + 15) & ~15u;
  next_free += 16;  // a gap, so that no two regions touch
  if (data) memcpy(mem + at, data, len);
  else memset(mem + at, 0, len);
  return at;
}

uint32_t Netbrio::edds(const std::vector<std::pair<uint32_t, uint32_t>> &regions, uint32_t region_size) {
  uint32_t total = 0;
  for (const auto &r : regions) total += r.second;
  // Layout: total size at 0, the region count at 12 and again at 14, then 8 bytes of address and
  // length per region from 16 on. Two regions take 32 bytes.
  uint32_t at = alloc(uint32_t(16 + 8 * regions.size()));
  uint32_t size = region_size ? region_size : total;
  uint16_t n = uint16_t(regions.size());
  memcpy(mem + at, &size, 4);
  memcpy(mem + at + 12, &n, 2);
  memcpy(mem + at + 14, &n, 2);
  for (size_t i = 0; i < regions.size(); ++i) {
    memcpy(mem + at + 16 + 8 * i, &regions[i].first, 4);
    memcpy(mem + at + 20 + 8 * i, &regions[i].second, 4);
  }
  return at;
}

uint32_t Netbrio::buffer(uint32_t len, const void *data, int pieces) {
  std::vector<std::pair<uint32_t, uint32_t>> regions;
  uint32_t done = 0;
  for (int i = 0; i < pieces; ++i) {
    // The last piece takes the remainder: 20 bytes in 3 pieces become 6, 6 and 8.
    uint32_t n = i == pieces - 1 ? len - done : len / uint32_t(pieces);
    const uint8_t *src = data ? static_cast<const uint8_t *>(data) + done : nullptr;
    regions.push_back({alloc(n, src), n});
    done += n;
  }
  return edds(regions);
}

std::vector<uint8_t> Netbrio::bytes(uint32_t edds_at) {
  uint16_t n;
  memcpy(&n, mem + edds_at + 14, 2);
  std::vector<uint8_t> all;
  for (uint16_t i = 0; i < n; ++i) {
    uint32_t at, len;
    memcpy(&at, mem + edds_at + 16 + 8 * i, 4);
    memcpy(&len, mem + edds_at + 20 + 8 * i, 4);
    all.insert(all.end(), mem + at, mem + at + len);
  }
  return all;
}

uint32_t Netbrio::word_at(uint32_t edds_at) {
  std::vector<uint8_t> b = bytes(edds_at);
  uint32_t v = 0;
  if (b.size() >= 4) memcpy(&v, b.data(), 4);
  return v;
}

uint32_t Netbrio::inet(uint16_t port, int pieces) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return buffer(sizeof sin, &sin, pieces);
}

CallResult Netbrio::call(uint32_t number, const std::vector<Arg> &args, Arg ret, uint32_t count) {
  SocketCallParams block{};
  block.call = number;
  block.count = count ? count : uint32_t(args.size() ? args.size() : 1);
  for (size_t i = 0; i < args.size() && i < SOCKET_CALL_SLOTS; ++i) block.param[i] = {args[i].value, args[i].kind, 0};
  block.ret = {ret.value, ret.kind, 0};
  // A marker that stays visible if netbrio acknowledges without writing an error code.
  block.wsa_error = 0xdeadbeef;
  memcpy(mem + kBlockAt, &block, sizeof block);
  uint8_t cmd = uint8_t(number) ? uint8_t(number) : 1;  // 0 would unload
  if (write(guest_end, &cmd, 1) != 1) return {0, 0xffffffff};
  NetbrioResponse r;
  while (response(&r)) {
    // An event can overtake the acknowledgement; it is kept for event().
    if (r.type == NETBRIO_EVENT) {
      events.push_back({r.arg, r.socket});
      continue;
    }
    if (r.type != NETBRIO_ACK) break;
    memcpy(&block, mem + kBlockAt, sizeof block);
    return {int16_t(block.ret.value & 0xffff), block.wsa_error};
  }
  // Differs from the 0xffffffff above: the command was sent, but no acknowledgement came.
  return {0, 0xfffffffe};
}

bool Netbrio::response(NetbrioResponse *r, int timeout_ms) { return read_full(guest_end, r, sizeof *r, timeout_ms); }

bool Netbrio::event(uint16_t socket, uint8_t bits, int timeout_ms) {
  for (;;) {
    // Queued events are searched before new responses are read. One event must hold all the bits;
    // events that do not match stay queued.
    for (auto it = events.begin(); it != events.end(); ++it)
      if (it->socket == socket && (it->bits & bits) == bits) {
        events.erase(it);
        return true;
      }
    NetbrioResponse r;
    if (!response(&r, timeout_ms)) return false;
    if (r.type == NETBRIO_EVENT) events.push_back({r.arg, r.socket});
  }
}

std::vector<int> Netbrio::open_fds() {
  std::vector<int> fds;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(dir.c_str());
  if (!d) return fds;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') fds.push_back(atoi(e->d_name));
  closedir(d);
  return fds;
}

bool Peer::start(const std::vector<std::string> &argv, const std::string &input, bool wait_ready) {
  int outp[2], inp[2];
  if (pipe(outp) != 0 || pipe(inp) != 0) return false;
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(inp[0], 0);
    dup2(outp[1], 1);
    for (int fd : {inp[0], inp[1], outp[0], outp[1]}) close(fd);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if the program could not be executed.
    _exit(127);
  }
  close(inp[0]);
  close(outp[1]);
  if (!input.empty() && write(inp[1], input.data(), input.size()) != ssize_t(input.size())) return false;
  // Gives the program its end of input.
  close(inp[1]);
  char line[6] = {};
  bool ok = !wait_ready || (read_full(outp[0], line, 6, 5000) && std::string(line, 6) == "ready\n");
  close(outp[0]);
  return ok;
}

// Blocks without a timeout. The raw wait status is 0 only for a normal exit with code 0.
int Peer::wait() {
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  pid = -1;
  return status;
}

Peer::~Peer() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

std::string peer_script() { return NETBRIO_PEER_SCRIPT; }
