/*
 * Starts host programs at the guest's request and keeps a list of those running. zpip_init takes
 * the path and numbers out of the request packet, has server_allowed check the program, then forks
 * and executes it with the arguments of guest_server_args. The packet and its pointers come from
 * the guest, so lengths and addresses are checked before use. A failure is reported and the
 * session goes on. The pid of a started server stays in the list until remove_server_child takes
 * it out, and signal_server_children reaches the servers through that list.
 */
#include "guest_server.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "config/session_config.h"
#include "core/guest_view.h"
#include "core/mon_state.h"
#include "core/proc_fatal.h"
#include "memory/memimg.h"
#include "printmsg.h"
#include "request/monitor_services.h"
#include "vxlenv.h"
#include "vxllog.h"

// Sent to a server as argument 2, which would read -1 before start-up sets the slot.
int server_slot = -1;

namespace {
// The list owns its nodes: add_server_child allocates them at the head and remove_server_child
// frees them.
struct ServerChild {
  ServerChild *next;
  pid_t pid;
};
ServerChild *server_children = nullptr;

template <class T>
T field(const uint8_t *packet, uint32_t at) {
  // Copied rather than cast, since a packet offset need not be aligned for T. The caller checks
  // the length.
  T v;
  memcpy(&v, packet + at, sizeof v);
  return v;
}

// A zero-ended text in guest memory from linear address at, bounded.
bool guest_text(uint32_t at, std::string *out) {
  for (uint32_t n = 0; n < SERVER_PATH_MAX; ++n) {
    // Looked up byte by byte, so a text may end on the last byte of guest memory.
    const uint8_t *c = guest_view_at(at + n, 1);
    if (!c) return false;
    if (!*c) {
      // An empty text asks for a view of its zero byte instead of a view of no bytes.
      out->assign(reinterpret_cast<const char *>(guest_view_at(at, n ? n : 1)), n);
      return true;
    }
  }
  return false;
}

// The text the first region descriptor of a transport packet describes; the
// descriptor must lie inside the packet, its regions inside guest memory.
bool region_text(const uint8_t *packet, uint32_t len, std::string *out) {
  uint32_t chain = field<uint32_t>(packet, 16);
  // The offset counts from the end of the 20-byte header: chain 8 puts the descriptor at byte 28.
  // Testing chain > len first keeps the subtraction from wrapping.
  if (chain > len || len - chain < 20 + sizeof(edds)) return false;
  uint32_t at = 20 + chain;
  edds ed;
  memcpy(&ed, packet + at, sizeof ed);
  if (len - at < sizeof(edds) + sizeof(edds_region) * ed.ed_num_used) return false;
  std::string text;
  for (uint16_t i = 0; i < ed.ed_num_used; ++i) {
    edds_region r;
    memcpy(&r, packet + at + sizeof(edds) + i * sizeof r, sizeof r);
    const uint8_t *bytes = guest_view_at(r.edp_paddr, r.edp_size);
    // Leaves room for a terminating zero: after 4000 bytes, a region of 95 is taken and one of 96
    // refused. The text stays below the limit, so the subtraction cannot wrap.
    if (!bytes || r.edp_size >= SERVER_PATH_MAX - text.size()) return false;
    text.append(reinterpret_cast<const char *>(bytes), r.edp_size);
  }
  // Going through c_str cuts the text at its first zero byte, if the regions hold one.
  out->assign(text.c_str());
  return true;
}

void close_descriptors_but(int keep) {
  struct rlimit rl;
  int max = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? int(rl.rlim_cur) : 1024;
  for (int fd = 3; fd < max; ++fd)
    if (fd != keep) close(fd);
  // The kept descriptor must survive execv, so its close-on-exec flag is cleared.
  if (keep >= 0) fcntl(keep, F_SETFD, 0);
}
}  // namespace

bool read_server_request(const uint8_t *packet, uint32_t len, ServerRequest *out) {
  // The last field read is the 4-byte number at 40, which ends at byte 44.
  if (len < 44) return false;
  out->irq = field<int8_t>(packet, 22);
  out->io_base = field<int16_t>(packet, 24);
  out->param3 = field<int16_t>(packet, 26);
  out->param1 = field<int32_t>(packet, 36);
  out->param2 = field<int32_t>(packet, 40);
  if (field<uint16_t>(packet, 0) == 0) {
    // A real-mode far pointer, segment in the high word: 0x12340010 gives 0x12340 + 0x10 =
    // 0x12350.
    uint32_t far = field<uint32_t>(packet, 28);
    return guest_text((far >> 16) * 16 + (far & 0xFFFF), &out->path);
  }
  return region_text(packet, len, &out->path);
}

bool server_allowed(const std::string &path, std::string *resolved) {
  char real[PATH_MAX], dir[PATH_MAX];
  if (path.empty() || path.size() >= PATH_MAX) return false;
  if (!realpath(path.c_str(), real) || !realpath(mon.staticvexal.c_str(), dir)) return false;
  const char *slash = strrchr(real, '/');
  // Both names are resolved, so links and ".." are gone before comparing. The parent must equal
  // the directory itself; a program in a subdirectory is refused.
  if (!slash || std::string(real, size_t(slash - real)) != dir) return false;
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) return false;
  // The file must belong to root and be writable by its owner alone: mode 0755 passes, 0775 does
  // not.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
  *resolved = real;
  return true;
}

// The path appears twice, as argv[0] and as the first argument, in the guest's own spelling; execv
// gets the resolved path instead. Numbers go in decimal, so an irq of -1 is "-1".
ArgVector guest_server_args(const ServerRequest &req, int slot, int memimg_fd, uint32_t dos_bytes) {
  auto dec = [](long v) { return std::to_string(v); };
  return {req.path,          req.path,         dec(slot),
          dec(req.irq),      dec(req.io_base), dec(req.param3),
          dec(memimg_fd),    "0",              dec(long(dos_bytes)),
          dec(req.param1),   dec(req.param2)};
}

void zpip_init(const uint8_t *packet, uint32_t len) {
  ServerRequest req;
  if (!read_server_request(packet, len, &req)) {
    mon_log(~0u, "zpip_init: no server path in the request\n");
    printmsg("EXEC_FAILED", 0, stderr, "%s%d", "?", ENAMETOOLONG);
    return;
  }
  mon_log(~0u, "zpip_init %s\n", req.path.c_str());
  std::string program;
  if (!server_allowed(req.path, &program)) {
    mon_log(~0u, "zpip_init: %s is not a program of %s\n", req.path.c_str(), mon.staticvexal.c_str());
    printmsg("EXEC_FAILED", 0, stderr, "%s%d", req.path.c_str(), EACCES);
    return;
  }
  int memfd = int(session_memimg.fd);
  ArgVector argv = guest_server_args(req, server_slot, memfd, uint32_t(get_dosmemsize_k()) * 1024);
  if (logFile) fflush(logFile);
  pid_t pid = fork();
  if (pid == 0) {
    become_monitor_child();
    std::string line;
    for (const std::string &a : argv) line += " " + a;
    mon_log(~0u, "exec%s\n", line.c_str());
    release_privs(RELEASE_PRIVS_CHILD);
    // Comes after the exec line is logged, because the log's descriptor may be among those closed.
    // Standard error stays open for the message if execv fails.
    close_descriptors_but(memfd);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    int err = errno;
    printmsg("EXEC_FAILED", 0, stderr, "%s%d", req.path.c_str(), err);
    _exit(1);
  }
  if (pid < 0) {
    int err = errno;
    mon_log(~0u, "zpip_init:fork failed err=%d\n", err);
    printmsg("FORK_EXEC_FAIL", 0, stderr, "%d%s", err, req.path.c_str());
    return;
  }
  add_server_child(pid);
  mon_log(~0u, "zpip_init: child pid %d.\n", int(pid));
}

void add_server_child(pid_t pid) {
  server_children = new ServerChild{server_children, pid};
}

// Walks the links rather than the nodes, so the head needs no special case. False means that the
// pid is not a server of this list.
bool remove_server_child(pid_t pid) {
  for (ServerChild **p = &server_children; *p; p = &(*p)->next) {
    if ((*p)->pid != pid) continue;
    ServerChild *gone = *p;
    *p = gone->next;
    delete gone;
    return true;
  }
  return false;
}

void signal_server_children(int sig) {
  for (ServerChild *c = server_children; c; c = c->next) kill(c->pid, sig);
}
