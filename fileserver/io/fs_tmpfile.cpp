/*
 * Keeps a session's temporary files apart from those of others. A private directory is made on
 * first use, its path is held in private_dir, and pipe files are mapped into it;
 * private_tmp_cleanup removes it at the end. make_unique_file creates new files under random names
 * in a directory of the caller's choice. A linked list remembers files that were made elsewhere
 * than their DOS directory, keyed by that directory's inode and device, so that a later lookup by
 * DOS name can find them.
 */
#include "fs_tmpfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fsio_monitor.h"
#include "names/dos_match.h"
#include "names/name_map.h"
#include "names/name_xlate.h"
#include "request/server_util.h"

tmp_redirect *tmp_redirects;

namespace {

constexpr int UNIQUE_DIGITS = 6;
constexpr int TRIES_PER_PREFIX = 100;
// An empty string means that no directory exists yet.
char private_dir[PATH_MAX];

unsigned next_random() {
  static unsigned state;
  // Zero is the one state that xorshift cannot leave, so it also serves as the mark for not yet
  // seeded.
  if (state == 0) {
    int fd = open("/dev/urandom", O_RDONLY);
    if (fd >= 0) {
      if (read(fd, &state, sizeof state) != static_cast<ssize_t>(sizeof state)) state = 0;
      close(fd);
    }
    // Time and process id are mixed in so that seeding still works when /dev/urandom cannot be
    // read.
    state ^= static_cast<unsigned>(time(nullptr)) ^ (static_cast<unsigned>(getpid()) << 16) ^ 1u;
  }
  // xorshift
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

const char *private_tmp_dir() {
  // Made again when a cleaner of the temporary directory removed it.
  struct stat st;
  // lstat does not follow a symbolic link, so a link put at this path is refused, as is a
  // directory of another user.
  if (private_dir[0] != '\0' && lstat(private_dir, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == geteuid())
    return private_dir;
  char base[PATH_MAX];
  if (mk_tmp("QPX_TMP", nullptr, base, sizeof base) == nullptr) return nullptr;
  // mkdtemp replaces the X characters in private_dir itself; the length test comes first because a
  // cut template would not end in them.
  if (snprintf(private_dir, sizeof private_dir, "%s/qpx.XXXXXX", base) >= static_cast<int>(sizeof private_dir) ||
      mkdtemp(private_dir) == nullptr) {
    private_dir[0] = '\0';
    return nullptr;
  }
  return private_dir;
}

void private_tmp_cleanup() {
  if (private_dir[0] == '\0') return;
  // The directory is the session's own: what the session left in it (pipe
  // files, unique files of read-only directories) ends with the session.
  struct stat st;
  // The same test as in private_tmp_dir, so that a tree which took over the path is not deleted.
  if (lstat(private_dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
    remove_tree_at(AT_FDCWD, private_dir);
  private_dir[0] = '\0';
}

bool private_tmp_path(const char *name, char *path, size_t size) {
  const char *dir = private_tmp_dir();
  return dir != nullptr && snprintf(path, size, "%s/%s", dir, name) < static_cast<int>(size);
}

int make_unique_file(const char *dir, const char *prefix, char *name, size_t size) {
  size_t plen = strlen(prefix);
  // Room is needed for the prefix, six digits and the terminator: a size of 13 takes a prefix of
  // up to 6 characters.
  if (plen == 0 || plen + UNIQUE_DIGITS >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  char path[PATH_MAX];
  snprintf(name, size, "%s", prefix);
  const char *sep = dir[0] != '\0' && dir[strlen(dir) - 1] == '/' ? "" : "/";
  // Each last character gets 100 tries: prefix AB0 goes on to AB1 and ends after AB9, 1000 tries
  // in all. A last character above '9' gets a single round.
  for (char c = prefix[plen - 1];; c++) {
    name[plen - 1] = c;
    for (int i = 0; i < TRIES_PER_PREFIX; i++) {
      unsigned r = next_random();
      // The lowest digit is written first, so 123456 gives 654321.
      for (int d = 0; d < UNIQUE_DIGITS; d++, r /= 10) name[plen + d] = static_cast<char>('0' + r % 10);
      name[plen + UNIQUE_DIGITS] = '\0';
      if (snprintf(path, sizeof path, "%s%s%s", dir, sep, name) >= static_cast<int>(sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
      }
      // O_EXCL joins the existence test and the creation in one step, so two processes cannot both
      // get the name. Errors other than EEXIST would recur with a new name and end the search.
      int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        close(fd);
        return 0;
      }
      if (errno != EEXIST) return -1;
    }
    if (c >= '9') break;
  }
  errno = EEXIST;
  return -1;
}

tmp_redirect *find_redirected_tmp(uint32_t cvtMode, const char *dosName, tmp_redirect *start) {
  const char *last = strrchr(dosName, '\\');
  const char *component = last != nullptr ? last + 1 : dosName;
  if (component[0] != '0') return nullptr;
  std::string_view dir(dosName, static_cast<size_t>(component - dosName));
  char dos_dir[NAME_PATH_BUF], host_dir[NAME_PATH_BUF];
  snprintf(dos_dir, sizeof dos_dir, "%.*s", static_cast<int>(dir.size()), dir.data());
  if (dos_dir[0] == '\0') snprintf(dos_dir, sizeof dos_dir, ".");
  if (cvt_fname_to_unix(cvtMode, dos_dir, host_dir) != 0) return nullptr;
  struct stat st;
  // The directory is compared by inode and device, so different spellings of its path find the
  // same record.
  if (stat(host_dir[0] != '\0' ? host_dir : ".", &st) != 0) return nullptr;
  // start itself is tested too; a null start means the head.
  for (tmp_redirect *r = start != nullptr ? start : tmp_redirects; r != nullptr; r = r->next) {
    if (r->dir_inode != static_cast<uint32_t>(st.st_ino) ||
        r->dir_device != static_cast<uint32_t>(st.st_dev))
      continue;
    char dos_form[NAME_PATH_BUF];
    snprintf(dos_form, sizeof dos_form, "%s", r->name);
    if (mapfilename(cvtMode, nullptr, dos_form, sizeof dos_form) == 0 &&
        dos_match(dos_form, component, FCVT_MATCH_NOCASE))
      return r;
  }
  return nullptr;
}

void drop_redirected_tmp(tmp_redirect *record) {
  // p points at the link that leads to the record, so the head needs no special case. A record
  // that is not in the list is not freed.
  for (tmp_redirect **p = &tmp_redirects; *p != nullptr; p = &(*p)->next) {
    if (*p == record) {
      *p = record->next;
      free(record);
      return;
    }
  }
}

bool add_redirected_tmp(uint32_t dir_inode, uint32_t dir_device, const char *name) {
  tmp_redirect *r = static_cast<tmp_redirect *>(calloc(1, sizeof(tmp_redirect)));
  if (r == nullptr) return false;
  r->dir_inode = dir_inode;
  r->dir_device = dir_device;
  snprintf(r->name, sizeof r->name, "%s", name);
  r->next = tmp_redirects;
  tmp_redirects = r;
  return true;
}

bool is_pipe_name(const char *host) {
  const char *slash = strrchr(host, '/');
  const char *component = slash != nullptr ? slash + 1 : host;
  return strncmp(component, PIPE_PREFIX, sizeof PIPE_PREFIX - 1) == 0;
}

bool pipe_path(char *host) {
  const char *slash = strrchr(host, '/');
  const char *component = slash != nullptr ? slash + 1 : host;
  char name[NAME_BUF];
  const char *dot = strchr(component, '.');
  if (dot == nullptr) snprintf(name, sizeof name, "%s", component);
  else snprintf(name, sizeof name, "%.*s%d", static_cast<int>(dot - component) + 1, component,
                static_cast<int>(getMyPid()));
  return private_tmp_path(name, host, NAME_PATH_BUF);
}
