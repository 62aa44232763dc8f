/*
 * Lists the host's spooler printers for the guest and prints the files left in the spool
 * directory. Both entry points go through usable_printer, so a token that fails its test is
 * neither listed nor printed to. print_spool splits its text into file and token and passes the
 * path to spool_file, which checks the file, opens it and runs the printer's command with it as
 * standard input. The command's exit status then decides whether the file is removed or kept.
 * Problems on this path are only logged, as print_spool returns nothing.
 */
#include "spool_print.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "request/child_run.h"
#include "vexaladmin.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {

constexpr uint32_t SPOOL_LOG = 0x1000;
constexpr int PRINTER_CLASS = 0;
// With 1019 as the limit, the longest name taken has 1018 characters: with the colon and the NUL,
// 4 of the 1024 bytes remain for the description.
constexpr size_t NAME_ROOM = PRINTER_SLOT_SIZE - 5;  // a name this long leaves no room

#define spool_log(...)                                      \
  do {                                                      \
    if (dbgEnable & SPOOL_LOG) debug_printf(__VA_ARGS__);   \
  } while (0)

// The token's details when it is a spooler printer open to all users.
devInfo *usable_printer(const char *token) {
  devInfo *info = VexalAdminGetTokenInfo(PRINTER_CLASS, token);
  if (info && info->attachtype == ADM_ATTACH_SPOOLER && info->useraccess == ADM_ACCESS_ANY &&
      info->u.spooler.printercommand)
    return info;
  // Only a printer that passes is handed out, and its caller must free it; a rejected one is freed
  // here.
  if (info) VexalAdminFreeDevInfo(info);
  return nullptr;
}

// Runs the spooler command with the open spool file on its standard input;
// its wait status, or -1 when it could not be started.
int run_spooler(const char *command, int input) {
  int status = 0;
  const int pid = fork_wait(&status);
  if (pid == 0) {
    release_privs(RELEASE_PRIVS_CHILD);
    if (dup2(input, 0) < 0) _exit(127);
    // Were the spool file already descriptor 0, closing it would take the command's input away.
    if (input != 0) close(input);
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  spool_log("childpid(%d) completed spooling\n", pid);
  return status;
}

void keep_job(const char *path) {
  std::string saved = std::string(path) + ".sav";
  if (rename(path, saved.c_str()) != 0) spool_log("rename(%s) failed\n", path);
}

// Opens the spool file that lstat described, refusing anything else that
// appears under its name meanwhile.
int open_spool_file(const char *path, const struct stat &seen) {
  int fd;
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO that
  // has no writer.
  do fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev ||
      st.st_ino != seen.st_ino) {
    close(fd);
    return -1;
  }
  // The command gets this open file as its standard input and should read it in blocking mode.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void spool_file(const char *path, const devInfo *printer) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    spool_log("Cannot stat spool file (%s)\n", path);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    spool_log("Not a plain spool file (%s)\n", path);
    return;
  }
  if (st.st_size == 0) {
    spool_log("0-length spool file (%s)\n", path);
    unlink(path);
    return;
  }
  const char *command = printer->u.spooler.printercommand;
  spool_log("cmd_buf[%d]: %s\n", static_cast<int>(strlen(command) + 1), command);
  const int fd = open_spool_file(path, st);
  if (fd < 0) {
    spool_log("Cannot open spool file (%s)\n", path);
    return;
  }
  const int status = run_spooler(command, fd);
  close(fd);
  // The -1 of a failed start is no wait status and is ruled out first. A command ending in exit 4
  // counts as not printed.
  const bool printed = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!printed) {
    // The job stays for the user to print again.
    spool_log("spooler failed (status %#x), keeping %s.sav\n", status, path);
    keep_job(path);
  } else if (getVexalEnv("VEXAL_PRESERVE_SPOOL_FILES")) {
    keep_job(path);
  } else {
    unlink(path);
  }
}

// The spool directory, into out (size bytes); false when it does not fit or
// the variable-data directory is unusable.
bool spool_dir(char *out, unsigned size) {
  const char *var = getVARVEXAL();
  if (var == nullptr) return false;
  const int n = snprintf(out, size, "%s/dosroot/tmp", var);
  return n > 0 && static_cast<unsigned>(n) < size;
}

}  // namespace

int get_ZTP_printers(int max, char *slots) {
  char **names = nullptr, **descriptions = nullptr;
  int count = 0;
  const int rc = VexalAdminGetTokens(PRINTER_CLASS, &names, &descriptions, &count);
  if (rc != ADM_NO_ERROR) {
    fprintf(stderr, "%s\n", VexalAdminErrorText(rc));
    return 0;
  }
  int found = 0;
  for (int i = 0; i < count; i++) {
    devInfo *info = usable_printer(names[i]);
    if (!info) continue;
    VexalAdminFreeDevInfo(info);
    if (strlen(names[i]) >= NAME_ROOM) {
      spool_log("WARNING: token info too long\n");
      continue;
    }
    // found goes on counting past max while the slots stay untouched: max 1 with two printers
    // fills one slot and returns 2. With max 0, slots may be null.
    if (++found > max) continue;
    snprintf(slots + static_cast<size_t>(found - 1) * PRINTER_SLOT_SIZE, PRINTER_SLOT_SIZE,
             "%s:%s", names[i], descriptions[i] ? descriptions[i] : "");
  }
  freeStringArray(names, count);
  freeStringArray(descriptions, count);
  return found;
}

void print_spool(const char *text) {
  const char *colon = strchr(text, ':');
  const std::string file = colon ? std::string(text, colon - text) : std::string();
  // The file must be a single name, so that the joined path stays in the spool directory. For
  // job1:laser it is job1, and the token is laser.
  if (!colon || file.empty() || file.find('/') != std::string::npos || file == "." ||
      file == "..") {
    spool_log("WARNING: Invalid spool intext format\n");
    return;
  }
  devInfo *printer = usable_printer(colon + 1);
  if (!printer) return;
  char dir[1024];
  if (spool_dir(dir, sizeof dir)) {
    std::string path = std::string(dir) + "/" + file;
    spool_log("spool_fullpath[%d]: %s\n", static_cast<int>(sizeof dir), path.c_str());
    spool_file(path.c_str(), printer);
  }
  VexalAdminFreeDevInfo(printer);
}
