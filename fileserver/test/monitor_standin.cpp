// STAND-IN for the session monitor's services (see monitor_standin.h).
#include "monitor_standin.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "names/name_lookup.h"
#include "names/name_map.h"
#include "printmsg.h"
#include "request/monitor_services.h"
#include "request/qpx_log.h"
#include "request/qpx_server.h"
#include "request/server_util.h"
#include "request/trace_packet.h"
#include "vxllog.h"

// Program-wide globals of the monitor program.
const char *progName = "dos";
FILE *logFile;
uint32_t dbgEnable;

const char STANDIN_FAKE_TEXT[] = "@ECHO OFF\r\nPATH C:\\\r\n";

namespace {

constexpr uint32_t REAL_MODE_LIMIT = 0x100000;  // far pointers reach the first megabyte
constexpr uint16_t FAKE_DATE = 0x0A21;
constexpr uint16_t FAKE_INODE = 672;
constexpr uint8_t FAKE_ATTR = 0x21;

uint8_t *guest;
uint32_t guest_size;
qpx_conn conn;
uint32_t pac_f_adr;  // where the reply of the request being served goes
unsigned replies;
int current_drive;
std::vector<standin_child> child_exits;

constexpr int DRIVE_COUNT = 26;
// Masks both name mapping bits together, so neither bit set and both bits set each end in the
// standard mapping.
constexpr int MAP_OPTION_BITS = 0x30;
struct standin_drive {
  std::string root;  // empty: none
  int options;
  std::string cwd;
};
standin_drive drives[DRIVE_COUNT + 1];  // 0: no drive yet
// Kept equal to the process's working directory by cwd_set; the drive entries hold the directories
// of drives that are not current.
std::string cwd = "/";

uint32_t far_to_linear(uint32_t far) {
  // The segment is in the high half: 0x84000000 gives 0x8400 * 16 + 0 = 0x84000. Sums past the
  // first megabyte wrap, so 0xFFFF0010 gives 0.
  return (((far >> 16) << 4) + (far & 0xFFFF)) % REAL_MODE_LIMIT;
}

void fake_reply(qpx_packet *reply) {
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_NEW;
}

}  // namespace

bool standin_start(uint32_t size) {
  log_setup("DOS_LOG", "dos.log", 0xffff, &logFile, &dbgEnable, nullptr, progName);
  char path[] = "/tmp/fsreq-guest.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  // The open descriptor, and later the mapping, keep the storage alive without a name, so no file
  // stays behind in /tmp even if a test crashes.
  unlink(path);
  if (ftruncate(fd, size) != 0) {
    close(fd);
    return false;
  }
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping outlives the descriptor.
  close(fd);
  if (p == MAP_FAILED) return false;
  guest = static_cast<uint8_t *>(p);
  guest_size = size;

  memset(&conn, 0, sizeof conn);
  conn.active = 1;
  conn.uid = getuid();
  conn.desc = -1;
  // The text size has to be set before the packet buffers are updated; a result of 0 is a failure.
  if (set_pack_text_size(&conn, QPX_TEXT_SIZE_DEFAULT) == 0) return false;
  update_pack_buffers(&conn);
  replies = 0;
  // Drives and current directory are cleared so that a test can't see the drives of the one
  // before.
  for (standin_drive &d : drives) d = {};
  current_drive = 0;
  cwd = "/";
  return true;
}

void standin_stop() {
  free_pack_buffers(&conn);
  if (guest != nullptr) munmap(guest, guest_size);
  guest = nullptr;
  guest_size = 0;
}

uint8_t *standin_guest() { return guest; }
uint32_t standin_guest_size() { return guest_size; }
qpx_conn *standin_conn() { return &conn; }
unsigned standin_replies_delivered() { return replies; }
int standin_current_drive() { return current_drive; }
const std::vector<standin_child> &standin_child_exits() { return child_exits; }

void standin_serve(uint32_t req_addr, uint32_t reply_addr) {
  const qpx_packet *request = reinterpret_cast<const qpx_packet *>(guest + req_addr);
  // copy_pkt_to_bridge takes the destination from here, so it must be set before the request is
  // served.
  pac_f_adr = reply_addr;
  if (dbgEnable & QPX_LOG_TRACE) trace_packet(request, TRACE_RECEIVED);
  // drvNum is read only when the whole header lies in guest memory. A shorter packet leaves the
  // current drive alone and is not marked as refused.
  conn.drive_refused = guest_room(request) >= QPX_HDR_SIZE && drivenum_set(request->drvNum) != 0;
  qpx_server(request, &conn);
}

// Guest memory.

uint8_t *guest_addr(uint32_t paddr, uint32_t len) {
  // Subtracting instead of adding avoids 32-bit overflow. With a size of 0x110000, address
  // 0x10FFFF has one byte left, so a length of 2 gives null. A zero length exactly at the end is
  // accepted.
  if (paddr > guest_size || len > guest_size - paddr) return nullptr;
  return guest + paddr;
}

uint32_t guest_room(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  // Pointers outside guest memory have no room, which lets callers test any packet pointer before
  // reading it.
  if (guest == nullptr || b < guest || b >= guest + guest_size) return 0;
  return static_cast<uint32_t>(guest + guest_size - b);
}

// Transport, real-mode path.

uint32_t copy_pkt_to_bridge(qpx_packet *reply) {
  uint32_t len = static_cast<uint16_t>(QPX_HDR_SIZE + reply->t_cnt);
  // A reply too large for a packet is reduced to a bare header with an error code instead of being
  // cut off in its text.
  if (len > QPX_PACKET_MAX) {
    reply->res = RESP_INTERNAL_ERRORS;
    reply->t_cnt = 0;
    len = QPX_HDR_SIZE;
  }
  if (dbgEnable & QPX_LOG_TRACE) trace_packet(reply, TRACE_TRANSMIT);
  uint8_t *to = guest_addr(pac_f_adr, len);
  // A reply that doesn't fit at its destination is dropped and not counted, though its length is
  // still returned.
  if (to != nullptr) {
    memcpy(to, reply, len);
    replies++;
  }
  return len;
}

void *req_data_addr(const qpx_packet *request) {
  // Most requests carry their data in the packet's text. Reads and writes instead hold in f_size a
  // far pointer to a region descriptor.
  if (!qpx_is_read_write(request->req)) return const_cast<uint8_t *>(qpx_text(request));
  uint32_t at = far_to_linear(request->f_size);
  uint8_t *ed = guest_addr(at, sizeof(edds));
  if (ed == nullptr) return nullptr;
  // The guest's pointer need not be aligned.
  uint16_t used;
  memcpy(&used, ed + offsetof(edds, ed_num_used), sizeof used);
  // Checks the header together with all the region entries it claims, so that callers can walk the
  // list without leaving guest memory. The data areas the entries point to are not checked here.
  if (guest_addr(at, sizeof(edds) + used * uint32_t{sizeof(edds_region)}) == nullptr) return nullptr;
  return ed;
}

void *resp_data_addr(const qpx_packet *request) {
  if (!qpx_is_read_write(request->req)) return nullptr;
  return req_data_addr(request);
}

// Drive table.

void standin_set_drive(int drive, const char *root, int options) {
  if (drive < 1 || drive > DRIVE_COUNT) return;
  drives[drive] = {root, options, root};
  if (drive == current_drive) current_drive = 0;  // applied again at the next request
}

// As the monitor's: a drive without a root is not made current.
int drivenum_set(int drive) {
  // A refused drive returns before anything changes, so the previous drive, its mapping and its
  // directory stay in force.
  if (drive < 1 || drive > DRIVE_COUNT || drives[drive].root.empty()) return 1;
  if (drive == current_drive) return 0;
  invalidate_namecache();
  const standin_drive &d = drives[drive];
  switch (d.options & MAP_OPTION_BITS) {
    case STANDIN_DRIVE_MAP_OLDSTYLE: set_map_oldstyle(); break;
    case STANDIN_DRIVE_MAP_WIN95: set_map_win95(); break;
    default: set_map_standard(); break;
  }
  case_mapping = (d.options & STANDIN_DRIVE_CASE_MAPPING) ? 1 : 0;
  // The directory of the drive being left is saved for its next turn. This has to happen before
  // cwd_set overwrites cwd.
  if (current_drive != 0) drives[current_drive].cwd = cwd;
  // Must come before cwd_set, which confines the path to the root of the current drive.
  current_drive = drive;
  cwd_set(d.cwd.empty() ? "/" : d.cwd.c_str());
  return 0;
}

const char *get_cur_drive_root() {
  const std::string &root = drives[current_drive].root;
  return root.empty() ? "/" : root.c_str();
}

int get_cur_drive_depth() {
  const char *root = get_cur_drive_root();
  int depth = 0;
  // Counts the slashes that begin a path part, so repeated and trailing ones add nothing: "/"
  // gives 0, "/tmp/x" gives 2 and "/a//b/" also gives 2.
  for (size_t i = 1; root[i - 1] != '\0'; i++)
    if (root[i - 1] == '/' && root[i] != '/' && root[i] != '\0') depth++;
  return depth;
}

// The current directory never leaves the drive's root.
int cwd_set(const char *path) {
  const char *root = get_cur_drive_root();
  char folded[NAME_PATH_BUF];
  size_t root_len = strlen(root);
  // The prefix has to end at a path boundary: with root /tmp/a, the path /tmp/a/b is below it but
  // /tmp/ab is not. A path outside is replaced by the root rather than refused.
  bool below = strcmp(root, "/") == 0 ||
               (strncmp(path, root, root_len) == 0 && (path[root_len] == '/' || path[root_len] == '\0'));
  snprintf(folded, sizeof folded, "%s", below ? path : root);
  fold_path_below(folded, strcmp(root, "/") == 0 ? 1 : root_len);
  if (chdir(folded) != 0) return -1;
  // Updated only after chdir succeeded, so a failure leaves both the string and the process in the
  // old directory.
  cwd = folded;
  return 0;
}

const char *cwd_get() { return cwd.c_str(); }

// Generated AUTOEXEC.BAT.

void get_init(const qpx_packet *, qpx_packet *reply) {
  fake_file_mode = 2;
  fake_reply(reply);
}

int fake_open(qpx_packet *reply) {
  fake_reply(reply);
  reply->fdsc = STANDIN_FAKE_DESC;
  // The terminating NUL is not part of the file's size.
  reply->f_size = sizeof STANDIN_FAKE_TEXT - 1;
  reply->attr = FAKE_ATTR;
  reply->date = FAKE_DATE;
  reply->mode = 1;
  reply->inode = FAKE_INODE;
  return STANDIN_FAKE_DESC;
}

void fake_search(qpx_packet *reply) {
  static const char name[] = "AUTOEXEC.BAT";
  fake_reply(reply);
  reply->b_cnt = 0;
  // The length of STANDIN_FAKE_TEXT, 11 bytes for the first line and 10 for the second. It must
  // change with the text to agree with the size fake_open reports.
  reply->f_size = 21;
  reply->offset = 0;
  reply->attr = FAKE_ATTR;
  memcpy(qpx_text(reply), name, sizeof name);
  // The name's terminating NUL is counted, giving 13.
  reply->t_cnt = sizeof name;
}

void fake_read(int desc, int, long offset, qpx_packet *reply) {
  long total = sizeof STANDIN_FAKE_TEXT - 1;
  // An offset outside the text becomes its end, which yields a successful reply with zero bytes.
  // Offset 11 yields the remaining 10.
  if (offset < 0 || offset > total) offset = total;
  uint16_t n = static_cast<uint16_t>(total - offset);
  fake_reply(reply);
  reply->fdsc = static_cast<uint16_t>(desc);
  memcpy(qpx_text(reply), STANDIN_FAKE_TEXT + offset, n);
  reply->b_cnt = n;
  reply->t_cnt = n;
  reply->offset = n;
}

void fake_lseek(int desc, long offset, qpx_packet *reply) {
  fake_reply(reply);
  reply->fdsc = static_cast<uint16_t>(desc);
  reply->offset = static_cast<uint32_t>(offset);
}

void fake_close(int desc, qpx_packet *reply) {
  fake_reply(reply);
  reply->fdsc = static_cast<uint16_t>(desc);
}

// Exit hooks of the fatal message path: the stand-in has nothing to release.
void about_to_exit(const char *) {}
void sovan_done() {}

// Processes: the stand-in tracks no children of its own and records the calls.
void childExit(int pid, int status) { child_exits.push_back({pid, status}); }
