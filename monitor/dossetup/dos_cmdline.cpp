/*
 * Turns the command words of the host into one DOS command line and offers small text helpers.
 * dosx_pcl joins the words with blanks through append_word, which translates characters, converts
 * path and switch signs and enforces the length limit. With call type 2 no words are used, and the
 * result is a Windows start command or empty.
 */
#include "dos_cmdline.h"

#include <cstdlib>
#include <cstring>

#include "config/fs_hooks.h"
#include "config/options.h"
#include "core/mon_state.h"
#include "kcs.h"
#include "nls.h"
#include "printmsg.h"
#include "vexalconfig.h"
#include "vxlenv.h"

int copy_len(char *to, const char *from) {
  int n = int(strlen(from));
  memcpy(to, from, n + 1);
  return n;
}

void slash_to_backslash(char *text) {
  for (; *text && *text != '\n'; ++text)
    if (*text == '/') *text = '\\';
}

// Changes a dash only at the start of a word: "dir -w a-b" becomes "dir /w a-b".
void dash_to_slash(char *text) {
  for (char *p = text; *p && *p != '\n'; ++p)
    if (*p == '-' && (p == text || p[-1] == ' ' || p[-1] == '\t')) *p = '/';
}

// Returns path itself when there is no slash, so the caller must check the character it points to.
char *last_slash(char *path) {
  char *last = path;
  for (char *p = path; *p && *p != '\n'; ++p)
    if (*p == '/') last = p;
  return last;
}

// Writes no terminator; the caller has to add one at the returned position.
int copy_without_nul(char *to, const char *from) {
  int n = 0;
  for (; from[n] && from[n] != '\n'; ++n) to[n] = from[n];
  return n;
}

int check_spcl_msg(bool no_command_wanted) {
  if (!no_command_wanted) return 0;
  return getVexalEnv("VEXAL_SPCL_MSG") ? 2 : 1;
}

namespace {
[[noreturn]] void too_long() {
  printmsg("CL_TOOLONG", PM_FATAL, stderr, nullptr);
  exit(PM_EXIT_FATAL);
}

// Appends one word, translated to the DOS code page when the tables differ,
// converted unless "-t" was given.
void append_word(std::string &line, const char *word, bool translate) {
  std::string text;
  if (translate) {
    char buf[DOS_CMDLINE_MAX + 2];
    // The blank added by dosx_pcl can bring the line to 126 characters, which leaves no room and
    // ends here.
    int room = DOS_CMDLINE_MAX + 1 - int(line.size());
    if (room <= 1) too_long();
    int n = kcs_translate_bytes(buf, room, word, int(strlen(word)));
    if (n < 0) n = 0;
    text.assign(buf, n);
  } else {
    text = word;
  }
  if (!opt_minus('t')) {
    // Slashes go first; in the other order the switch sign made from a leading dash would turn
    // into a backslash.
    for (char &c : text)
      if (c == '/') c = '\\';
    if (!text.empty() && text[0] == '-') text[0] = '/';
  }
  line += text;
  if (line.size() > DOS_CMDLINE_MAX) too_long();
}
}  // namespace

void dosx_pcl(int calltype, const char *, const char *, const char *first_word, char *out, int argc,
              char **argv) {
  out[0] = 0;
  const VexalConfig *c = sess.config;
  if (calltype == 2) {
    if (sess.use_win) opt('w').flag = '+';
    if (sess.use_win == 2) {
      const char *command = getVexalEnv("VEXAL_WIN_COMMAND");
      if (command && *command) {
        if (strlen(command) > DOS_CMDLINE_MAX) too_long();
        strcpy(out, command);
      } else if (c && c->session == CFG_SESSION_WIN9X) {
        strcpy(out, "win /a");
      } else {
        strcpy(out, c && c->windowsmode != CFG_WINMODE_ENHANCED ? "win /s" : "win");
      }
    }
    if (opt_plus('b')) printmsg("BOPT_ERR", PM_FATAL, stderr, nullptr);
    return;
  }
  // Has to precede the test below, which reads the same option to decide on the "win " prefix.
  if (sess.use_win) opt('w').flag = '+';
  std::string line;
  if (opt_plus('w') && sess.use_win != 1) line = "win ";
  bool translate = strcmp(unix_table_name, dos_table_name) != 0;
  if (translate) {
    set_nls_direction(3);
    kcs_set_options(0, 42, uint16_t(country));
  }
  append_word(line, first_word ? first_word : argv[0], translate);
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    append_word(line, argv[i], translate);
  }
  // append_word keeps the line within 125 characters, so it fits the buffer with its NUL.
  strcpy(out, line.c_str());
}
