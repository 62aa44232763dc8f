// Spool file names: <drive>:<directory>\vm86pid<VM pid>.<letter><5 digits>
#include "debug_log.h"
#include "monitor.h"
#include "qpx_api.h"
#include "registry_value.h"
#include "text.h"

// Chooses the name of a port's next spool file. MakeSpoolName joins the drive and directory from
// the registry with the VM's process id and a placeholder tail, which MakeUniqueName then fills
// in. No file is created here, so a name already given to another port is noticed only by scanning
// the port list, which needs the critical section. On failure spoolFileName stays empty, and a job
// can then start only with an output file of its own.
enum : DWORD { DRIVE_VALUE_SIZE = 5, DIRECTORY_VALUE_SIZE = 256 };

static const char TEMPLATE_TAIL[] = "XXXXXX";

static bool HeldByPort(const char* name) {
  for (IniPort* port = g_monitor.ports; port != nullptr; port = port->next) {
    // Both names count, since a port reopened during a job has a new name while the job still uses
    // the earlier one.
    if (text_equal_nocase(port->spoolFileName, name) ||
        text_equal_nocase(port->jobSpoolFileName, name))
      return true;
  }
  return false;
}

// Replaces the six trailing X characters of `name` with a letter and five digits of
// the thread id, trying 'a' to 'z' until no file and no other port has the name.
static bool MakeUniqueName(char* name) {
  size_t length = text_length(name);
  size_t tail = sizeof TEMPLATE_TAIL - 1;
  if (length < tail || !text_equal_nocase(name + length - tail, TEMPLATE_TAIL)) return false;
  char* x = name + length - tail;
  uint32_t id = GetCurrentThreadId() % 100000;
  // Filled from the right with leading zeros: thread id 4242 gives 04242, so the first name tried
  // ends in .a04242.
  for (int i = 5; i >= 1; --i, id /= 10) x[i] = static_cast<char>('0' + id % 10);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    x[0] = letter;
    if (GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES && !HeldByPort(name)) return true;
  }
  return false;
}

static void ReadSpoolLocation(char* drive, char* directory) {
  HKEY env;
  bool opened = RegOpenKeyA(HKEY_LOCAL_MACHINE, VEXAL_ENV_KEY, &env) == ERROR_SUCCESS;
  // Each value falls back on its own, so a missing drive does not discard a configured directory.
  if (!opened || !read_string_value(env, "DOS_SHARE_DRIVE", drive, DRIVE_VALUE_SIZE)) {
    debug_log("RegQueryValueEx(VPRTREG_DOS_SHARE_DRIVE) failed\r\n");
    debug_log("\tDefault to j drive\r\n");
    text_copy(drive, DRIVE_VALUE_SIZE, "j");
  }
  if (!opened || !read_string_value(env, "DEFAULT_SPOOL_DIR", directory, DIRECTORY_VALUE_SIZE)) {
    debug_log("RegQueryValueEx(VPRTREG_DEFAULT_SPOOL_DIR) failed\r\n");
    debug_log("\tDefault spool directory to \\tmp\r\n");
    text_copy(directory, DIRECTORY_VALUE_SIZE, "\\tmp");
  }
  if (opened) RegCloseKey(env);
}

void MakeSpoolName(IniPort* port) {
  char drive[DRIVE_VALUE_SIZE];
  char directory[DIRECTORY_VALUE_SIZE];
  ReadSpoolLocation(drive, directory);

  char name[SPOOL_NAME_SIZE];
  TextBuilder tb;
  // With both defaults and VM pid 7 the text becomes j:\tmp\vm86pid7.XXXXXX.
  tb_start(&tb, name, sizeof name);
  tb_append(&tb, drive);
  tb_append_char(&tb, ':');
  tb_append(&tb, directory);
  tb_append(&tb, "\\vm86pid");
  tb_append_unsigned(&tb, wnGetVMPid());
  tb_append_char(&tb, '.');
  tb_append(&tb, TEMPLATE_TAIL);

  // Cleared before the search, so that HeldByPort does not count this port's own unused name as
  // taken.
  port->spoolFileName[0] = '\0';
  if (tb.overflow) {
    debug_log("Spool file name too long for (%s)\r\n", directory);
    return;
  }
  if (!MakeUniqueName(name)) {
    debug_log("Incorrect template formate for _wmktemp\r\n");
    return;
  }
  text_copy(port->spoolFileName, sizeof port->spoolFileName, name);
  debug_log("Temporary spool filename (%s)\r\n", port->spoolFileName);
}
