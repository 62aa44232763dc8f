/*
 * Collects the CONFIG.SYS sources, merges them into the session's own file and works out which
 * command interpreter to start. get_configs gives a comma-framed list, which build_config_sys
 * reads and copies, holding back shell lines in config_dos_shell. get_dos_shell consults that
 * string, so it has to run after build_config_sys. The directory search and the file comparison
 * also serve the AUTOEXEC code.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "autoexec.h"
#include "config/drive_paths.h"
#include "config/drive_table.h"
#include "config/options.h"
#include "core/mon_state.h"
#include "gen_file.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

std::string session_config;
std::string dos_config_line_bytes;
std::string config_dos_shell;

namespace {
bool is_config_name(const char *name) { return strcasecmp(name, "config.sys") == 0; }

std::string lower(std::string s) {
  for (char &c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// "shell" after leading blanks, then blanks, '=' or TABs and the value.
bool shell_line(const std::string &low, std::string &value) {
  size_t p = low.find_first_not_of(" \t");
  if (p == std::string::npos || low.compare(p, 5, "shell") != 0) return false;
  p += 5;
  size_t v = low.find_first_not_of(" \t=", p);
  // No separator after the word means a longer word such as "shellx", which is not a shell line.
  // An empty value still counts as one.
  if (v == p) return false;
  if (v == std::string::npos) v = low.size();
  size_t end = low.find_first_of("\r\n", v);
  value = low.substr(v, end == std::string::npos ? std::string::npos : end - v);
  return true;
}

int image_drives() {
  const char *name = sess.screen == 'c' ? "VEXAL_CGA_IMAGE_DRIVES"
                     : sess.screen == 'v' ? "VEXAL_VGA_IMAGE_DRIVES"
                                          : "VEXAL_MDA_IMAGE_DRIVES";
  const char *value = getVexalEnv(name);
  int n = value ? atoi(value) : 0;
  // An unset, non-numeric or zero setting all end up as 11, so zero cannot be configured.
  return n ? n : 11;
}
}  // namespace

// Takes the first entry in directory order that passes the test; entry is left alone when there is
// none. The name is copied before closedir ends the life of the dirent.
bool find_dir_entry(const std::string &dir, std::string &entry, bool (*test)(const char *name)) {
  DIR *d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (struct dirent *e = readdir(d)) {
    if (!test(e->d_name)) continue;
    entry = dir + "/" + e->d_name;
    found = true;
    break;
  }
  closedir(d);
  return found;
}

// Comparing device and inode also recognises links to one file under different names. A path that
// cannot be examined counts as different.
bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The result is either empty or framed by commas, as in ",/a/config.sys,b.sys,". build_config_sys
// relies on both the leading and the closing comma.
std::string get_configs() {
  const VexalConfig *c = sess.config;
  if (opt_minus('e') || !c || !(c->configglobal || c->configlocal || (c->configprivate && *c->configprivate)))
    return {};
  if (opt_plus('e')) return std::string(",") + opt_value('e') + ",";
  std::string list;
  if (c->configglobal) list += "," + shared_config_path();
  std::string local;
  if (c->configlocal && find_dir_entry(drives_loc.pers_root, local, is_config_name)) list += "," + local;
  if (c->configprivate && *c->configprivate) list += std::string(",") + c->configprivate;
  if (!list.empty()) list += ",";
  return list;
}

void build_config_sys(const std::string &sources) {
  config_dos_shell.clear();
  std::string line = dos_config_line();
  size_t comma = line.find(',');
  FILE *out = nullptr;
  if (!sources.empty()) {
    session_config = host_config_path();
    out = create_private_file(session_config.c_str());
    if (!out) debug_printf("Failed to open: %s\n", session_config.c_str());
  }
  if (!out) {
    session_config.clear();
    // The explicit length is needed: the text starts with a NUL, so without it the string would be
    // empty.
    dos_config_line_bytes = std::string("\0\r\0", 3);
    return;
  }
  // The first byte becomes the count of characters after the first comma.
  line[0] = char(line.size() - comma - 1);
  dos_config_line_bytes = line;
  int partitions = 0;
  size_t pos = 1;
  while (pos < sources.size()) {
    size_t end = sources.find(',', pos);
    if (end == std::string::npos) break;
    std::string name = sources.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty()) continue;
    // Relative names are taken from the monitor's working directory, and the length limit applies
    // to the joined path.
    if (name[0] != '/') {
      name = std::string(my_cwd) + "/" + name;
      if (name.size() > 4095) {
        debug_printf("too long\n");
        continue;
      }
    }
    FILE *in = fopen(name.c_str(), "r");
    if (!in) {
      debug_printf("Open failed: %s\n", name.c_str());
      continue;
    }
    char buf[200];
    while (fgets(buf, sizeof buf, in) && buf[0] != 0x1a) {
      std::string low = lower(buf);
      std::string shell;
      // Shell lines are kept out of the generated file. The last one wins across all sources, and
      // get_dos_shell uses it.
      if (shell_line(low, shell)) {
        config_dos_shell = shell;
        continue;
      }
      fputs(buf, out);
      // Adds up drives that the sources already provide: "device=c:\part.sys 4" adds 4, read from
      // the 9 characters past the match. The prefix test accepts devicehigh too.
      size_t part = low.find("part.sys ");
      if (low.compare(0, 6, "device") == 0 && part != std::string::npos) partitions += atoi(low.c_str() + part + 9);
    }
    fclose(in);
  }
  // Tops up the drives still lacking, at most 9 per line: 20 gives two lines with 9 and one with
  // 2. Zero or a negative number adds nothing.
  int needed = get_max_drive_index() - partitions - image_drives();
  for (; needed > 9; needed -= 9) fputs("devicehigh=j:\\vexal\\lib\\part.sys 9\r\n", out);
  if (needed > 0) fprintf(out, "devicehigh=j:\\vexal\\lib\\part.sys %d\r\n", needed);
  fclose(out);
}

std::string get_dos_shell(std::string &extra, int &env_size) {
  extra.clear();
  if (opt_plus('f')) return "A:\\COMMAND.COM";
  std::string shell;
  if (mon.dosconfig && strstr(mon.dosconfig, "DOS_SHELL=")) {
    const char *p = strstr(mon.dosconfig, "DOS_SHELL=") + 10;
    const char *end = strchr(p, '=');
    shell = end ? std::string(p, end) : std::string(p);
  }
  // A shell line from CONFIG.SYS overrides DOS_SHELL, and the default is used only when neither
  // gave a value.
  if (!config_dos_shell.empty()) shell = config_dos_shell;
  if (shell.empty()) shell = default_dos_shell();
  // Splits the program from its switches: "c:\command.com /p /e:1024" returns c:\command.com and
  // sets env_size to 1024. Without a numeric /e: the caller's env_size stays.
  size_t cut = shell.find_first_of(" \t/");
  std::string rest = cut == std::string::npos ? "" : shell.substr(cut);
  shell.resize(cut == std::string::npos ? shell.size() : cut);
  size_t pos = rest.find('/');
  while (pos != std::string::npos) {
    size_t next = rest.find('/', pos + 1);
    std::string sw = rest.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    if (sw.empty()) continue;
    char c = char(toupper(static_cast<unsigned char>(sw[0])));
    // build_cmdtail supplies its own /p or /c, so those of the shell line are dropped.
    if (c == 'P' || c == 'C') continue;
    if (c == 'E' && sw.size() > 2 && sw[1] == ':' && isdigit(static_cast<unsigned char>(sw[2]))) {
      env_size = atoi(sw.c_str() + 2);
      continue;
    }
    extra += sw;
  }
  return shell;
}
