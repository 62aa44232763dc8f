// Linked-style short names: NAME~N.EXT links in the ".mappedfiles/" directory
// of a shared directory, whose target is the long host name. The links are
// only ever read with readlink, never followed.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "name_map.h"
#include "request/monitor_services.h"
#include "request/qpx_log.h"
#include "vxllog.h"

namespace {

constexpr int LINK_TARGET_MAX = 255;
constexpr int LINK_BASE_MAX = 6;

bool names_log() { return (dbgEnable & QPX_LOG_NAMES) != 0; }

// "dir/.mappedfiles/", or ".mappedfiles/" for the current directory; false
// when it does not fit.
bool mapping_dir_of(const char *dir, char *out) {
  int n = dir != nullptr ? snprintf(out, NAME_PATH_BUF, "%s/%s/", dir, MAPPED_DIR)
                         : snprintf(out, NAME_PATH_BUF, "%s/", MAPPED_DIR);
  return n > 0 && static_cast<size_t>(n) < NAME_PATH_BUF;
}

// The shared directory of a mapping directory path ("D/.mappedfiles/" gives D).
void shared_dir_of(const char *mapdir, char *out) {
  snprintf(out, NAME_PATH_BUF, "%s", mapdir);
  size_t len = strlen(out);
  while (len > 1 && out[len - 1] == '/') out[--len] = '\0';
  size_t tail = strlen(MAPPED_DIR);
  if (len >= tail && strcmp(out + len - tail, MAPPED_DIR) == 0) out[len - tail] = '\0';
  len = strlen(out);
  while (len > 1 && out[len - 1] == '/') out[--len] = '\0';
  if (len == 0) snprintf(out, NAME_PATH_BUF, ".");
}

// Opens a mapping directory that is a real directory, not a link to one (a
// trailing '/' would make the open follow a link).
int open_mapping_dir(const char *mapdir) {
  char path[NAME_PATH_BUF];
  snprintf(path, sizeof path, "%s", mapdir);
  size_t len = strlen(path);
  while (len > 1 && path[len - 1] == '/') path[--len] = '\0';
  return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Makes the mapping directory with the permission bits, owner and group of
// its shared directory.
bool make_mapping_dir(const char *mapdir) {
  char shared[NAME_PATH_BUF];
  shared_dir_of(mapdir, shared);
  struct stat st;
  if (stat(shared, &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (mkdir(mapdir, mode) != 0) return errno == EEXIST;  // another session made it
  int fd = open_mapping_dir(mapdir);
  if (fd < 0) return false;
  // Past the umask; a directory of another owner keeps what could be set.
  bool copied = fchmod(fd, mode) == 0;
  copied = fchown(fd, st.st_uid, st.st_gid) == 0 && copied;
  close(fd);
  if (!copied && names_log()) debug_printf("Mapping subdirectory %s keeps its owner\n", mapdir);
  if (names_log()) debug_printf("Created mapping subdirectory: %s\n", mapdir);
  return true;
}

// Splits a host path into its directory (nullptr: the current directory) and name.
const char *split_path(const char *path, char *dir) {
  int len = static_cast<int>(strlen(path));
  for (int i = len - 2; i >= 1; i--) {
    if (path[i] == '/') {
      snprintf(dir, NAME_PATH_BUF, "%.*s", i, path);
      return path + i + 1;
    }
  }
  if (path[0] == '/') {
    snprintf(dir, NAME_PATH_BUF, "/");
    return path + 1;
  }
  dir[0] = '\0';
  return path;
}

}  // namespace

bool mapped_link_target(int mapdir_fd, const char *link, char *out, size_t out_size) {
  char target[LINK_TARGET_MAX + 1];
  ssize_t n = readlinkat(mapdir_fd, link, target, LINK_TARGET_MAX);
  if (n <= 0) return false;
  target[n] = '\0';
  // Only a plain name in the same directory is trusted.
  if (strchr(target, '/') != nullptr || strcmp(target, ".") == 0 || strcmp(target, "..") == 0)
    return false;
  if (static_cast<size_t>(n) >= out_size) return false;
  memcpy(out, target, static_cast<size_t>(n) + 1);
  return true;
}

bool mapped_link_owner_trusted(int mapdir_fd, const char *link) {
  struct stat st;
  if (fstatat(mapdir_fd, link, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (st.st_uid == 0 || st.st_uid == geteuid()) return true;
  struct stat root;
  if (stat(get_cur_drive_root(), &root) == 0 && st.st_uid == root.st_uid) return true;
  debug_printf("mapping link %s owned by uid %ld refused\n", link, static_cast<long>(st.st_uid));
  return false;
}

int mapit95(const char *dir, const char *name, char *out, int create) {
  char mapdir[NAME_PATH_BUF];
  if (!mapping_dir_of(dir, mapdir)) return 0;
  if (names_log()) debug_printf("mapit95: dir=%s, comp=%s\n", dir ? dir : "", name);
  int fd = open_mapping_dir(mapdir);
  if (fd < 0 && errno == ENOENT && create && make_mapping_dir(mapdir)) fd = open_mapping_dir(mapdir);
  DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    if (fd >= 0) close(fd);
    if (names_log()) debug_printf("Can't open mapping subdirectory: %s\n", mapdir);
    return 0;
  }
  bool found = false;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    char target[LINK_TARGET_MAX + 1];
    if (mapped_link_target(dirfd(d), e->d_name, target, sizeof target) &&
        strcmp(target, name) == 0 && mapped_link_owner_trusted(dirfd(d), e->d_name)) {
      snprintf(out, NAME_BUF, "%s", e->d_name);
      if (names_log()) debug_printf("mapit95: found mappedname=%s, comp=%s\n", out, name);
      found = true;
      break;
    }
  }
  closedir(d);
  if (found) return 1;
  if (!create) return 0;
  return create_mapname(mapdir, name, out) == 0 ? 1 : 0;
}

int create_mapname(const char *mapdir, const char *name, char *out) {
  if (names_log()) debug_printf("create_mapname: mapdir=%s, comp=%s\n", mapdir, name);
  if (strchr(name, '/') != nullptr || strlen(name) > LINK_TARGET_MAX) {
    errno = EINVAL;
    return -1;
  }
  char covered[NAME_BUF];
  snprintf(covered, sizeof covered, "%s", name);
  cover_illegal(covered);
  const char *dot = strrchr(covered, '.');
  int n = dot != nullptr ? static_cast<int>(dot - covered) : static_cast<int>(strlen(covered));
  if (n > LINK_BASE_MAX) n = LINK_BASE_MAX;
  char ext[1 + DOS_EXT_MAX + 1] = "";
  if (dot != nullptr) snprintf(ext, sizeof ext, "%s", dot);

  char shared[NAME_PATH_BUF];
  shared_dir_of(mapdir, shared);
  int fd = open_mapping_dir(mapdir);
  if (fd < 0) return -1;
  for (unsigned k = 1;; k++) {
    char suffix[16];
    int suffix_len = snprintf(suffix, sizeof suffix, "~%u", k);
    if (n + suffix_len > DOS_BASE_MAX) n--;
    if (n < 1) {  // no room left for a base: every candidate is taken
      close(fd);
      errno = EEXIST;
      return -1;
    }
    char candidate[NAME_BUF];
    snprintf(candidate, sizeof candidate, "%.*s%s%s", n, covered, suffix, ext);
    char in_shared[NAME_PATH_BUF * 2];
    snprintf(in_shared, sizeof in_shared, "%s/%s", shared, candidate);
    struct stat st;
    if (lstat(in_shared, &st) == 0) continue;  // a file really has that name
    if (errno != ENOENT) break;                // the same for every candidate
    if (symlinkat(name, fd, candidate) == 0) {
      close(fd);
      if (out != nullptr) snprintf(out, NAME_BUF, "%s", candidate);
      if (names_log()) debug_printf("create_mapname: mappedname = %s\n", candidate);
      return 0;
    }
    if (errno != EEXIST) break;  // another session took it: try the next one
  }
  int err = errno;
  close(fd);
  errno = err;
  return -1;
}

int map_link_on_open(const char *path) {
  char dir[NAME_PATH_BUF], out[NAME_BUF];
  const char *name = split_path(path, dir);
  if (check_83_name(name, nullptr) != 0 && !mapit95(dir[0] ? dir : nullptr, name, out, 1))
    return -1;
  return 0;
}

void unmap_link_on_remove(const char *path) {
  char dir[NAME_PATH_BUF], out[NAME_BUF], mapdir[NAME_PATH_BUF];
  const char *name = split_path(path, dir);
  if (check_83_name(name, nullptr) == 0) return;
  const char *d = dir[0] ? dir : nullptr;
  struct stat st;
  if (!mapping_dir_of(d, mapdir) || stat(mapdir, &st) != 0) return;
  if (!mapit95(d, name, out, 0)) return;
  int fd = open_mapping_dir(mapdir);
  if (fd < 0) return;
  unlinkat(fd, out, 0);
  close(fd);
}
