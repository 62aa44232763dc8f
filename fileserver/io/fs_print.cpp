/*
 * Turns spool files into print jobs. An entry of the shared print_slots table holds the path of a
 * temporary file; spool_print_file builds a shell command and starts it in a detached grandchild
 * with that file as standard input, and free_print_slot then deletes the file and empties the
 * entry. Printing has to come before freeing, because the path lives in the slot.
 * finish_print_slots runs the same pair for every slot whose descriptor is still set.
 */
#include "fs_print.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kmf.h"
#include "nls.h"
#include "request/child_run.h"
#include "request/print_slots.h"
#include "request/qpx_packet.h"
#include "request/server_util.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {

constexpr uint32_t PRINT_LOG = 0x1000;
constexpr char DEFAULT_PRINT_COMMAND[] = "/usr/lib/vexal/lp -i %1 -o %2";
constexpr char DEFAULT_PATH[] = "/usr/bin:/bin";
constexpr int PRINT_TEXT_MAX = 1023;
constexpr int PRINT_PATH_MAX = 249;
// Setting that lets the guest name the print command in the close's text.
constexpr char GUEST_COMMAND_SETTING[] = "QPX_GUEST_PRINTCMD";

bool print_log() { return (dbgEnable & PRINT_LOG) != 0; }

bool guest_command_allowed() {
  const char *v = getVexalEnv(GUEST_COMMAND_SETTING);
  return v != nullptr && (strcmp(v, "on") == 0 || strcmp(v, "1") == 0);
}

// The command template: the guest's text when allowed, else PRINTPROG or the default.
const char *command_template(int t_cnt, const char *text) {
  bool guest = t_cnt > 0 && text != nullptr && text[0] != '\0';
  if (guest) {
    bool allowed = guest_command_allowed();
    debug_printf("spool_print_file: guest print command \"%.*s\" %s\n", PRINT_TEXT_MAX, text,
                 allowed ? "used" : "ignored");
    if (allowed) return text;
  }
  const char *prog = getenv("PRINTPROG");
  return prog != nullptr && prog[0] != '\0' ? prog : DEFAULT_PRINT_COMMAND;
}

[[noreturn]] void run_print_command(const char *file, const char *command) {
  // With 0 to 19 closed, 0 is the lowest free number, so the open below lands on standard input,
  // where the command reads the job.
  for (int fd = 0; fd < 20; fd++) close(fd);
  int in;
  do in = open(file, O_RDONLY);
  while (in < 0 && errno == EINTR);
  if (in != 0) _exit(1);
  // The spool file is opened before this second fork, so the grandchild already holds it when the
  // server goes on to unlink the name; the data stays readable until the last descriptor closes.
  pid_t pid = fork();
  if (pid != 0) _exit(pid < 0 ? 1 : 0);  // the server waits only for this short child
  release_privs(RELEASE_PRIVS_CHILD);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
    // The open may itself return 1 or 2, which must then stay open as the output.
    if (null > 2) close(null);
  }
  char path[PRINT_PATH_MAX + 1];
  const char *given = getenv("PRINTPATH");
  if (given == nullptr) given = getenv("PATH");
  clean_search_path(given, path, sizeof path);
  setenv("PATH", path[0] != '\0' ? path : DEFAULT_PATH, 1);
  execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
  _exit(1);
}

}  // namespace

// Empty entries are dropped because a shell reads them as the current directory: "/usr/bin::/bin"
// becomes "/usr/bin:/bin". An entry that does not fit is skipped whole, and a shorter one after it
// may still be copied. size must be at least 1.
void clean_search_path(const char *value, char *out, unsigned size) {
  unsigned n = 0;
  out[0] = '\0';
  if (value == nullptr) return;
  for (const char *p = value; *p != '\0';) {
    const char *end = strchr(p, ':');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    if (len > 0 && n + (n > 0) + len < size) {
      if (n > 0) out[n++] = ':';
      memcpy(out + n, p, len);
      n += static_cast<unsigned>(len);
      out[n] = '\0';
    }
    if (end == nullptr) break;
    p = end + 1;
  }
}

// Fills in only the slot's name. finish_print_slots passes over a slot whose desc is -1, so the
// caller has to set desc for the job to be printed at session end.
int open_print_slot(char *path, unsigned size, uint8_t *res) {
  int slot = print_slot_index(-1);
  if (slot < 0) {
    debug_printf("Print file table full!\n\n");
    *res = RESP_TOO_MANY_FILES;
    return -1;
  }
  char dir[PATH_MAX];
  int fd = -1;
  // The length test keeps snprintf from cutting off the XXXXXX suffix that mkstemp needs.
  if (mk_tmp("QPX_SPOOL", "qpxXXXXXX", dir, sizeof dir) != nullptr && strlen(dir) < size) {
    snprintf(path, size, "%s", dir);
    fd = mkstemp(path);
  }
  if (fd < 0) {
    *res = RESP_TOO_MANY_FILES;
    return -1;
  }
  close(fd);
  print_slots[slot].name = strdup(path);
  if (print_slots[slot].name == nullptr) {
    debug_printf("strdup failed!\n\n");
    unlink(path);
    *res = RESP_TOO_MANY_FILES;
    return -1;
  }
  debug_printf("Opened print file.  printx = %d, name = %s\n\n", slot, path);
  return slot;
}

int spool_print_file(int slot, int mode, int t_cnt, const char *text) {
  if (t_cnt > 0 && mode != 0) {
    debug_printf("Not really printing, just removing the job.\n");
    return 0;
  }
  const char *name = print_slots[slot].name;
  if (name == nullptr) return 1;
  char command[PRINT_TEXT_MAX + 1];
  kmf_format_string(command, sizeof command, command_template(t_cnt, text), "%s%s",
                    dos_table_name[0] != '\0' ? dos_table_name : NLS_DEFAULT_DOS_TABLE,
                    unix_table_name[0] != '\0' ? unix_table_name : NLS_DEFAULT_CODESET);
  if (print_log()) debug_printf("spool_print_file: %s < %s\n", command, name);
  int pid = fork_wait(nullptr);
  if (pid == 0) run_print_command(name, command);
  return pid < 0 ? 1 : 0;
}

void free_print_slot(int slot) {
  print_slot &s = print_slots[slot];
  if (s.name != nullptr) unlink(s.name);
  free(s.name);
  s.name = nullptr;
  s.desc = -1;
}

void finish_print_slots() {
  for (int i = 0; i < PRINT_SLOT_COUNT; i++) {
    if (print_slots[i].desc == -1) continue;
    // A t_cnt of 0 rules out both the cancel branch and a command from the guest.
    spool_print_file(i, 0, 0, "");
    free_print_slot(i);
  }
}
