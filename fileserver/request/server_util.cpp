/*
 * Provides path building, host facts, error texts and tree removal for the request handlers. Both
 * path functions feed the components of a name through add_components, which appends to a
 * length-tracked buffer or drops the last component for "..". Several results live in static
 * buffers shared by all callers, so a caller must copy a path or error text that has to outlast
 * the next call.
 */
#include "server_util.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "vxlenv.h"

namespace {

constexpr size_t SITE_NAME_MAX = 13;

// Appends one path component to a path of len bytes; false when it does not fit.
bool append_component(char *path, size_t *len, const char *comp, size_t comp_len) {
  bool slash = *len > 0 && path[*len - 1] != '/';
  // Using >= leaves a byte for the NUL: the longest path is PATH_MAX - 1 characters.
  if (*len + slash + comp_len >= PATH_MAX) return false;
  if (slash) path[(*len)++] = '/';
  memcpy(path + *len, comp, comp_len);
  *len += comp_len;
  path[*len] = '\0';
  return true;
}

// Removes the last component of the path, never one of its first floor bytes
// nor the root.
void drop_component(char *path, size_t *len, size_t floor) {
  // With floor 0, "/usr/lib" becomes "/usr", then "/", and stays there, because the root slash
  // counts as kept. A relative path can shrink to nothing.
  size_t keep = floor > 0 ? floor : (path[0] == '/' ? 1 : 0);
  if (*len <= keep) return;
  while (*len > keep && path[*len - 1] == '/') (*len)--;
  while (*len > floor && path[*len - 1] != '/') (*len)--;
  while (*len > keep && path[*len - 1] == '/') (*len)--;
  path[*len] = '\0';
}

// Adds the components of name to path (len bytes, of which the first floor
// stay); false when the result does not fit.
bool add_components(char *path, size_t *len, size_t floor, const char *name) {
  for (const char *p = name; *p != '\0';) {
    if (*p == '/') {
      p++;
      continue;
    }
    size_t n = strcspn(p, "/");
    // The floor is handed on so that ".." stops at the caller's prefix; "." adds nothing.
    if (n == 2 && p[0] == '.' && p[1] == '.') drop_component(path, len, floor);
    else if (!(n == 1 && p[0] == '.') && !append_component(path, len, p, n)) return false;
    p += n;
  }
  return true;
}

}  // namespace

const char *get_site_name() {
  static char name[SITE_NAME_MAX + 1];
  static bool known;
  if (!known) {
    struct utsname u;
    if (uname(&u) != 0) {
      snprintf(name, sizeof name, "unix");
    } else {
      // "build-server-01.lan" is first cut to "build-server-01" and then to 13 characters,
      // "build-server-".
      size_t n = strcspn(u.nodename, ".");
      if (n > SITE_NAME_MAX) n = SITE_NAME_MAX;
      memcpy(name, u.nodename, n);
      name[n] = '\0';
    }
    known = true;
  }
  return name;
}

const char *make_fullpath(const char *name, const char *directory) {
  static char path[PATH_MAX];
  size_t len = 0;
  path[0] = '\0';
  // An absolute name ignores directory. Otherwise "../etc" against "/usr/lib" gives "/usr/etc".
  if (name[0] == '/') {
    path[len++] = '/';
    path[len] = '\0';
  } else if (directory != nullptr) {
    len = strlen(directory);
    if (len >= PATH_MAX) return nullptr;
    memcpy(path, directory, len + 1);
  }
  if (!add_components(path, &len, 0, name)) return nullptr;
  while (len > 1 && path[len - 1] == '/') path[--len] = '\0';
  return path;
}

void fold_path_below(char *path, size_t keep) {
  char rest[PATH_MAX];
  size_t len = strlen(path);
  if (keep > len) keep = len;
  // The tail is copied out first because path is rebuilt in place. For "/srv/c/../x" with keep 6,
  // the ".." cannot go below "/srv/c", and the result is "/srv/c/x".
  snprintf(rest, sizeof rest, "%s", path + keep);
  path[keep] = '\0';
  len = keep;
  // add_components skips slashes, so the leading one of an absolute path has to be put back here
  // when nothing is kept.
  if (len == 0 && rest[0] == '/') {
    path[len++] = '/';
    path[len] = '\0';
  }
  if (!add_components(path, &len, keep, rest)) return;
  while (len > 1 && len > keep && path[len - 1] == '/') path[--len] = '\0';
}

long get_open_max() {
  static long open_max = -1;
  // When sysconf answers -1, that is returned and the next call asks again.
  if (open_max < 0) open_max = sysconf(_SC_OPEN_MAX);
  return open_max;
}

const char *errno_text(int err) {
  static char text[48];
  if (err == 0) return "(no error)";
  const char *desc = strerrordesc_np(err);
  if (desc == nullptr) return "(unknown)";
  // The cut at 30 characters keeps the result within the buffer: even an 11-character number needs
  // 45 bytes with the NUL.
  snprintf(text, sizeof text, "[%d/%.30s]", err, desc);
  return text;
}

char *mk_tmp(const char *setting, const char *name, char *result, size_t size) {
  const char *dir = getVexalEnv(setting);
  struct stat st;
  if (dir == nullptr || dir[0] == '\0' || stat(dir, &st) != 0) dir = "/tmp";
  size_t dir_len = strlen(dir);
  // One trailing slash is dropped so that "/tmp/" and "a.txt" join as "/tmp/a.txt".
  if (dir_len > 0 && dir[dir_len - 1] == '/') dir_len--;
  int n;
  if (name == nullptr)
    n = snprintf(result, size, "%.*s", static_cast<int>(dir_len), dir);
  else
    n = snprintf(result, size, "%.*s%s%s", static_cast<int>(dir_len), dir,
                 name[0] == '/' ? "" : "/", name);
  if (n < 0 || static_cast<size_t>(n) >= size) return nullptr;
  return result;
}

namespace {
constexpr int TREE_DEPTH_MAX = 32;

bool remove_below(int parent, const char *name, int depth) {
  struct stat st;
  // The entry itself is examined, not a link's target, so a symbolic link is unlinked like a file.
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name, 0) == 0;
  // The named entry has depth 0, so directories at depths 0 to 31 are opened. Each stays open
  // while its children are removed, which bounds the descriptors in use to 32.
  if (depth >= TREE_DEPTH_MAX) return false;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns fd and closedir closes it; only the failure branch closes fd
  // directly.
  DIR *d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // The call stands before "&& ok" so that the remaining entries are still removed after one has
    // failed.
    ok = remove_below(dirfd(d), e->d_name, depth + 1) && ok;
  }
  closedir(d);
  return ok && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}
}  // namespace

bool remove_tree_at(int parent, const char *name) { return remove_below(parent, name, 0); }
