/*
 * Turns the configuration's drive definitions into host directories and derives from them the file
 * names used on the host and DOS sides. set_drive_locations resolves the drives and fills the
 * shared drives_loc; setup_private_tmpdir needs the personal root found there, so it runs second.
 * The path builders then read drives_loc together with the directories in mon, and before those
 * two calls they would work with zero letters and empty roots. Program paths are settled once per
 * process, while session file names are rebuilt from the process id on each call.
 */
#include "drive_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mon_state.h"
#include "printmsg.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

DriveLocations drives_loc;

namespace {

// Gives each directory one spelling, because set_drive_locations finds the shared and root drives
// by comparing strings. "//a///b/" becomes "/a/b", and "/" stays as it is.
std::string collapse_slashes(const std::string &path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The absolute form of a relative location "name/rest".
std::string expand_relative(char letter, const char *location) {
  const char *slash = strchr(location, '/');
  // The lines after a PM_FATAL message rely on printmsg not returning: slash is used right below.
  if (!slash) printmsg("DRVDIR_CONFIG_ERR", PM_FATAL, stderr, "%c%s", letter, location);
  std::string name(location, slash);
  const char *base = nullptr;
  if (name == "home" || name == "HOME")
    base = get_env_HOME();
  else
    base = getVexalEnv(name.c_str());
  if (!base) printmsg("DRVDIR_NOGOOD", PM_FATAL, stderr, "%c%s", letter, location);
  // slash still points at the separator, so base "/u" and location "home/dos" give "/u/dos".
  return std::string(base) + slash;
}

char *dup_or_fail(const std::string &text) {
  char *p = strdup(text.c_str());
  if (!p) printmsg("MALLOC_FAIL", PM_FATAL, stderr, "%d%d", int(text.size() + 1), errno);
  return p;
}

// The first character of path is a placeholder that gets overwritten, so path must not be empty.
std::string with_letter(const char *path, char letter) {
  std::string s(path);
  s[0] = letter;
  return s;
}

// Absolute setting, or relative to the home directory; empty when unset.
std::string home_relative_setting(const char *name) {
  const char *value = getVexalEnv(name);
  // An empty value counts as unset, which lets callers fall back to the temporary directory.
  if (!value || !*value) return {};
  if (value[0] == '/') return value;
  return std::string(get_env_HOME()) + "/" + value;
}

}  // namespace

void set_drive_locations(VexalConfig *config) {
  DriveLocations &d = drives_loc;
  d.sdos_root = mon.varvexal + "/dosroot";
  d.sdos_letter = 0;
  d.sdos_num = 0;
  d.root_letter = 0;
  d.root_num = 0;
  // -1 stands for no drive here, because index 0 is drive a. The numbers count from 1, so drive c
  // has index 2 and number 3.
  d.root_index = -1;
  for (int i = 0; i < CFG_DRIVES; ++i) {
    VexalDriveDef &drv = config->drives[i];
    char letter = char('a' + i);
    switch (drv.kind) {
      // Letters rise with i, so the last assignment leaves the highest letter of each kind.
      case CFG_DRIVE_TOKEN: d.high_token = letter; continue;
      case CFG_DRIVE_CDROM: d.high_cd = letter; continue;
      case CFG_DRIVE_FLOPPY: d.high_floppy = letter; continue;
      case CFG_DRIVE_DIRECTORY: break;
      default: continue;
    }
    d.high_dir = letter;
    if (!drv.path || !*drv.path)
      printmsg("INTERNAL_ERR", PM_FATAL, stderr, "%s%s%d", "cfglib", "bad drive_location", i);
    std::string path = drv.path[0] == '/' ? drv.path : expand_relative(letter, drv.path);
    path = collapse_slashes(path);
    if (access(path.c_str(), R_OK | X_OK) != 0)
      printmsg("DRVDIR_NOGOOD", PM_FATAL, stderr, "%c%s", letter, path.c_str());
    // The resolved path replaces the configured one inside the configuration, which owns it as
    // malloc memory. Later readers, and a second call, find an absolute path.
    free(drv.path);
    drv.path = dup_or_fail(path);
    // The last matching drive wins, except that j is kept once found. Matches on e, j and m leave
    // j; matches on c and e leave e.
    if (path == d.sdos_root && d.sdos_letter != 'j') {
      d.sdos_letter = letter;
      d.sdos_num = i + 1;
    }
    // The same rule with d as the preferred letter: c, d and e all on "/" leave d.
    if (path == "/" && d.root_letter != 'd') {
      d.root_letter = letter;
      d.root_index = i;
      d.root_num = i + 1;
    }
  }
  // 'c' is 99, so the index is 99 - 97 = 2. An unset drive of 0 gives -97 and fails the range test
  // below.
  int pi = (config->personaldrive & 0xff) - 'a';
  d.pers_letter = char(config->personaldrive & 0xff);
  if (pi < 0 || pi >= CFG_DRIVES || config->drives[pi].kind != CFG_DRIVE_DIRECTORY)
    printmsg("DRVDIR_PERS_NG", PM_FATAL, stderr, "%c", d.pers_letter ? d.pers_letter : '?');
  d.pers_index = pi;
  d.pers_num = pi + 1;
  // Taken after the loop, when the path has been expanded and cleaned of extra slashes.
  d.pers_root = config->drives[pi].path;
  if (!d.sdos_letter) printmsg("DRVDIR_SDOS_NG", PM_FATAL, stderr, "%s", d.sdos_root.c_str());
}

void setup_private_tmpdir() {
  DriveLocations &d = drives_loc;
  // Appending to a root of "/" would give "//tmp".
  std::string tmp = d.pers_root == "/" ? "/tmp" : d.pers_root + "/tmp";
  struct stat st;
  bool usable = false;
  // lstat does not follow links, so a symbolic link named tmp is not accepted as the directory.
  if (lstat(tmp.c_str(), &st) == 0) {
    usable = S_ISDIR(st.st_mode) && access(tmp.c_str(), R_OK | W_OK | X_OK) == 0;
  } else if (errno == ENOENT) {
    if (mkdir(tmp.c_str(), 0700) != 0) debug_printf("mkdir %s failed, errno %d\n", tmp.c_str(), errno);
    // The directory was made with the effective ids and is handed to the real user. Failures here
    // are only logged; the lstat below decides.
    if (chown(tmp.c_str(), mon.real_uid, mon.real_gid) != 0)
      debug_printf("chown %s failed, errno %d\n", tmp.c_str(), errno);
    usable = lstat(tmp.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // Must agree with tmpdir: dos_autoexec_line and dos_config_line use this flag to write the DOS
  // form of the same directory.
  d.tmp_is_sub = usable;
  d.tmpdir = usable ? tmp : d.pers_root;
}

std::string dos_side_path(DosPath which) {
  switch (which) {
    case DosPath::vexal: return with_letter("s:\\vexal", drives_loc.sdos_letter);
    case DosPath::quit: return with_letter("s:\\vexal\\quit", drives_loc.sdos_letter);
    case DosPath::drvhook: return with_letter("s:\\vexal\\lib\\drvhook.exe", drives_loc.sdos_letter);
    case DosPath::dos: return with_letter("s:\\dos", drives_loc.sdos_letter);
    case DosPath::keyb: return with_letter("s:\\dos\\keyb", drives_loc.sdos_letter);
    case DosPath::shell: return with_letter("s:\\DOS\\COMMAND.COM", drives_loc.sdos_letter);
    case DosPath::keyboard_sys: return with_letter("s:\\dos\\keyboard.sys", drives_loc.sdos_letter);
    case DosPath::personal_shell: return with_letter("p:\\COMMAND.COM", drives_loc.pers_letter);
  }
  return {};
}

namespace {
// Without a shared DOS drive i is -1, and the file is looked for in the variable-data directory
// instead. name must begin with a slash.
std::string shared_drive_file(const char *name) {
  const VexalConfig *c = sess.config;
  int i = drives_loc.sdos_num - 1;
  if (c && i >= 0 && c->drives[i].path && *c->drives[i].path) return std::string(c->drives[i].path) + name;
  return mon.varvexal + name;
}
}  // namespace

std::string shared_autoexec_path() { return shared_drive_file("/autoexec.bat"); }
std::string shared_config_path() { return shared_drive_file("/config.sys"); }
std::string dos_image_dir() { return mon.varvexal + "/image/std"; }
std::string rom_path() { return mon.staticvexal + "/bios.rom"; }
std::string dos_tree() { return drives_loc.sdos_root + "/dos"; }
std::string shared_shell_file() { return drives_loc.sdos_root + "/dos/command.com"; }

std::string default_dos_shell() {
  struct stat st;
  std::string personal = drives_loc.pers_root + "/command.com";
  // stat follows links, so a link to a regular file also selects the personal shell.
  if (stat(personal.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return dos_side_path(DosPath::personal_shell);
  return dos_side_path(DosPath::shell);
}

std::string default_dos_path() { return dos_side_path(DosPath::dos) + ";" + dos_side_path(DosPath::vexal); }

std::string windows_dir(const VexalConfig *config) {
  if (!config || config->session == CFG_SESSION_DOS) return {};
  // Null and empty differ: null means the default "windows", empty means no directory.
  const char *dir = config->windowsdir ? config->windowsdir : "windows";
  if (!*dir) return {};
  return drives_loc.pers_root + "/" + dir;
}

std::string codepage_file() { return drives_loc.pers_root + "/.boot/info.txt"; }

const ProgramPaths &program_paths() {
  // Computed at the first call, so mon must be filled by then; later changes to it or the
  // environment are not picked up.
  static const ProgramPaths paths = compute_program_paths();
  return paths;
}

ProgramPaths compute_program_paths() {
  ProgramPaths paths;
  const std::string &dir = mon.staticvexal;
  // Being set is enough, even to an empty value.
  bool tracing = getVexalEnv("EM_LOG") || getVexalEnv("VXLWIN_LOG");
  paths.emulator = dir + (tracing ? "/quillet.rom" : "/em.rom");
  paths.vispane = dir + "/vispane";
  paths.crt = dir + "/crt";
  paths.keyterm = dir + "/keyterm";
  // Test overrides come from the environment: never while privileged.
  const char *tests = mon.dosconfig ? strstr(mon.dosconfig, "TEST_FILES:") : nullptr;
  if (!tests || mon_privileged()) return paths;
  struct Override {
    const char *tag;
    std::string *path;
  } overrides[] = {{"EM_IMAGE:", &paths.emulator},
                   {"VISPANE_PROC:", &paths.vispane},
                   {"CRT_PROC:", &paths.crt},
                   {"KBD_PROC:", &paths.keyterm}};
  for (const Override &o : overrides) {
    // Tags may come in any order after "TEST_FILES:". In
    // "TEST_FILES:EM_IMAGE:/t/em:CRT_PROC:/t/crt" the first value ends at the next colon, giving
    // "/t/em", and the second runs to the end, giving "/t/crt".
    const char *p = strstr(tests, o.tag);
    if (!p) continue;
    p += strlen(o.tag);
    const char *end = strchr(p, ':');
    std::string file = end ? std::string(p, end) : std::string(p);
    if (file.size() <= 2) continue;
    // Only a file known to be missing is skipped; with another access error the override still
    // applies.
    if (access(file.c_str(), F_OK) != 0 && errno == ENOENT) continue;
    *o.path = file;
    printf("Using test file %s\n", file.c_str());
    debug_printf("Using test file %s\n", file.c_str());
  }
  return paths;
}

// The remainder has at most eight digits, which fits a DOS 8.3 name: 123456789 gives
// "23456789.bat".
std::string session_batch_name(long pid) {
  char buf[32];
  snprintf(buf, sizeof buf, "%ld", pid % 100000000L);
  return std::string(buf) + ".bat";
}

// Swaps the last three characters, so both files of a session share one number.
std::string session_config_name(long pid) {
  std::string s = session_batch_name(pid);
  return s.replace(s.size() - 3, 3, "sys");
}

std::string host_autoexec_path() { return drives_loc.tmpdir + "/" + session_batch_name(getpid()); }
std::string host_config_path() { return drives_loc.tmpdir + "/" + session_config_name(getpid()); }

// Must name the file of host_autoexec_path as DOS sees it. With drive c, a tmp subdirectory and
// process 512 it reads "@c:\tmp\512.bat", then a line end and Ctrl-Z, the DOS end-of-file mark.
std::string dos_autoexec_line() {
  std::string s = "@";
  s += drives_loc.pers_letter;
  s += drives_loc.tmp_is_sub ? ":\\tmp\\" : ":\\";
  return s + session_batch_name(getpid()) + "\r\n\x1a";
}

// The counterpart for host_config_path: the same drive and process give "x,c:\tmp\512.sys" and a
// carriage return.
std::string dos_config_line() {
  std::string s = "x,";
  s += drives_loc.pers_letter;
  s += drives_loc.tmp_is_sub ? ":\\tmp\\" : ":\\";
  return s + session_config_name(getpid()) + "\r";
}

std::string make_swap_file(size_t max_len) {
  std::string dir = home_relative_setting("VEXAL_WINDOWS_SWAPDIR");
  if (dir.empty()) dir = drives_loc.tmpdir;
  std::string path = dir + "/swpXXXXXX";
  // The extra byte is the closing NUL. Checking before mkstemp means an oversized path leaves no
  // file behind.
  if (path.size() + 1 > max_len)
    printmsg("SWPPATH_BIG", PM_FATAL, stderr, "%d%d%s", int(max_len), int(path.size() + 1), path.c_str());
  // A name no file has: the emulator creates the file exclusively when
  // Windows asks for it, so a file left here would refuse the swap file.
  int fd = mkstemp(&path[0]);
  if (fd < 0) {
    debug_printf("mktemp failed, no Windows swapfile\n");
    return {};
  }
  close(fd);
  unlink(path.c_str());
  return path;
}

std::string memimg_dir() {
  std::string dir = home_relative_setting("VEXAL_MEMIMG_DIR");
  return dir.empty() ? drives_loc.tmpdir : dir;
}
