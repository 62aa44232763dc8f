/*
 * Builds the session's AUTOEXEC.BAT by filtering the configured source files line by line and then
 * adding generated commands. dosauto drives the run: it resets the shared state, sends the sources
 * through cpf, then adds the keyboard line, the CD-ROM line and the command to run. Output goes
 * through write_text, which creates the file on the first write, so a run that writes no text
 * creates no file. The first PATH value travels back through path_acc to dosauto's caller.
 */
#include "autoexec.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "config/drive_paths.h"
#include "config/drive_table.h"
#include "config/services.h"
#include "core/mon_state.h"
#include "gen_file.h"
#include "nls.h"
#include "printmsg.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

std::string session_autoexec;
bool have_mscdex = false;

namespace {
FILE *auto_out = nullptr;
bool auto_tried = false;
int path_lines = 0;

void write_text(const std::string &text) {
  // The flag stops a failed open from being tried again for later lines; their text is dropped and
  // dosauto clears session_autoexec at the end.
  if (!auto_out && !auto_tried) {
    auto_tried = true;
    session_autoexec = host_autoexec_path();
    auto_out = create_private_file(session_autoexec.c_str());
    if (!auto_out) debug_printf("Failed to open: %s\n", session_autoexec.c_str());
  }
  if (auto_out) fputs(text.c_str(), auto_out);
}

// Gives the form used for matching: upper case, leading blanks and @ dropped, runs of blanks
// reduced to one and none left around '='. For example "  @path = c:\dos" becomes "PATH=C:\DOS".
std::string normalise(const char *line) {
  const char *p = line;
  while (*p == ' ' || *p == '\t' || *p == '@') ++p;
  std::string out;
  for (; *p && *p != '\r' && *p != '\n'; ++p) {
    char c = *p == '\t' ? ' ' : *p;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '=')) continue;
    if (c == '=' && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool holds(const std::string &norm, const char *word) {
  return norm.find(word) != std::string::npos && norm.compare(0, 3, "REM") != 0;
}

std::string lower(std::string s) {
  for (char &c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

void path_line(const std::string &value_in, std::string &path_acc) {
  std::string value = value_in;
  if (value.empty() || value.back() != ';') value += ';';
  // Only the first PATH line fills path_acc. Later ones get %PATH% in front unless they name it,
  // so they extend the path: a second C:\UTIL is written as @PATH=%PATH%C:\UTIL;. The forced
  // closing semicolon keeps such joins separated.
  if (path_lines++ == 0) {
    path_acc = lower(value).substr(0, 259);
  } else if (value.find("%PATH%") == std::string::npos) {
    value = "%PATH%" + value;
  }
  write_text("@PATH=" + value + "\r\n");
}

// SMARTDRV with its arguments; empty when it has none.
bool smartdrv_has_args(const std::string &norm) {
  // The caller must have found SMARTDRV in the text already, as the result of find is not checked.
  // C:\DOS\SMARTDRV.EXE 1024 leaves " 1024" and gives true.
  size_t at = norm.find("SMARTDRV");
  std::string rest = norm.substr(at + 8);
  if (rest.compare(0, 4, ".COM") == 0 || rest.compare(0, 4, ".EXE") == 0) rest.erase(0, 4);
  return !rest.empty() && rest.find_first_not_of(' ') != std::string::npos;
}
}  // namespace

void cpf(FILE *in, std::string &path_acc) {
  char line[130];
  while (fgets(line, sizeof line, in)) {
    // 0x1a is the DOS end-of-file character, so nothing after it is copied. Text in front of one
    // inside a line is still written below.
    if (line[0] == 0x1a) return;
    std::string norm = normalise(line);
    if (norm.compare(0, 4, "PATH") == 0 && (norm[4] == '=' || norm[4] == ' ') && norm.size() > 5) {
      path_line(norm.substr(5), path_acc);
      continue;
    }
    if (holds(norm, "SMARTDRV")) {
      if (sess.dosmem_k < 2048) {
        debug_printf("Ignore smartdrv line\n");
        continue;
      }
      // A line without arguments takes them from the environment. If they are missing or longer
      // than 70 characters, the line is copied unchanged below.
      if (!smartdrv_has_args(norm)) {
        const char *param = getVexalEnv("VEXAL_SMARTDRV_PARAM");
        if (param && strlen(param) < 71) {
          write_text(norm + " " + param + "\r\n");
          continue;
        }
        debug_printf("VEXAL_SMARTDRV_PARAM not set\n");
      }
    } else if (holds(norm, "MSCDEX")) {
      // The line itself is still copied; the flag keeps dosauto from adding a second MSCDEX
      // command.
      have_mscdex = true;
    } else if (holds(norm, "NAVDX.EXE")) {
      debug_printf("==> *** Ignoring NAVDX line ***\n");
      continue;
    }
    // Cutting at CR or LF and adding both gives DOS line ends whatever the source used.
    size_t n = strcspn(line, "\r\n\x1a");
    bool eof_mark = line[n] == 0x1a;
    write_text(std::string(line, n) + "\r\n");
    if (eof_mark) return;
  }
}

void copy_autoexec_file(const char *file, const char *start_dir, std::string &path_acc) {
  std::string path = file[0] == '/' ? file : std::string(start_dir) + "/" + file;
  FILE *in = fopen(path.c_str(), "r");
  if (!in) {
    debug_printf("Cannot open '%s'\n", path.c_str());
    return;
  }
  cpf(in, path_acc);
  fclose(in);
}

void keyb_command() {
  const char *keyb = getVexalEnv("KEYB");
  const char *type = getVexalEnv("DOS_KEYBOARDTYPE");
  if (!keyb || !*keyb || strlen(keyb) > 70) return;
  if (type && (strcmp(type, "ax") == 0 || strcmp(type, "AX") == 0)) return;
  if (!isalpha(static_cast<unsigned char>(keyb[0])) || !isalpha(static_cast<unsigned char>(keyb[1]))) {
    debug_printf("reject: bad keyboard code\n");
    return;
  }
  // The version string decides the syntax. KEYB=us+,437 gives "us+,437" when it starts with D;
  // otherwise the sign is dropped and the result is "us,437,", the keyboard.sys path and " /e".
  bool d_dos = get_dos_version()[0] == 'D';
  std::string args(keyb, 2);
  const char *p = keyb + 2;
  if (*p == '+' || *p == '-') {
    if (d_dos) args += *p;
    ++p;
  } else if (d_dos) {
    args += '+';
  }
  args += ',';
  if (p[0] == ',' && isdigit(static_cast<unsigned char>(p[1]))) {
    if (!isdigit(static_cast<unsigned char>(p[2])) || !isdigit(static_cast<unsigned char>(p[3])) ||
        isdigit(static_cast<unsigned char>(p[4]))) {
      debug_printf("reject: bad code page number\n");
      return;
    }
    args.append(p + 1, 3);
    p += 4;
  } else if (p[0] == ',' && p[1] == ',') {
    // Two commas mean the code page is left empty on purpose, so Codepage is not filled in; the
    // second comma stays to introduce the file name.
    ++p;
  } else {
    char page[16];
    snprintf(page, sizeof page, "%03d", int(Codepage));
    args += page;
  }
  if (!d_dos) {
    if (p[0] == ',' && p[1] && p[1] != ' ') {
      args += ',';
      for (++p; *p && *p != ' ' && *p != '\r' && *p != '\n'; ++p) args += *p == '/' ? '\\' : *p;
    } else {
      if (*p == ',') ++p;
      args += "," + dos_side_path(DosPath::keyboard_sys);
    }
    args += " /e";
  }
  // Drops switches that must not be repeated, since /e was already added above where it is wanted.
  // What remains is passed on as it stands.
  for (;;) {
    if (*p == ' ') {
      ++p;
    } else if (p[0] == '/' && (p[1] == 'e' || p[1] == 'E') && (p[2] == ' ' || p[2] == 0)) {
      p += 2;
    } else if (d_dos && (strncmp(p, "/id:", 4) == 0 || strncmp(p, "/ID:", 4) == 0)) {
      for (p += 4; isdigit(static_cast<unsigned char>(*p));) ++p;
    } else {
      break;
    }
  }
  if (*p) args += std::string(" ") + p;
  write_text("@" + dos_side_path(DosPath::keyb) + " " + args + "\r\n");
}

namespace {
bool is_autoexec_name(const char *name) { return strcasecmp(name, "autoexec.bat") == 0; }
}  // namespace

void dosauto(const char *cmdline, const AutoexecSources &src, char *path_out, int path_size,
             const char *start_dir, const char *command_word) {
  session_autoexec.clear();
  auto_tried = false;
  path_lines = 0;
  have_mscdex = false;
  std::string path_acc;
  // A +p file replaces the global, local and private sources; the keyboard line and the later
  // additions still follow.
  if (src.plus_p) {
    copy_autoexec_file(src.plus_p, start_dir, path_acc);
  } else {
    std::string global;
    if (src.global) {
      const char *setting = getVexalEnv("VEXAL_GLOBAL_AUTOEXECBAT");
      global = setting && *setting ? setting : shared_autoexec_path();
      if (FILE *in = fopen(global.c_str(), "r")) {
        cpf(in, path_acc);
        fclose(in);
      } else {
        debug_printf("Cannot open %s\n", global.c_str());
      }
    }
    std::string local;
    if (src.local && find_dir_entry(drives_loc.pers_root, local, is_autoexec_name)) {
      // Without this test a personal root that holds the global file would run its commands twice.
      if (src.global && same_file(local.c_str(), global.c_str())) {
        debug_printf("local autoexec.bat is global\n");
      } else if (FILE *in = fopen(local.c_str(), "r")) {
        cpf(in, path_acc);
        fclose(in);
      }
    }
    if (src.priv && *src.priv) copy_autoexec_file(src.priv, start_dir, path_acc);
  }
  keyb_command();
  if (mon.dosconfig && strstr(mon.dosconfig, ":ADD_BAT=")) {
    std::string add = dosconfig_field(":ADD_BAT=");
    if (FILE *in = fopen(add.c_str(), "r")) {
      cpf(in, path_acc);
      fclose(in);
    }
  }
  // path_out stays untouched when no PATH line was seen or the value does not fit, so the caller
  // must preset it.
  if (!path_acc.empty() && int(path_acc.size()) < path_size) strcpy(path_out, path_acc.c_str());
  // %CD_DRIVE% is expanded by DOS from the entry dos_setup_env adds under the same get_cd_letter
  // condition.
  if (!have_mscdex && !src.win9x && get_cd_letter()) write_text("MSCDEX /D:VEXALCD1 /L:%CD_DRIVE% /M:8\r\n");
  if (sess.use_win == 2) write_text(std::string("@echo ") + get_nls_string("WIN_START", "Starting Windows") + "\r\n");
  if (cmdline && *cmdline) {
    const char *word = command_word ? command_word : cmdline;
    // DOS does not return from a batch file started without CALL, so the quit line below would not
    // be reached.
    bool batch = strstr(word, ".bat") || strstr(word, ".BAT");
    write_text(std::string(batch ? "@call " : "@") + cmdline + "\r\n");
    write_text("\r\n@" + dos_side_path(DosPath::quit) + "\r\n");
  }
  if (auto_out) {
    fclose(auto_out);
    auto_out = nullptr;
  } else {
    session_autoexec.clear();
  }
}
