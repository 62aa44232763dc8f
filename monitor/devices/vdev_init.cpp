/*
 * Brings up the virtual devices of a session and later serves the guest's requests to release or
 * take back a COM port. vminitdev drives the start: it attaches the clock and, for one network
 * type, the card, edits the CMOS registers, then walks the attach list record by record. Each
 * record is split into name, value, flags and token, and its first character sends it to a direct
 * attachment or to a device node. An attachment lasts as long as its descriptor, so successful
 * paths leave descriptors open on purpose. The slot and the COM port table are kept in globals,
 * which the disconnect and reconnect requests need, so vminitdev must run before them.
 */
#include "vdev_init.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "config/drive_paths.h"
#include "config/session_config.h"
#include "core/mon_state.h"
#include "dev_nodes.h"
#include "memory/umb.h"
#include "printmsg.h"
#include "vexaladmin.h"
#include "vxlenv.h"
#include "vxllog.h"

// The index is the port number minus one. init_opt_dev fills an entry when the record names a COM
// node, and comm_disconnect_reconnect rebuilds the record from it.
ComPort com_ports[2];
int vdev_slot = -1;

namespace {
constexpr uint32_t kDeviceWord = 0x4E0;

// A signal can interrupt an open, so EINTR is retried; other errors return -1 with errno set.
int open_retry(const char *path, int flags) {
  int fd;
  do fd = open(path, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The message of an attach failure by its action: the plain form for abort,
// the "_W" form for warn, nothing for go on.
void report(FailAction action, const char *id, const std::string &a, const std::string &b) {
  if (action == FAIL_GO_ON) return;
  std::string msg = std::string(id) + (action == FAIL_WARN ? "_W" : "");
  printmsg(msg.c_str(), 0, stderr, "%s%s", a.c_str(), b.c_str());
}

int cmos_transfer(int fd, unsigned long request, cmos_req *req) {
  if (node_ioctl(fd, request, req) >= 0) return 0;
  printmsg("INIT_FAIL", 0, stderr, "%s", VCMOS_NODE);
  return 1;
}

// GETCMOS, change, SETCMOS.
template <class Change>
int edit_cmos(int slot, Change change) {
  int fd = open_retry(VCMOS_NODE, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    printmsg("DEV_NA", 0, stderr, "%s", VCMOS_NODE);
    return 1;
  }
  cmos_req req = {};
  req.slot = uint32_t(slot);
  int rc = cmos_transfer(fd, VIOC_GETCMOS, &req);
  // A change that returns false means nothing to write: SETCMOS is skipped and the result is still
  // 0.
  if (rc == 0 && change(req.cmos)) {
    // GETCMOS was given the whole structure to write to, so the slot is set again before it is
    // reused.
    req.slot = uint32_t(slot);
    rc = cmos_transfer(fd, VIOC_SETCMOS, &req);
  }
  close(fd);
  return rc;
}

// Opens a node of the session and attaches it with DINIT (slot, zeros).
int attach_plain_node(int slot, const char *node, int flags) {
  int fd = open_retry(node, flags);
  if (fd < 0) {
    printmsg("DEV_NA", 0, stderr, "%s", node);
    return 1;
  }
  dinit_req req = {};
  req.slot = uint32_t(slot);
  if (send_dinit(fd, req) != 0) {
    // Logged before close, which could replace the errno of the DINIT.
    mon_log(MON_LOG_GENERAL, "DINIT %s failed errno=%d\n", node, errno);
    close(fd);
    printmsg("INIT_FAIL", 0, stderr, "%s", node);
    return 1;
  }
  return 0;  // the attachment lives while the descriptor is open
}

ComPort *com_port_of(const std::string &node) {
  if (node == VCOM1_NODE) return &com_ports[0];
  if (node == VCOM2_NODE) return &com_ports[1];
  return nullptr;
}

// Memory ranges a token reserves in upper memory.
void each_token_range(const devInfo *info, void (*take)(uint32_t, uint32_t), bool with_mapped) {
  // Mapped memory of a direct device is included on request: init_umb asks for it when excluding
  // ranges, while vpi_attach leaves it out when allocating.
  if (info->attachtype == ADM_ATTACH_DIRECT) {
    const devDirect &d = info->u.direct;
    for (int i = 0; with_mapped && i < d.memcount; ++i) take(d.memmapped[i].start, d.memmapped[i].end);
    for (int i = 0; i < d.umbcount; ++i) take(d.umb[i].start, d.umb[i].end);
  } else if (info->attachtype == ADM_ATTACH_VPIPPI) {
    const devVpippi &v = info->u.vpippi;
    for (int i = 0; i < v.umbcount; ++i) take(v.umb[i].start, v.umb[i].end);
  }
}
}  // namespace

bool next_dev_record(const char **cursor, DevRecord *out) {
  const char *p = *cursor;
  while (*p == ' ') ++p;
  if (!*p) {
    *cursor = p;
    return false;
  }
  const char *end = strchr(p, ' ');
  if (!end) end = p + strlen(p);
  std::string rec(p, end);
  *cursor = end;
  size_t eq = rec.find('=');
  // Without '=' the whole record becomes the name, and value and flags stay empty.
  out->name = rec.substr(0, eq);
  std::string rest = eq == std::string::npos ? std::string() : rec.substr(eq + 1);
  // A direct specification keeps its list commas up to its fourth dot.
  size_t from = 0;
  // In ".300-31f,330.5.d0000-d7fff.3,,g" the fourth dot stands before the 3, so the search for the
  // flags' comma starts there and the comma between the port ranges stays in the value. The fourth
  // field itself cannot hold a list, since its first comma begins the flags.
  if (!rest.empty() && rest[0] == '.') {
    for (int dots = 0; from < rest.size() && dots < 4; ++from)
      if (rest[from] == '.') ++dots;
  }
  size_t comma = rest.find(',', from);
  out->value = rest.substr(0, comma);
  out->flags = comma == std::string::npos ? std::string() : rest.substr(comma);
  out->token = record_token(out->name, out->flags);
  return true;
}

std::string record_token(const std::string &name, const std::string &flags) {
  static const char kTag[] = ",TOKEN1=";
  size_t tok = flags.find(kTag);
  if (tok == std::string::npos) return name;
  // sizeof counts the terminating null, hence the minus one to land just after the '='.
  std::string t = flags.substr(tok + sizeof kTag - 1);
  return t.substr(0, t.find_first_of(",;"));
}

bool has_flag(const std::string &flags, const char *flag) {
  // The added comma lets the last flag match like the others. Commas on both sides keep "g" from
  // matching inside ",ga".
  return (flags + ",").find("," + std::string(flag) + ",") != std::string::npos;
}

// When several actions are given, a wins over w and w over g. A record without any of them aborts.
FailAction fail_action(const std::string &flags) {
  if (has_flag(flags, "a")) return FAIL_ABORT;
  if (has_flag(flags, "w")) return FAIL_WARN;
  if (has_flag(flags, "g")) return FAIL_GO_ON;
  return FAIL_ABORT;
}

// Returns 1 for winsock, 2 for vnet, and 0 for another value or a missing setting. vminitdev
// attaches the network card for 2 alone.
int network_type() {
  // The settings library keeps a file's cache for the process: one per file.
  static auto *caches = new std::map<std::string, vexalEnvCache>;
  std::string file = codepage_file();
  // The map creates an empty cache on the first use of a path. Its entries keep their addresses
  // when others are added, so a cache stays where the library first saw it.
  const char *v = getVexalEnvFile("NETWORK_TYPE", file.c_str(), &(*caches)[file]);
  mon_log(MON_LOG_GENERAL, "network_type: %s", v ? v : "");
  if (v && strcmp(v, "winsock") == 0) return 1;
  if (v && strcmp(v, "vnet") == 0) return 2;
  return 0;
}

int set_cmos_floppy(int slot) {
  return edit_cmos(slot, [](uint8_t *cmos) {
    // Either bit set means that a type is already configured, which is left alone without a write.
    // Otherwise 0x40 in register 0x10 becomes 0x44 and bit 0x40 is set in register 0x14.
    if (cmos[0x10] & 0x06) return false;
    cmos[0x10] |= 0x04;
    cmos[0x14] |= 0x40;
    return true;
  });
}

int set_cmos_memsize(int slot, int dosmem_k) {
  // Just the part above the first megabyte counts, and sizes up to 1024 K store 0. For example,
  // 1536 gives 512 = 0x0200, stored as 0x00 in the low registers and 0x02 in the high ones.
  int ext = dosmem_k > 1024 ? dosmem_k - 1024 : 0;
  return edit_cmos(slot, [ext](uint8_t *cmos) {
    cmos[0x17] = cmos[0x30] = uint8_t(ext);
    cmos[0x18] = cmos[0x31] = uint8_t(ext >> 8);
    return true;
  });
}

// Walks the tokens of each class and excludes their memory ranges from upper memory. It stops at
// the first class whose token list cannot be read, keeping the exclusions made so far.
void init_umb() {
  for (int cls = 0; cls < ADM_CLASSES; ++cls) {
    char **names = nullptr, **descs = nullptr;
    int count = 0;
    if (VexalAdminGetTokens(cls, &names, &descs, &count) != 0) return;
    for (int i = 0; i < count; ++i) {
      if (devInfo *info = VexalAdminGetTokenInfo(cls, names[i])) {
        each_token_range(info, exclude_umb, true);
        VexalAdminFreeDevInfo(info);
      }
      // The strings and both arrays belong to the caller, so each string is freed here and the
      // arrays after the loop.
      free(names[i]);
      free(descs[i]);
    }
    free(names);
    free(descs);
  }
}

// Reserves the token's upper memory, opens the host device to obtain its identification, then
// opens the virtual node and passes that on with DINIT. A record without a value skips the host
// part and sends a zero host field.
int vpi_attach(int slot, const DevRecord &rec, FailAction action, int *host_slot, bool skip_dinit) {
  if (devInfo *info = VexalAdminGetTokenInfo(ADM_CLASSES, rec.token.c_str())) {
    each_token_range(info, umb_alloc, false);
    VexalAdminFreeDevInfo(info);
  }
  dinit_req req = {};
  req.slot = uint32_t(slot);
  req.word1 = has_flag(rec.flags, "d") ? 0 : 1;
  int host_fd = -1;
  if (!rec.value.empty()) {
    // O_NONBLOCK keeps the open of a serial line from waiting for carrier. O_EXCL is requested
    // unless the flag ne is present.
    int flags = O_RDONLY | O_NONBLOCK | (has_flag(rec.flags, "ne") ? 0 : O_EXCL);
    host_fd = open_retry(rec.value.c_str(), flags);
    if (host_fd < 0) {
      report(action, "IA_FAIL", rec.token, rec.value);
      return 1;
    }
    fcntl(host_fd, F_SETFD, FD_CLOEXEC);
    if (node_ioctl(host_fd, GETPPIFUNC, &req.host) < 0) {
      close(host_fd);
      report(action, "INITDEV_FAIL", rec.name, rec.value);
      return 1;
    }
    // With the flag c the host device is opened just long enough for GETPPIFUNC, and the caller
    // receives -1 instead of a descriptor.
    if (has_flag(rec.flags, "c")) {
      close(host_fd);
      host_fd = -1;
    }
  }
  if (host_slot) *host_slot = host_fd;
  int fd = open_retry(rec.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report(action, "IA_FAIL", rec.token, rec.name);
    return 1;
  }
  // A reconnect passes skip_dinit, because it uses VIOC_RECONNECT on the node instead of a new
  // DINIT.
  if (!skip_dinit && send_dinit(fd, req) != 0) {
    close(fd);
    report(action, "INITDEV_FAIL", rec.name, rec.value);
    return 1;
  }
  devinfo_buf info = {};
  // The answer is just logged; a failing DEVINFO does not undo the attachment.
  int state = node_ioctl(fd, DEVINFO, &info);
  info.name[sizeof info.name - 1] = 0;
  mon_log(MON_LOG_GENERAL, "vpi_attach: %s devinfo %d %s\n", rec.name.c_str(), state, info.name);
  return 0;
}

int init_opt_dev(int slot, const DevRecord &rec, bool skip_dinit) {
  FailAction action = fail_action(rec.flags);
  if (rec.name.empty()) {
    printmsg("INTERNAL_ERR", 0, stderr, "%s%d%c", "vminitdev", 1, ' ');
    return 1;
  }
  // The failure counts when the action is abort. For warn and go on the result is 0 and the list
  // continues.
  if (rec.name[0] == '.') return direct_attch(slot, rec, action) != 0 && action == FAIL_ABORT;
  if (rec.name[0] == '/') {
    int scratch = -1;
    int *host_slot = &scratch;
    if (ComPort *com = com_port_of(rec.name)) {
      // The record is stored before the attempt, and the host descriptor goes straight into the
      // table so that a later disconnect can close it.
      com->node = rec.name;
      com->host = rec.value;
      com->flags = rec.flags;
      host_slot = &com->host_fd;
    }
    int failed = vpi_attach(slot, rec, action, host_slot, skip_dinit);
    if (ComPort *com = com_port_of(rec.name)) com->attached = !failed;
    return failed && action == FAIL_ABORT;
  }
  printmsg("INTERNAL_ERR", 0, stderr, "%s%d%c", "vminitdev", 1, rec.name[0]);
  return 1;
}

int init_opt_devs(int slot, const char *assignments) {
  DevRecord rec;
  // The first record that fails with abort ends the walk; devices attached before it stay
  // attached.
  for (const char *p = assignments; next_dev_record(&p, &rec);)
    if (init_opt_dev(slot, rec, false)) return 1;
  return 0;
}

int vminitdev(int slot, const char *devices, const char *servers, uint8_t *guest) {
  // Stored for reconnect requests, which carry a port number but no slot.
  vdev_slot = slot;
  mon_log(MON_LOG_GENERAL, "vminitdev(%d, '%s', '%s')\n", slot, devices, servers);
  guest[kDeviceWord] |= 0x04;
  if (attach_plain_node(slot, VCLK_NODE, O_RDONLY | O_CLOEXEC)) return 1;
  if (network_type() == 2 && attach_plain_node(slot, VNE2000_NODE, O_RDONLY | O_CLOEXEC)) return 1;
  guest[kDeviceWord + 1] |= 0x30;
  mon_log(MON_LOG_GENERAL, "setting int13 flop %x %x\n", guest[kDeviceWord], guest[kDeviceWord + 1]);
  if (set_cmos_floppy(slot)) return 1;
  if (set_cmos_memsize(slot, get_dosmemsize_k())) return 1;
  // The exclusions must precede the attach list, whose records allocate upper memory.
  if (sess.ignore_dev_errors) init_umb();
  return init_opt_devs(slot, devices);
}

// Both paths are filled in as soon as the record parses, even if a later step returns 0. With
// x_display the host mouse is not opened and the host field stays zero.
int init_mouse(bool x_display, int slot, const char *assignment, std::string *vpath, std::string *hpath) {
  DevRecord rec;
  const char *p = assignment;
  if (!assignment || !next_dev_record(&p, &rec)) return 0;
  *vpath = rec.name;
  *hpath = rec.value;
  dinit_req req = {};
  req.slot = uint32_t(slot);
  if (!x_display) {
    int host = open_retry(rec.value.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (host < 0 || node_ioctl(host, GETPPIFUNC, &req.host) < 0) {
      mon_log(MON_LOG_GENERAL, "GETPPIFUNC fail er:%d", errno);
      if (host >= 0) close(host);
      return 0;
    }
    // The host descriptor was needed for GETPPIFUNC alone; the returned descriptor is the virtual
    // node's, and the caller owns it.
    close(host);
  }
  int fd = open_retry(rec.name.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  if (send_dinit(fd, req) != 0) {
    close(fd);
    return 0;
  }
  return fd;
}

void comm_disconnect_reconnect(com_request *req) {
  if (req->port != 1 && req->port != 2) {
    // State -11 reports a port number other than 1 or 2, or a node that cannot be opened; -10
    // below reports an unknown operation.
    req->state = -11;
    return;
  }
  ComPort &com = com_ports[req->port - 1];
  const char *node = req->port == 1 ? VCOM1_NODE : VCOM2_NODE;
  int fd = open_retry(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    req->state = -11;
    req->error = errno;
    return;
  }
  devinfo_buf info = {};
  int state = node_ioctl(fd, DEVINFO, &info);
  req->error = state < 0 ? errno : 0;
  req->state = int16_t(state);
  if (state >= 0) {
    info.name[sizeof info.name - 1] = 0;
    memcpy(req->name, info.name, sizeof info.name);
  }
  // Reads the state again after a successful change, so the guest sees the old and the new one.
  auto info_after = [&] {
    devinfo_buf after = {};
    int s = node_ioctl(fd, DEVINFO, &after);
    req->state_after = int16_t(s);
    if (s < 0) req->error = errno;
  };
  if (req->op == SWC_OP_DISCONNECT) {
    if (state == COM_CONNECTED) {
      int r = node_ioctl(fd, VIOC_DISCONNECT, nullptr);
      req->result = int16_t(r);
      if (r < 0) req->error = errno;
      else info_after();
    }
    close(fd);
    // The host device is released whatever the state was, so a port that is already disconnected
    // does not keep it open. The -1 prevents a second close of a number that may since have been
    // reused.
    if (com.host_fd >= 0) close(com.host_fd);
    com.host_fd = -1;
  } else if (req->op == SWC_OP_RECONNECT) {
    if (state == COM_DISCONNECTED) {
      DevRecord rec;
      rec.name = com.node;
      rec.value = com.host;
      rec.flags = com.flags;
      rec.token = record_token(com.node, com.flags);
      // The order matters: the port must have been attached before, then the host device is opened
      // again without DINIT, and the node is told to reconnect last.
      if (com.attached && init_opt_dev(vdev_slot, rec, true) == 0 && node_ioctl(fd, VIOC_RECONNECT, nullptr) >= 0) {
        req->result = 0;
        info_after();
      } else {
        req->result = -1;
        req->error = errno;
        mon_log(MON_LOG_GENERAL, "ioctl(VIOC_RECONNECT) failed, errno %d", errno);
      }
    }
    close(fd);
  } else {
    req->state = -10;
    close(fd);
  }
}
