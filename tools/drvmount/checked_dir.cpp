// Opening a path component by component without following links.
#include "checked_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

int open_no_links(int dirfd, const char *path, struct stat *st) {
  std::string rest = path;
  int at = dirfd;
  int owned = -1;  // the descriptor this function opened last
  if (!rest.empty() && rest[0] == '/') {
    owned = at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return -1;
  }
  size_t pos = 0;
  bool any = false;
  while (pos <= rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    // Slashes at the end do not start another component: in "a/b/" the part "b" is already the
    // last. With O_PATH and O_NOFOLLOW a symbolic link in last place is opened as the link itself,
    // so the status handed back shows a link and not its target.
    const bool last = rest.find_first_not_of("/", end) == std::string::npos;
    const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
    int next = openat(at, part.c_str(), flags);
    // close can change errno, so the value left by openat is kept across it.
    int saved = errno;
    if (owned >= 0) close(owned);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    owned = at = next;
    any = true;
  }
  if (!any) {  // "/" or "." alone
    // Reopening "." gives the caller a descriptor of its own to close, even when at is the dirfd
    // passed in.
    int self = openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (owned >= 0) close(owned);
    owned = self;
    if (owned < 0) return -1;
  }
  if (fstat(owned, st) < 0) {
    int saved = errno;
    close(owned);
    errno = saved;
    return -1;
  }
  return owned;
}
