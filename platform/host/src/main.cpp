// hostkernel: the simulated host kernel, and the commands that drive it.
//
//   hostkernel start [--socket PATH] [--devroot DIR] [--log FILE]
//                    [--stepped-jiffies] [--cmos-floppy TYPES] [--serial SOCKET]...
//                    [--foreground [--ready-fd N]] [--die-with-parent]
//   hostkernel insmod MODULE.so [symbol=value ...]
//   hostkernel rmmod NAME
//   hostkernel tick N                   (stepped jiffies: advance N ticks)
//   hostkernel inject NAME PASS FAIL    (let PASS calls succeed, fail FAIL)
//   hostkernel swap PRIORITY            (the memory-pressure hook, as page reclaim runs it)
//   hostkernel frames                   (referenced frames: "frame references" per line)
//   hostkernel stop
//   hostkernel mknod PATH DRIVER MINOR MODE   (a node file, e.g. "Vexal 128")
//
// The socket and device root default to VEXAL_HOSTKERNEL_SOCKET and
// VEXAL_DEVROOT, the log to VEXAL_HOSTKERNEL_LOG.
#include <hkproto/protocol.h>
#include <hkproto/wire.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "server.h"
#include "core/klock.h"
#include "core/printk_log.h"
#include "devices/files.h"
#include "devices/watcher.h"
#include "drivers/host_cmos.h"
#include "drivers/serial_line.h"
#include "drivers/zpip.h"
#include "memory/physmem.h"

namespace {

using hkproto::Op;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset, so the fallback is used.
  return v && *v ? v : fallback;
}

int usage() {
  std::fprintf(stderr,
               "usage: hostkernel start [--socket PATH] [--devroot DIR] [--log FILE] [--stepped-jiffies]\n"
               "                        [--cmos-floppy TYPES] [--serial SOCKET]... [--foreground [--ready-fd N]]\n"
               "                        [--die-with-parent]\n"
               "       hostkernel insmod MODULE [symbol=value ...] | rmmod NAME | tick N\n"
               "       hostkernel inject NAME PASS FAIL | swap PRIORITY | frames | stop\n"
               "       hostkernel mknod PATH DRIVER MINOR MODE\n"
               "       hostkernel ppi screen|keyboard DRIVER [DATA]\n");
  return 2;
}

// Runs the host kernel in this process with --foreground, otherwise in a forked child. The parent
// then waits for one byte to arrive on a pipe, prints the child's pid and returns 0, or returns 1
// when the pipe closes without a byte.
int start(int argc, char** argv) {
  hk::ServerConfig config;
  // Built-in defaults give way to the environment, and the options parsed below override both.
  config.socket_path = env_or(hkproto::kEnvSocket, hkproto::kDefaultSocket);
  std::string devroot = env_or(hkproto::kEnvDevRoot, hkproto::kDefaultDevRoot);
  std::string log = env_or(hkproto::kEnvLog, "/var/log/vexal-hostkernel.log");
  bool foreground = false, die_with_parent = false;
  uint8_t cmos_floppy = 0;
  std::vector<std::string> serial_sockets;
  int ready_fd = -1;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // An option that lacks its value fails its test and falls through to usage(), as does a
    // --serial beyond kSerialLines.
    bool has_value = i + 1 < argc;
    if (a == "--socket" && has_value) config.socket_path = argv[++i];
    else if (a == "--devroot" && has_value) devroot = argv[++i];
    else if (a == "--log" && has_value) log = argv[++i];
    else if (a == "--stepped-jiffies") config.stepped_jiffies = true;
    else if (a == "--cmos-floppy" && has_value) cmos_floppy = uint8_t(std::strtoul(argv[++i], nullptr, 0));
    else if (a == "--serial" && has_value && serial_sockets.size() < hk::kSerialLines)
      serial_sockets.push_back(argv[++i]);
    else if (a == "--foreground") foreground = true;
    else if (a == "--die-with-parent") die_with_parent = true;
    else if (a == "--ready-fd" && has_value) ready_fd = std::atoi(argv[++i]);
    else return usage();
  }
  // Opened before the fork, while stderr still belongs to the caller, so that a bad log path is
  // reported there.
  if (!hk::printk_open(log)) {
    std::fprintf(stderr, "hostkernel: cannot open log %s: %s\n", log.c_str(), std::strerror(errno));
    return 1;
  }
  // ready[1] is the descriptor handed to server_run. In the foreground it is the --ready-fd
  // number, or -1 without one; otherwise pipe2 overwrites both entries.
  int ready[2] = {-1, ready_fd};
  if (!foreground && pipe2(ready, O_CLOEXEC) != 0) return 1;
  if (!foreground) {
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
      // Without this close the parent would hold a write end itself, and the read below would
      // never see end of file if the child died early.
      close(ready[1]);
      char byte;
      bool ok = read(ready[0], &byte, 1) == 1;
      if (ok) std::printf("%d\n", int(child));
      return ok ? 0 : 1;
    }
    setsid();
    // A daemon keeps none of its caller's terminal or pipes.
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
      for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
      close(null_fd);
    }
  }
  if (ready[0] >= 0) close(ready[0]);
  if (die_with_parent) prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Writing to a socket whose peer has gone then fails with EPIPE instead of killing the host
  // kernel.
  std::signal(SIGPIPE, SIG_IGN);
  // Every open file of a node holds a descriptor here.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (!hk::physmem_init()) {
    std::fprintf(stderr, "hostkernel: no memory for the simulated physical memory\n");
    return 1;
  }
  hk::files_set_devroot(devroot);
  {
    // The host's own drivers.
    hk::Entry entry(nullptr);
    // The first registration that fails ends the start. The entry lasts to the end of this block,
    // so it is destroyed before the watcher and the server begin.
    if (!hk::zpip_register() || !hk::host_cmos_register(cmos_floppy) || !hk::serial_lines_register(serial_sockets))
      return 1;
  }
  hk::watcher_start();
  // A return from here counts as a failure to listen, with err as the errno value printed below.
  int err = hk::server_run(config, ready[1]);
  std::fprintf(stderr, "hostkernel: cannot listen on %s: %s\n", config.socket_path.c_str(), std::strerror(err));
  return 1;
}

// Sends one administration request and prints what failed.
int admin(Op op, const std::string& payload, uint32_t a1, uint32_t a2, const char* what) {
  // There is no --socket option here: a host kernel started on another path is reached by setting
  // the environment variable to it.
  std::string path = env_or(hkproto::kEnvSocket, hkproto::kDefaultSocket);
  int sock = hkproto::channel_socket();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "hostkernel: %s: no host kernel at %s: %s\n", what, path.c_str(), std::strerror(errno));
    return 1;
  }
  hkproto::Request req{uint32_t(op), 1, a1, a2, 0, 0};
  if (!hkproto::send_message(sock, &req, sizeof req, payload.data(), payload.size(), nullptr, 0)) return 1;
  std::vector<char> buf(hkproto::kMaxMessage);
  std::vector<int> fds;
  size_t len = 0;
  auto got = hkproto::recv_message(sock, buf.data(), &len, fds);
  // Received descriptors belong to this process now, and no command here uses them.
  for (int fd : fds) close(fd);
  if (op == Op::Stop) return 0;  // the host kernel is gone
  hkproto::Reply reply{};
  if (got != hkproto::RecvResult::Ok || len < sizeof reply) {
    std::fprintf(stderr, "hostkernel: %s: no answer\n", what);
    return 1;
  }
  std::memcpy(&reply, buf.data(), sizeof reply);
  // Errors come back as negated errno values, so -2 prints the text for ENOENT.
  if (reply.result < 0) {
    std::fprintf(stderr, "hostkernel: %s: %s\n", what, std::strerror(-reply.result));
    return 1;
  }
  if (op == Op::Tick) std::printf("%u\n", reply.value);
  // The report follows the Reply as plain bytes without relying on a terminator, so its length is
  // the message length less the header.
  if (op == Op::Frames) std::fwrite(buf.data() + sizeof reply, 1, len - sizeof reply, stdout);
  return 0;
}

// Writes the node file whole, then moves it into place.
int make_node(const std::string& path, const std::string& driver, const char* minor_text, const char* mode_text) {
  char* end = nullptr;
  unsigned long minor = std::strtoul(minor_text, &end, 10);
  // The whole text must be a decimal number: "128" passes, while "", "128x" and "256" fail.
  // Decided here because the next call reuses end.
  bool minor_ok = *minor_text && !*end && minor <= 255;
  // Octal, as chmod takes it: "666" gives 0666, and an 8 or 9 is refused through *end.
  unsigned long mode = std::strtoul(mode_text, &end, 8);
  if (!minor_ok || !*mode_text || *end || mode > 07777 || driver.empty() ||
      driver.find_first_of(" \t\n") != std::string::npos) {
    std::fprintf(stderr, "hostkernel: mknod: bad driver, minor or mode\n");
    return 2;
  }
  // Beside the target, so the rename stays on one file system and readers see the old node or the
  // whole new one.
  std::string tmp = path + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::string text = driver + " " + std::to_string(minor) + "\n";
  // fchmod sets the mode free of the umask, and before the rename, so the node never appears with
  // the temporary 0600.
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) && fchmod(fd, mode_t(mode)) == 0;
  if (fd >= 0) close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "hostkernel: mknod %s: %s\n", path.c_str(), std::strerror(errno));
    unlink(tmp.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "start") return start(argc - 2, argv + 2);
  if (cmd == "insmod" && argc >= 3) {
    std::string payload = argv[2];
    // Null bytes separate the arguments: insmod m.so a=1 sends m.so, a null byte, then a=1.
    for (int i = 3; i < argc; ++i) payload += std::string(1, '\0') + argv[i];
    return admin(Op::Insmod, payload, 0, 0, "insmod");
  }
  if (cmd == "rmmod" && argc == 3) return admin(Op::Rmmod, argv[2], 0, 0, "rmmod");
  // Base 0 accepts 16, 0x10 and 020 alike; a command word with a wrong argument count falls to
  // usage() at the end.
  if (cmd == "tick" && argc == 3) return admin(Op::Tick, "", uint32_t(std::strtoul(argv[2], nullptr, 0)), 0, "tick");
  if (cmd == "inject" && argc == 5)
    return admin(Op::Inject, argv[2], uint32_t(std::strtoul(argv[3], nullptr, 0)),
                 uint32_t(std::strtoul(argv[4], nullptr, 0)), "inject");
  if (cmd == "mknod" && argc == 6) return make_node(argv[2], argv[3], argv[4], argv[5]);
  // DATA may be left out and is then sent as 0.
  if (cmd == "ppi" && (argc == 4 || argc == 5))
    return admin(Op::PpiRegister, std::string(argv[2]) + '\0' + argv[3],
                 argc == 5 ? uint32_t(std::strtoul(argv[4], nullptr, 0)) : 0, 0, "ppi");
  if (cmd == "swap" && argc == 3) return admin(Op::Swap, "", uint32_t(std::strtoul(argv[2], nullptr, 0)), 0, "swap");
  if (cmd == "frames" && argc == 2) return admin(Op::Frames, "", 0, 0, "frames");
  if (cmd == "stop" && argc == 2) return admin(Op::Stop, "", 0, 0, "stop");
  return usage();
}
