/*
 * Turns a configuration's drive location into a host directory, and fills such a directory with
 * what a session needs. The two public functions are separate steps: resolve_personal_drive hands
 * out an owned path, while make_personal_drive takes a directory path and runs make_config_sys,
 * copy_command and make_tmp in turn. File errors are logged or passed over without reaching the
 * caller, and the next step still runs. A failed path allocation ends the program through
 * join_or_exit.
 */
#include "personal_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vxllog.h"

namespace {

constexpr mode_t DRIVE_MODE = 0755;
constexpr mode_t CONFIG_SYS_MODE = 0644;
constexpr mode_t COMMAND_MODE = 0600;
constexpr mode_t TMP_MODE = 0700;
constexpr char COMMAND_NAME[] = "command.com";

void make_config_sys(const char *dir) {
  pathText path = join_or_exit(dir, "/config.sys");
  // There is no O_TRUNC, so an existing config.sys keeps its text and a new one starts empty.
  // O_NOFOLLOW makes the open fail on a symbolic link.
  int fd = open(path.get(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, CONFIG_SYS_MODE);
  if (fd < 0) {
    if (logFile) debug_printf("open of %s failed, errno = %d\n", path.get(), errno);
    return;
  }
  if (fchown(fd, getuid(), getgid()) != 0 && logFile)
    debug_printf("chown of %s failed, errno = %d\n", path.get(), errno);
  close(fd);
}

bool copy_all(int from, int to) {
  char buffer[8192];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // write may take less than asked: with 8192 bytes read and 5000 written, the next turn sends
    // the other 3192 from offset 5000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// The command interpreter through a temporary file of the same directory and a
// rename: a failed copy leaves the older copy whole, and a link at the name is
// replaced, never written through. Every path is there before the copy starts.
void copy_command(const char *dir, const char *dos_root) {
  pathText source = join_or_exit(dos_root, "/dos/", COMMAND_NAME);
  pathText temp = join_or_exit(dir, "/.command.XXXXXX");
  // Built before mkostemp because join_or_exit can end the program, which would leave the
  // temporary file behind.
  pathText target = join_or_exit(dir, "/", COMMAND_NAME);
  int from = open(source.get(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return;
  // mkostemp writes the chosen name into temp's own buffer, which rename and unlink use below.
  int to = mkostemp(temp.get(), O_CLOEXEC);
  if (to < 0) {
    close(from);
    return;
  }
  // fsync comes before the rename so that a crash does not leave the final name on data that never
  // reached the disk.
  bool copied = copy_all(from, to) && fchmod(to, COMMAND_MODE) == 0 && fsync(to) == 0;
  close(from);
  // close can report a late write error, so its failure discards the copy too.
  if (close(to) != 0) copied = false;
  if (!copied || rename(temp.get(), target.get()) != 0) unlink(temp.get());
}

void make_tmp(const char *dir) {
  pathText tmp = join_or_exit(dir, "/tmp");
  struct stat st;
  if (lstat(tmp.get(), &st) != 0) {
    if (mkdir(tmp.get(), TMP_MODE) != 0 && logFile)
      debug_printf("mkdir of %s failed, errno = %d\n", tmp.get(), errno);
  } else if (!S_ISDIR(st.st_mode) && logFile) {
    debug_printf("tmp dir %s is not a directory\n", tmp.get());
  }
}

}  // namespace

resolveResult resolve_personal_drive(const VexalConfig *c, pathText *dir) {
  // The low byte is taken as a lower-case drive letter, so 'd' gives 3. A value outside the table
  // leaves location null and ends as unresolved.
  int index = (c->personaldrive & 0xff) - 'a';
  const char *location = nullptr;
  if (index >= 0 && index < CFG_DRIVES && c->drives[index].kind == CFG_DRIVE_DIRECTORY)
    location = c->drives[index].path;
  if (!location || !*location) {
    if (logFile) debug_printf("get_pers_path: bad pers drive location\n");
    return resolveResult::unresolved;
  }
  if (logFile && (dbgEnable & CORVATH_LOG_DETAIL)) debug_printf("get_pers_path: loc %s\n", location);
  if (location[0] != '/' && !strchr(location, '/')) {
    if (logFile) debug_printf("get_pers_path No trailing slash!\n");
    return resolveResult::unresolved;
  }
  char *path = nullptr;
  switch (VexalConfigExpandPath(location, &path)) {
    case 0:
      break;
    case 2:
      if (logFile) debug_printf("get_pers_path: MALLOC_FAIL\n");
      return resolveResult::no_memory;
    case 1:
      if (logFile) debug_printf("get_pers_path: Unusable env var\n");
      return resolveResult::unresolved;
    default:
      if (logFile) debug_printf("get_pers_path: bad pers drive location\n");
      return resolveResult::unresolved;
  }
  // dir takes over the expanded text and frees what it held; the earlier returns leave it
  // unchanged.
  dir->reset(path);
  if (logFile && (dbgEnable & CORVATH_LOG_DETAIL))
    debug_printf("get_pers_path: converted to %s\n", dir->get());
  return resolveResult::resolved;
}

void make_personal_drive(const char *dir, const char *dos_root) {
  if (logFile && (dbgEnable & CORVATH_LOG_DETAIL)) debug_printf("create_pers_drv_dir(%s)\n", dir);
  struct stat st;
  if (lstat(dir, &st) != 0) {
    if (mkdir(dir, DRIVE_MODE) != 0 && logFile)
      debug_printf("mkdir of %s failed, errno = %d\n", dir, errno);
  } else if (!S_ISDIR(st.st_mode)) {
    if (logFile) debug_printf("Personal drive dir %s is not a directory\n", dir);
    return;
  }
  make_config_sys(dir);
  copy_command(dir, dos_root);
  make_tmp(dir);
}
