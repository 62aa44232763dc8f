/*
 * Keeps a short-lived list of DOS path and host path pairs, together with the host file's owner,
 * group and mode. Storing a pair puts it at the head, so a search from the head meets the newest
 * pair for a DOS path first. Expired entries are dropped during these calls; no timer runs. The
 * list is shared by both calls and has no locking.
 */
#include "tunnel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "name_map.h"
#include "request/qpx_log.h"
#include "vxllog.h"

namespace {

struct tunnel_entry {
  tunnel_entry *to_head;
  tunnel_entry *to_tail;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  int32_t expires;  // seconds since the epoch
  char *dos_path;
  char *host_path;
};

tunnel_entry *head, *tail;  // newest, oldest
tunnel_clock_fn clock_now = [] { return time(nullptr); };

bool tunnel_log() { return (dbgEnable & QPX_LOG_TUNNEL) != 0; }

// Unlinks and frees an entry together with its two strings. A null neighbour means the entry is at
// that end, so head or tail moves instead.
void unlink_entry(tunnel_entry *e) {
  if (e->to_head != nullptr) e->to_head->to_tail = e->to_tail;
  else head = e->to_tail;
  if (e->to_tail != nullptr) e->to_tail->to_head = e->to_head;
  else tail = e->to_head;
  free(e->dos_path);
  free(e->host_path);
  free(e);
}

}  // namespace

void set_tunnel_clock(tunnel_clock_fn clock) { clock_now = clock; }

void set_tunneling_name(uint32_t cvt_mode, const char *dos_path, const char *host_path) {
  debug_printf("set_tunneling_name: cvtMode 0x%lx, fnames: (%s, %s)\n",
               static_cast<unsigned long>(cvt_mode), dos_path, host_path);
  if (!(cvt_mode & FCVT_8_3)) {
    debug_printf("set_tunneling_name: Not doing anything: not FCVT_8_3\n");
    return;
  }
  struct stat st;
  // The file must still exist at this point, because its owner and mode can't be read once it is
  // deleted or moved.
  if (stat(host_path, &st) != 0) {
    debug_printf("set_tunneling_name: stat(%s) failed:  errno=%d\n", host_path, errno);
    return;
  }
  int32_t now = static_cast<int32_t>(clock_now());
  // Entries share one lifetime and are added at the head, so the oldest are at the tail and the
  // loop can stop at the first live one. A pair stored at 100 expires at 115, still counts then
  // and goes at 116.
  while (tail != nullptr && tail->expires < now) {
    if (tunnel_log())
      debug_printf("Remove expired tunneling mapping: (%s, %s)\n", tail->dos_path, tail->host_path);
    unlink_entry(tail);
  }
  tunnel_entry *e = static_cast<tunnel_entry *>(calloc(1, sizeof *e));
  if (e == nullptr) {
    debug_printf("set_tunnel_name: Can't allocate tunnel structure.\n");
    return;
  }
  e->dos_path = strdup(dos_path);
  e->host_path = strdup(host_path);
  if (e->dos_path == nullptr || e->host_path == nullptr) {
    debug_printf("set_tunnel_name: Can't allocate tunnel names.\n");
    free(e->dos_path);
    free(e->host_path);
    free(e);
    return;
  }
  e->mode = st.st_mode;
  e->uid = st.st_uid;
  e->gid = st.st_gid;
  e->expires = now + TUNNEL_LIFETIME;
  e->to_tail = head;
  if (head != nullptr) head->to_head = e;
  else tail = e;
  head = e;
}

int get_tunneling_name(uint32_t cvt_mode, const char *dos_path, char *host_path, uid_t *uid,
                       gid_t *gid, mode_t *mode) {
  if (!(cvt_mode & FCVT_8_3)) {
    debug_printf("get_tunneling_name: Not doing anything: not FCVT_8_3\n");
    return 0;
  }
  if (tunnel_log())
    debug_printf("get_tunneling_name: cvtMode 0x%lx, dos_fname: %s\n",
                 static_cast<unsigned long>(cvt_mode), dos_path);
  int32_t now = static_cast<int32_t>(clock_now());
  for (tunnel_entry *e = head; e != nullptr;) {
    // The next entry is read first because unlink_entry may free the current one.
    tunnel_entry *next = e->to_tail;
    if (tunnel_log()) debug_printf("   Dos: %s\n     Unix: %s\n", e->dos_path, e->host_path);
    if (e->expires < now) {
      if (tunnel_log()) debug_printf("     Remove expired %s, exptime = %d\n", e->dos_path, e->expires);
      unlink_entry(e);
    } else if (strcmp(e->dos_path, dos_path) == 0) {
      debug_printf("   *** Found tunneling mapping:\n    (%s, %s)\n", e->dos_path, e->host_path);
      snprintf(host_path, NAME_PATH_BUF, "%s", e->host_path);
      *uid = e->uid;
      *gid = e->gid;
      *mode = e->mode;
      // The entry stays in the list, so the same DOS path can be looked up again until it expires.
      return 1;
    }
    e = next;
  }
  return 0;
}
