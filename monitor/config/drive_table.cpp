/*
 * Keeps a host root and working directory for each DOS drive and follows which drive is current.
 * setup_drives resolves the configuration, enters each directory drive and chooses the starting
 * one; afterwards drivenum_set switches drives, storing my_cwd in the entry being left and loading
 * that of the new drive. my_cwd is the current directory as text, and cwd_valid tells whether the
 * process is known to be there. Table entries are numbered from 1, whereas configuration drives
 * and down_inside use indexes from 0, hence the many conversions by one.
 */
#include "drive_table.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mon_state.h"
#include "drive_paths.h"
#include "fs_hooks.h"
#include "printmsg.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

// 27 entries let numbers 1 to 26 index directly; entry 0 stays empty.
DriveEntry drive_table[27];
char my_cwd[MY_CWD_SIZE] = "/";
// Indexes of drives whose root lies strictly above the starting directory; -1 marks one that
// setup_drives has dropped.
int down_inside[DOWN_INSIDE_MAX];
int down_inside_count = 0;

namespace {
// False means the process may be somewhere other than my_cwd, so drivenum_set changes directory
// again even when the text matches.
bool cwd_valid = false;
int cur_drive = 0;
int initial_drive = 0;
bool table_used = false;
std::string home;

bool in_range(int n) { return n >= 1 && n <= 26; }
// A null root marks an unused entry.
bool has_entry(int n) { return in_range(n) && drive_table[n].root; }

// A directory too long for the entry is not stored (a cut path would name
// another directory); the entry keeps what it had.
bool copy_cwd(char *to, const char *from) {
  size_t n = strlen(from);
  // Equal length is refused as well, since the closing NUL needs a byte.
  if (n >= size_t(DRIVE_CWD_SIZE)) {
    debug_printf("working directory too long for a drive: %s\n", from);
    return false;
  }
  memcpy(to, from, n + 1);
  return true;
}

// Counts path components: "/" gives 0, "/a" 1 and "/a/b" 2. A trailing slash would add one, so the
// root must come without it.
int depth_of(const char *root) {
  if (strcmp(root, "/") == 0) return 0;
  int depth = 1;
  for (const char *p = root + 1; *p; ++p) depth += *p == '/';
  return depth;
}

// The character after the prefix decides: "/home/u" holds "/home/u/x" and itself, but not
// "/home/user".
bool path_inside(const char *root, const char *path) {
  if (strcmp(root, "/") == 0) return true;
  size_t n = strlen(root);
  return strncmp(path, root, n) == 0 && (path[n] == '/' || path[n] == 0);
}

int chdir_my_cwd() {
  if (chdir(my_cwd) != 0) return 1;
  cwd_valid = true;
  return 0;
}
}  // namespace

// Lookups by number answer "" or 0 for a missing entry, while those for the current drive answer
// as if it were on "/", with length 1 and depth 0.
const char *get_drive_root(int n) { return has_entry(n) ? drive_table[n].root : ""; }
int get_drive_root_len(int n) { return has_entry(n) ? drive_table[n].root_len : 0; }
const char *get_drive_cwd(int n) { return has_entry(n) && drive_table[n].cwd ? drive_table[n].cwd : ""; }
const char *get_cur_drive_root() { return has_entry(cur_drive) ? drive_table[cur_drive].root : "/"; }
int get_cur_drive_root_len() { return has_entry(cur_drive) ? drive_table[cur_drive].root_len : 1; }
int get_cur_drive_depth() { return has_entry(cur_drive) ? drive_table[cur_drive].depth : 0; }
int get_cur_drive() { return cur_drive; }
int get_initial_drive() { return initial_drive; }
int get_pers_drive() { return drives_loc.pers_num; }

void get_cur_drive_label(char *buf, int size) {
  if (size <= 0) return;
  if (!has_entry(cur_drive) || !drive_table[cur_drive].label_len) {
    if (size >= 2) {
      // Without a label the drive letter stands in: drive 3 gives "C".
      buf[0] = char('A' + cur_drive - 1);
      buf[1] = 0;
    } else {
      buf[0] = 0;
    }
    return;
  }
  strncpy(buf, drive_table[cur_drive].label, size - 1);
  // strncpy adds no NUL when the label fills the buffer.
  buf[size - 1] = 0;
}

// Follows the path as text rather than asking getcwd, so the names of symbolic links stay in
// my_cwd. The text changes only after chdir has succeeded.
int cwd_set(const char *path) {
  if (chdir(path) != 0) {
    cwd_valid = false;
    return -1;
  }
  cwd_valid = true;
  if (strcmp(path, "/") == 0) {
    strcpy(my_cwd, "/");
    return 0;
  }
  // Relative paths build on the current text. From "/a/b", "../c//d" first cuts to "/a", then adds
  // c, skips the empty part and adds d, giving "/a/c/d".
  std::string cwd = path[0] == '/' ? "" : my_cwd;
  std::string rest(path);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    std::string part = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      size_t last = cwd.rfind('/');
      // At the top this leaves an empty string, and a further ".." changes nothing; "/" is put
      // back after the loop.
      cwd.erase(last == std::string::npos ? 0 : last);
      continue;
    }
    // A component this long is no real directory name; record the real
    // directory instead.
    if (part.size() >= 255) {
      char real[MY_CWD_SIZE];
      if (getcwd(real, sizeof real)) cwd = real;
      break;
    }
    if (cwd != "/") cwd += "/";
    cwd += part;
  }
  if (cwd.empty()) cwd = "/";
  if (cwd.size() >= MY_CWD_SIZE) cwd.resize(MY_CWD_SIZE - 1);
  strcpy(my_cwd, cwd.c_str());
  mon_log(MON_LOG_GENERAL, "New cwd=%s\n", my_cwd);
  return 0;
}

void cwd_invalidate() { cwd_valid = false; }

const char *cwd_get() { return my_cwd; }

// A drive without an entry is never made current, not even when it already
// is (set_initial_drive takes any number): it has no root to serve.
int drivenum_set(int n) {
  if (!has_entry(n) || !drive_table[n].cwd) {
    mon_log(MON_LOG_GENERAL, "drivenum_set: invalid drive number %d\n", n);
    return 1;
  }
  // Staying on the same drive keeps the name cache and options, and only returns the process to
  // my_cwd if it may have moved.
  if (n == cur_drive) return cwd_valid ? 0 : chdir_my_cwd();
  invalidate_namecache();
  set_drive_options(n);
  // Must come before cur_drive changes, because my_cwd still belongs to the drive being left.
  if (has_entry(cur_drive) && drive_table[cur_drive].cwd) copy_cwd(drive_table[cur_drive].cwd, my_cwd);
  cur_drive = n;
  svcache_set_drive(n);
  // Two drives can share a directory when one root lies inside the other; then a chdir is needed
  // only if the process may have moved.
  if (strcmp(my_cwd, drive_table[n].cwd) != 0) return cwd_set(drive_table[n].cwd) == 0 ? 0 : 1;
  return cwd_valid ? 0 : chdir_my_cwd();
}

const char *set_initial_drive(int n) {
  // Numbers outside 1 to 26 fall back to 3, drive c.
  if (n <= 0 || n > 26) n = 3;
  cur_drive = n;
  initial_drive = n;
  if (has_entry(n) && drive_table[n].cwd) {
    if (chdir(drive_table[n].cwd) == 0) cwd_valid = true;
    strncpy(my_cwd, drive_table[n].cwd, MY_CWD_SIZE - 1);
  }
  return my_cwd;
}

void clear_drive_table() {
  for (DriveEntry &e : drive_table) {
    free(e.root);
    free(e.cwd);
    free(e.label);
  }
  // Clearing the pointers makes a second call harmless and marks the entries unused.
  memset(drive_table, 0, sizeof drive_table);
}

void add_to_drive_table(int n, const char *root, const char *cwd) {
  if (!table_used) {
    table_used = true;
    memset(drive_table, 0, sizeof drive_table);
    home = get_env_HOME();
  }
  if (n < 1 || n > 26 || !root || !cwd || root[0] != '/' || cwd[0] != '/') return;
  char *new_root = strdup(root);
  char *new_cwd = static_cast<char *>(malloc(DRIVE_CWD_SIZE));
  std::string label = root;
  // Shortens the home directory to "~": with home "/u", root "/u/dos" is labelled "~/dos". The
  // size test stops a home of "/" from matching every root.
  if (home.size() >= 2 && home.size() <= label.size() && label.compare(0, home.size(), home) == 0)
    label = "~" + label.substr(home.size());
  char *new_label = strdup(label.c_str());
  // A working directory that is too long is replaced by the root. The buffer has full size because
  // later changes are copied into it in place.
  bool stored = new_cwd && (copy_cwd(new_cwd, cwd) || copy_cwd(new_cwd, root));
  // All new strings are ready before the old entry is touched, so a failure leaves that entry
  // whole.
  if (!new_root || !stored || !new_label) {
    debug_printf("add_to_drive_table: drive %d not entered\n", n);
    free(new_root);
    free(new_cwd);
    free(new_label);
    return;
  }
  DriveEntry &e = drive_table[n];
  free(e.root);
  free(e.cwd);
  free(e.label);
  e.root = new_root;
  e.root_len = int32_t(strlen(root));
  e.depth = depth_of(root);
  e.cwd = new_cwd;
  e.label = new_label;
  e.label_len = int32_t(label.size());
}

void set_drive_cwd(int n, const char *path) {
  if (has_entry(n) && drive_table[n].cwd) copy_cwd(drive_table[n].cwd, path);
}

// Writes bare letters with no closing NUL; the caller goes by the count. Without a configuration
// it is 0.
int list_drive_letters(char *buf, int max, int kind) {
  int count = 0;
  const VexalConfig *c = sess.config;
  for (int i = 0; c && i < CFG_DRIVES && count < max; ++i)
    if (c->drives[i].kind == kind) buf[count++] = char('a' + i);
  return count;
}
int list_dir_drive_letters(char *buf, int max) { return list_drive_letters(buf, max, CFG_DRIVE_DIRECTORY); }
int list_session_drive_letters(char *buf, int max) {
  int count = 0;
  const VexalConfig *c = sess.config;
  for (int i = 0; c && i < CFG_DRIVES && count < max; ++i)
    if (c->drives[i].kind == CFG_DRIVE_DIRECTORY || c->drives[i].kind == CFG_DRIVE_TOKEN) buf[count++] = char('a' + i);
  return count;
}
int list_token_drive_letters(char *buf, int max) { return list_drive_letters(buf, max, CFG_DRIVE_TOKEN); }
int list_cdrom_drive_letters(char *buf, int max) { return list_drive_letters(buf, max, CFG_DRIVE_CDROM); }

char get_shared_dos_letter() { return drives_loc.sdos_letter; }

char get_cd_letter() {
  // Room for one letter is enough, as the scan starts at a and so finds the lowest CD-ROM drive.
  char letter = 0;
  return list_cdrom_drive_letters(&letter, 1) ? letter : 0;
}

int get_max_drive_index() {
  char high = drives_loc.high_dir > drives_loc.high_token ? drives_loc.high_dir : drives_loc.high_token;
  return high - 'b';
}

int get_ZTP_drives(int kind, int max, ZtpDrive *records) {
  int found = 0;
  auto put = [&](int index, const char *path) {
    // found goes on counting past max, so the result can exceed the number of records written and
    // tells the caller how many there are.
    if (found < max) {
      records[found].index = uint16_t(index);
      strncpy(records[found].path, path, sizeof records[found].path - 1);
      records[found].path[sizeof records[found].path - 1] = 0;
    }
    ++found;
  };
  int cfg_kind = 0;
  switch (kind) {
    case 1: cfg_kind = CFG_DRIVE_DIRECTORY; break;
    case 2: cfg_kind = CFG_DRIVE_TOKEN; break;
    case 4: cfg_kind = CFG_DRIVE_CDROM; break;
    case 3: {
      const char *floppy = getenv("VEXAL_VXLBLK_FLOPPY");
      // The floppy depends on the environment alone: one record with index 0 unless the value is
      // "off".
      if (!floppy || strcmp(floppy, "off") != 0) put(0, "");
      return found;
    }
    default: debug_printf("WARNING, get_ZTP_drives: Unknown driverId %d\n", kind); return 0;
  }
  const VexalConfig *c = sess.config;
  for (int i = 0; c && i < CFG_DRIVES; ++i)
    if (c->drives[i].kind == cfg_kind) put(i, kind == 1 ? "/" : "");
  return found;
}

// Counts from 1 and skips dropped entries: with 2, -1, 4 in down_inside, k = 2 finds index 4 and
// answers drive number 5. 0 means there is none.
int get_nth_qpxdrive_num(int k) {
  if (k <= 0) return 0;
  for (int i = 0; i < down_inside_count; ++i)
    if (down_inside[i] >= 0 && --k == 0) return down_inside[i] + 1;
  return 0;
}

const char *setup_drives(bool start_personal) {
  VexalConfig *c = sess.config;
  // Comes first, as the loop below needs the absolute paths it writes into the configuration.
  set_drive_locations(c);
  setup_private_tmpdir();
  down_inside_count = 0;
  int candidate = 0;
  bool in_personal = false;
  for (int i = 0; i < CFG_DRIVES; ++i) {
    const VexalDriveDef &drv = c->drives[i];
    if (drv.kind != CFG_DRIVE_DIRECTORY) continue;
    // A drive that does not contain the starting directory begins at its own root; the others
    // begin in that directory.
    if (!path_inside(drv.path, my_cwd)) {
      add_to_drive_table(i + 1, drv.path, drv.path);
      continue;
    }
    add_to_drive_table(i + 1, drv.path, my_cwd);
    // Remembers the first containing drive that is not on "/", which would contain everything.
    if (!candidate && strcmp(drv.path, "/") != 0) candidate = i + 1;
    if (i == drives_loc.pers_index) in_personal = true;
    // The length test leaves out a drive whose root is the starting directory itself.
    if (strlen(drv.path) < strlen(my_cwd) && down_inside_count < DOWN_INSIDE_MAX)
      down_inside[down_inside_count++] = i;
  }
  int start = 0;
  // Order of preference: the personal drive when asked for or when it contains the directory, then
  // the first other containing drive, then the one on "/".
  if (start_personal || in_personal)
    start = drives_loc.pers_num;
  else if (candidate)
    start = candidate;
  else if (drives_loc.root_num)
    start = drives_loc.root_num;
  if (!start) printmsg("CWD_DRIVE_NA", PM_FATAL, stderr, "%s", my_cwd);
  int live = down_inside_count;
  // Leaves at most three drives in the starting directory and sends the rest back to their roots,
  // last first. The personal, root and starting drives are spared. With c personal and starting, d
  // on "/", and e, f, g also listed, g and f are dropped.
  for (int i = down_inside_count - 1; i >= 0 && live > 3; --i) {
    int index = down_inside[i];
    if (index == drives_loc.pers_index || index == drives_loc.root_index || index + 1 == start) continue;
    set_drive_cwd(index + 1, c->drives[index].path);
    // Marked in place, so the remaining entries keep their order for get_nth_qpxdrive_num.
    down_inside[i] = -1;
    --live;
  }
  return set_initial_drive(start);
}

void set_drive_options(int n) {
  const VexalConfig *c = sess.config;
  if (!c || n < 1 || n > 26) return;
  uint32_t options = c->drives[n - 1].options;
  // These settings are global, not kept per drive, so drivenum_set applies them again at each
  // switch.
  drive_unix_locking = (options & CFG_DRIVE_UNIXLOCK) ? 1 : 0;
  drive_case_mapping = (options & CFG_DRIVE_CASE_MAPPING) ? 1 : 0;
  switch (options & CFG_DRIVE_MAP_MASK) {
    case CFG_DRIVE_MAP_WIN95: set_map_win95(); break;
    case CFG_DRIVE_MAP_OLDSTYLE: set_map_oldstyle(); break;
    // Mapping bits that match neither case select the standard mapping.
    default: set_map_standard(); break;
  }
}
