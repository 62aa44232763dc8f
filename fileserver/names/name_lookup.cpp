/*
 * Turns a DOS-style path into a host path by settling, one component at a time, which directory
 * entry each name stands for. Both public entry points share unmap_path, which joins the path to
 * its starting point, folds it, takes leading components from the cache while they agree with the
 * last path resolved, and passes the others that need a lookup to find_unixname. Cached components
 * are not checked against the disk, so invalidate_namecache has to be called once a name on the
 * host has changed.
 */
#include "name_lookup.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_match.h"
#include "kcs.h"
#include "name_map.h"
#include "name_nls.h"
#include "request/monitor_services.h"
#include "request/qpx_log.h"
#include "request/server_util.h"
#include "request/site_features.h"
#include "vxllog.h"

namespace {

// Counts bytes without the terminating NUL, so a buffer filled under this limit needs 256.
constexpr int FOUND_NAME_MAX = 255;
constexpr char DEVICE_CHARS[] = "\\/:*?\"<>|";

// The two strings run in step: the nth component of host is the answer for the nth component of
// dos. An empty dos means nothing has been stored yet.
struct name_cache {
  bool enabled = true;
  bool stale = false;
  char dos[NAME_PATH_BUF] = "";   // work path after the drive root
  char host[NAME_PATH_BUF] = "";  // host path found for it, after the drive root
} cache;

bool names_log() { return (dbgEnable & QPX_LOG_NAMES) != 0; }

// Next component of *p (empty components skipped) into out; false at the end.
bool next_component(const char **p, char *out) {
  while (**p == '/') (*p)++;
  if (**p == '\0') return false;
  size_t n = strcspn(*p, "/");
  snprintf(out, NAME_PATH_BUF, "%.*s", static_cast<int>(n), *p);
  *p += n;
  return true;
}

bool has_unique_marker(const char *path) {
  const char *p = path;
  char comp[NAME_PATH_BUF];
  while (next_component(&p, comp))
    if (parse_unique(comp, nullptr)) return true;
  return false;
}

// The return value tells a complete append from one that snprintf cut short; in the second case
// out holds a truncated path and must not be used.
bool append(char *out, const char *comp) {
  size_t len = strlen(out);
  int n = snprintf(out + len, NAME_PATH_BUF - len, "/%s", comp);
  return n > 0 && len + static_cast<size_t>(n) < NAME_PATH_BUF;
}

// Length of the root prefix of path: the root itself when path lies below it.
size_t root_prefix(const char *path, const char *root) {
  size_t n = strlen(root);
  if (n <= 1 || strncmp(path, root, n) != 0) return 0;
  // The byte after the prefix must end a component: with root "/srv/c", "/srv/c/x" gives 6 but
  // "/srv/cd" gives 0.
  return path[n] == '/' || path[n] == '\0' ? n : 0;
}

// Cheap filter run before the costlier match. An entry starting with a device character passes
// unconditionally, since its DOS form cannot start with that character. The test for an empty
// entry is needed because strchr also finds the terminating NUL.
bool first_chars_agree(const char *entry, const char *name) {
  if (strcmp(entry, ".") == 0 || strcmp(entry, "..") == 0 || name[0] == '*' ||
      (entry[0] != '\0' && strchr(DEVICE_CHARS, entry[0]) != nullptr))
    return true;
  uint16_t a, b;
  if (!host_first_char(entry, &a) || !host_first_char(name, &b)) return false;
  return kcs_tolower(a) == kcs_tolower(b);
}

// The number is only tested for zero here. The comparison itself is between name, marker included,
// and the entry's short form, which mapdirent builds in a copy from the entry's own unique number.
bool entry_matches(uint32_t cvt_mode, const char *dir, const char *entry, uint32_t inode,
                   const char *name, uint32_t number, bool underscore) {
  uint32_t u = unique_number(entry, inode);
  if ((client_has_win4() || number != 0) && dos_match(entry, name, FCVT_NONE)) return true;
  if (underscore && dos_match(entry, name, cvt_mode)) return true;
  char copy[NAME_PATH_BUF];
  snprintf(copy, sizeof copy, "%s", entry);
  if (number != 0) mapdirent(FCVT_8_3, dir, copy, sizeof copy, u);
  return dos_match(copy, name, FCVT_MATCH_NOCASE) != 0;
}

// Looks the linked name up in dir's mapping directory.
bool read_mapping_link(const char *dir, const char *name, int limit, char *out) {
  char upper[NAME_BUF];
  if (set_nls_direction(NLS_HOST_TO_HOST) != 0) return false;
  nls_options(NLS_OPT_UPPER);
  if (kcs_translate_string(upper, sizeof upper, name) != 0) return false;
  char mapdir[NAME_PATH_BUF];
  if (dir != nullptr) snprintf(mapdir, sizeof mapdir, "%s/%s", dir, MAPPED_DIR);
  else snprintf(mapdir, sizeof mapdir, "%s", MAPPED_DIR);
  int fd = open(mapdir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A target longer than limit is refused, not cut.
  bool ok = mapped_link_target(fd, upper, out, static_cast<size_t>(limit) + 1) &&
            mapped_link_owner_trusted(fd, upper);
  // The target may already be in out when the owner check fails. It has to be cleared, because
  // find_unixname goes on to its scan and takes a non-empty out as a match.
  if (!ok) out[0] = '\0';
  close(fd);
  return ok;
}

int unmap_path(uint32_t cvt_mode, const char *curdir, char *path, size_t path_size,
               bool drive_root) {
  if (names_log()) debug_printf("unmapfilename %x %s %s\n", cvt_mode, curdir ? curdir : "", path);
  char work[NAME_PATH_BUF];
  size_t root_len = 0;  // the drive root put in front of the path
  size_t floor = 0;     // what ".." never climbs above
  const char *root = drive_root ? get_cur_drive_root() : "/";
  int n;
  if (path[0] == '/') {
    if (drive_root && strcmp(root, "/") != 0) {
      // With root "/srv/c" and path "/A/B", work becomes "/srv/c/A/B" and root_len 6, so the walk
      // below starts at "/A/B".
      n = snprintf(work, sizeof work, "%s%s", root, path);
      root_len = strlen(root);
      if (names_log()) debug_printf("Use full path name %s\n", work);
    } else {
      n = snprintf(work, sizeof work, "%s", path);
    }
  } else if (curdir != nullptr && curdir[0] != '\0') {
    n = snprintf(work, sizeof work, "%s/%s", curdir, path);
  } else {
    n = snprintf(work, sizeof work, "./%s", path);
    floor = 2;
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof work) return 0;
  // A path joined to curdir has root_len 0, so its floor comes from comparing it with the root;
  // this keeps ".." inside the drive there too.
  if (floor == 0) floor = root_len > 0 ? root_len : root_prefix(work, root);
  if (floor == 0 && work[0] == '/') floor = 1;
  fold_path_below(work, floor);

  auto done = [&](const char *result) {
    snprintf(path, path_size, "%s", result);
    return 1;
  };
  // With case mapping on, a client without long names needs a lookup only for names carrying a
  // unique marker; otherwise the folded path is already the answer.
  if (case_mapping && !client_has_win4() && !has_unique_marker(work)) return done(work);
  if (strcmp(work, "/") == 0) return done(work);

  // The output starts with what is not looked up: the drive root put in
  // front, or "." for a path relative to the process's directory.
  size_t prefix = root_len > 1 ? root_len : (work[0] == '.' ? 1 : 0);
  char out[NAME_PATH_BUF];
  snprintf(out, sizeof out, "%.*s", static_cast<int>(prefix), work);
  const char *rest = work + prefix;
  // A lookup that must see every match in its directory is not answered
  // from the cache.
  bool usable = cache.enabled && !cache.stale && cache.dos[0] != '\0' &&
                !(cvt_mode & FCVT_NO_DUPS);
  // Stays true when the new path equals the cached one or is a leading part of it. The longer
  // cached path is then kept, as it still answers both.
  bool whole_from_cache = usable;
  char kept[NAME_PATH_BUF];
  snprintf(kept, sizeof kept, "%s", rest);
  const char *cached_dos = cache.dos, *cached_host = cache.host;

  char comp[NAME_PATH_BUF];
  while (next_component(&rest, comp)) {
    if (usable) {
      char dos_comp[NAME_PATH_BUF], host_comp[NAME_PATH_BUF];
      if (next_component(&cached_dos, dos_comp) && next_component(&cached_host, host_comp) &&
          strcmp(dos_comp, comp) == 0) {
        if (!append(out, host_comp)) return 0;
        continue;
      }
      // After the first difference the cached host names belong to another directory, so the cache
      // stays out of use for the rest of the path.
      usable = whole_from_cache = false;
    }
    uint32_t number = 0;
    bool lookup = parse_unique(comp, &number) || client_has_win4();
    if (case_mapping && !lookup) {
      if (!append(out, comp)) return 0;
      continue;
    }
    char found[NAME_BUF];
    // An empty out means nothing has been resolved yet, so the search starts in "/".
    int r = find_unixname(cvt_mode, out[0] ? out : "/", comp, number, FOUND_NAME_MAX, found);
    if (r == 0) {
      if (!append(out, found)) return 0;
    } else if (r == 1 && !(cvt_mode & FCVT_EXISTS)) {
      if (!append(out, comp)) return 0;  // not there yet: a create keeps the DOS form
    } else {
      // On a missing or ambiguous component the caller's path is overwritten with the part
      // resolved so far.
      snprintf(path, path_size, "%s", out);
      return 0;
    }
  }
  if (cache.enabled && !whole_from_cache) {
    snprintf(cache.dos, sizeof cache.dos, "%s", kept);
    snprintf(cache.host, sizeof cache.host, "%s", out + prefix);
    cache.stale = false;
  }
  if (names_log()) debug_printf("Unmapped name: %s\n", out);
  return done(out);
}

}  // namespace

int unmapfilename(uint32_t cvt_mode, const char *curdir, char *path, size_t path_size) {
  return unmap_path(cvt_mode, curdir, path, path_size, false);
}

int md_unmapfilename(uint32_t cvt_mode, const char *curdir, char *path, size_t path_size) {
  return unmap_path(cvt_mode, curdir, path, path_size, true);
}

// Tries the mapping link first, then the name exactly as given, and only then reads the directory,
// where the first matching entry in readdir order wins unless duplicates are to be reported.
int find_unixname(uint32_t cvt_mode, const char *dir, const char *name, uint32_t number,
                  int limit, char *out) {
  if (names_log())
    debug_printf("find_unixname: %#x %s %s %d %d\n", cvt_mode, dir ? dir : "", name, number, limit);
  out[0] = '\0';
  if (map_style() == MAP_LINKED && number != 0 && read_mapping_link(dir, name, limit, out))
    return 0;
  // An exact hit would hide a second matching entry, so a duplicate check always goes through the
  // scan.
  if (!(cvt_mode & FCVT_NO_DUPS)) {
    char full[NAME_PATH_BUF * 2];
    snprintf(full, sizeof full, "%s/%s", dir ? dir : ".", name);
    struct stat st;
    if (stat(full, &st) == 0) {
      snprintf(out, static_cast<size_t>(limit) + 1, "%s", name);
      return 0;
    }
  }
  // Lets '_' in the name stand for a device character of the host name: "a_b" then finds the entry
  // "a:b".
  bool underscore = client_has_win4() && (cvt_mode & FCVT_LFN) && strchr(name, '_') != nullptr;
  DIR *d = opendir(dir ? dir : ".");
  // An unreadable or absent directory counts as no match, so below a component that does not exist
  // yet the remaining ones also keep their given form.
  if (d == nullptr) return 1;
  int hits = 0;
  while (struct dirent *e = readdir(d)) {
    if (strncmp(e->d_name, MAPPED_DIR, sizeof MAPPED_DIR - 1) == 0) continue;
    if (!first_chars_agree(e->d_name, name)) continue;
    if (!entry_matches(cvt_mode, dir, e->d_name, static_cast<uint32_t>(e->d_ino), name, number,
                       underscore))
      continue;
    snprintf(out, static_cast<size_t>(limit) + 1, "%s", e->d_name);
    // hits grows only under FCVT_NO_DUPS: one match leaves it at 1 and the scan runs on, a second
    // ends it. Without the flag it stays 0 and the first match ends the loop.
    if (!(cvt_mode & FCVT_NO_DUPS) || ++hits == 2) break;
  }
  closedir(d);
  if (hits == 2) {
    if (names_log()) debug_printf("Duplicate name found\n");
    out[0] = '\0';
    return 2;
  }
  if (out[0] == '\0') {
    if (names_log()) debug_printf("No match found\n");
    return 1;
  }
  return 0;
}

void disable_namecache() {
  cache.enabled = false;
  debug_printf("Name caching is disabled.\n");
}

// The strings stay in place but are ignored until a lookup succeeds and overwrites them; a failed
// lookup leaves the cache stale.
void invalidate_namecache() {
  cache.stale = true;
  if (names_log()) debug_printf("invalidate_namecache: Invalidate the name cache.\n");
}
