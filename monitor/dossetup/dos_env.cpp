/*
 * Lays out the guest's DOS environment as NUL-ended name=value strings and builds the command tail
 * for COMMAND.COM. dos_env_len is the shared write position: dos_env_clear resets it, the add
 * functions move it on, and dos_env_finish must come last because it closes the block. Text that
 * does not fit is reported as fatal.
 */
#include "dos_env.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "nls.h"
#include "printmsg.h"
#include "vxlenv.h"

uint8_t dos_env[DOS_ENV_SIZE];
int dos_env_len = 0;
uint8_t dos_cmdtail[DOS_TAIL_MAX + 2];
int dos_cmdtail_len = 0;
uint16_t lpt_timeouts[3];

namespace {
// Does no bounds check of its own; both callers test the room first.
void put_entry(const std::string &entry) {
  memcpy(dos_env + dos_env_len, entry.c_str(), entry.size() + 1);
  dos_env_len += int(entry.size() + 1);
}
}  // namespace

void dos_env_clear() {
  memset(dos_env, 0, sizeof dos_env);
  dos_env_len = 0;
}

void dos_env_add(const char *name, const std::string &value) {
  std::string entry = std::string(name) + "=" + value;
  // Room for this entry and the two closing zero bytes.
  if (dos_env_len + int(entry.size()) + 1 + 2 > DOS_ENV_SIZE)
    printmsg("ENV_TOOMUCH", PM_FATAL, stderr, "%d%d", dos_env_len + int(entry.size()) + 3, DOS_ENV_SIZE);
  put_entry(entry);
}

void dos_env_add_path(const std::string &value) {
  std::string entry = "PATH=" + value;
  // Holds back only one byte after the entry; dos_env_finish checks the room for both closing
  // zeros.
  if (dos_env_len + int(entry.size()) + 1 > DOS_ENV_SIZE - 1)
    printmsg("PATH_TOOMUCH", PM_FATAL, stderr, "%d%d", dos_env_len + 1, DOS_ENV_SIZE - 1 - int(entry.size()));
  put_entry(entry);
}

std::string dos_lang_name() {
  const char *lang = getVexalEnv("WIN_LANG");
  std::string name;
  if (lang) {
    name = lang;
  } else if (!is_generic_locale) {
    const char *locale = setlocale(LC_MESSAGES, nullptr);
    if (locale) name = locale;
  }
  // Drops the character set, so de_DE.UTF-8 becomes de_DE. A name over 59 characters is given up,
  // and no LANG entry is made.
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > 59) name.clear();
  return name;
}

void dos_env_finish() {
  std::string lang = dos_lang_name();
  if (!lang.empty()) dos_env_add("LANG", lang);
  // These names are not taken from the host even if DOSENV lists them; PATH, for one, has its own
  // function.
  static const char *const kKept[] = {"PATH", "DOSPATH", "TEMP", "TMP", "NLSPATH", "LCSPATH"};
  if (const char *list = getenv("DOSENV")) {
    std::string names(list);
    size_t pos = 0;
    // Handles the last name without a closing comma by treating the end of the text as one; empty
    // names are skipped.
    while (pos <= names.size()) {
      size_t comma = names.find(',', pos);
      if (comma == std::string::npos) comma = names.size();
      std::string name = names.substr(pos, comma - pos);
      pos = comma + 1;
      if (name.empty()) continue;
      bool kept = false;
      for (const char *k : kKept) kept = kept || name == k;
      const char *value = kept ? nullptr : getenv(name.c_str());
      if (value) dos_env_add(name.c_str(), value);
    }
  }
  if (dos_env_len + 2 > DOS_ENV_SIZE) printmsg("ENV_TOOMUCH", PM_FATAL, stderr, "%d%d", dos_env_len + 2, DOS_ENV_SIZE);
  dos_env[dos_env_len++] = 0;
  dos_env[dos_env_len++] = 0;
}

void build_cmdtail(int env_size, bool autoexec, bool no_command, const std::string &extra,
                   const std::string &cmdline) {
  // With 512, autoexec set and no extra text the tail is "/e:512/p ": count byte 9, nine
  // characters, then CR, so dos_cmdtail_len is 11. The autoexec case leaves cmdline out because
  // the generated AUTOEXEC.BAT runs it.
  std::string tail = "/e:" + std::to_string(env_size);
  if (autoexec)
    tail += "/p " + extra;
  else if (no_command)
    tail += extra;
  else
    tail += "/c " + extra + " " + cmdline;
  // DOS keeps at most 126 characters and the CR in a command tail.
  if (tail.size() > DOS_TAIL_MAX) printmsg("CL_TOOLONG", PM_FATAL, stderr, nullptr);
  dos_cmdtail[0] = uint8_t(tail.size());
  memcpy(dos_cmdtail + 1, tail.data(), tail.size());
  dos_cmdtail[tail.size() + 1] = '\r';
  dos_cmdtail_len = int(tail.size()) + 2;
}
