// Choice of the host code set, the DOS code page, the Windows code set and the
// message language.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nls.h"
#include "nls_internal.h"
#include "vxlenv.h"

char unix_table_name[NLS_TABLE_NAME_MAX] = "8859";
// A table name and its number belong together: setup_nls changes both or neither, and these
// defaults stand when a setting is absent or refused.
char dos_table_name[NLS_TABLE_NAME_MAX] = "pc437";
char win_table_name[NLS_TABLE_NAME_MAX] = "pc1252";
int32_t Codepage = 437;
int32_t Win_Codeset = 1252;
const char *kcspath_default = nullptr;
int is_generic_locale = 0;
int user_set_unix_codeset = 0;
int16_t country = 1;
char nls_lang[40] = "";
const char *nls_path = nullptr;

namespace {

// The number of a "pc" name within [low, high], or -1.
int pc_number(const char *name, int low, int high) {
  // A null or malformed name arrives as -1 and fails the range test, as low is positive in both
  // calls.
  int n = nls_pc_number(name);
  return n >= low && n <= high ? n : -1;
}

// Copies at most size - 1 characters and terminates.
void copy_name(char *field, const char *name, size_t size) {
  // size must be at least 1, or size - 1 would wrap around.
  size_t n = strnlen(name, size - 1);
  memcpy(field, name, n);
  field[n] = 0;
}

// Locale names that stand for no locale. "C" with a code set (Debian's default
// "C.UTF-8") counts as the C locale too: no table describes UTF-8.
bool is_no_locale(const char *name) {
  return !name || !*name || strcmp(name, "C") == 0 || strcmp(name, "C_C.C") == 0 ||
         strncmp(name, "C.", 2) == 0 || strncmp(name, "POSIX", 5) == 0;
}

// The host code-set name from the locale.
std::string locale_codeset() {
  // An explicit setting wins, and setlocale is then not called at all.
  const char *user = getVexalEnv("LOCALE_CODESET");
  if (user && *user) {
    nls_log("User set native Locale %s\n", user);
    user_set_unix_codeset = 1;
    return user;
  }
  // The empty name adopts the locale of the environment; the call with nullptr after it just asks
  // for the result.
  setlocale(LC_ALL, "");
  const char *current = setlocale(LC_MESSAGES, nullptr);
  bool empty = !current || !*current;
  if (empty) nls_log("setlocale(LC_MESSAGES,0) failed\n");
  if (!is_no_locale(current)) {
    // Other names that begin with 'C' are taken as the code set themselves, without a table
    // lookup.
    if (current[0] == 'C') return current;
    return lookup_linux_codeset(current);
  }
  is_generic_locale = 1;
  nls_log("Locale not set, using default\n");
  // Both names give the same code set; the loop is there to put the process in an English locale
  // if one is installed.
  for (const char *fallback : {"en_US", "en"}) {
    if (setlocale(LC_ALL, fallback)) return NLS_DEFAULT_CODESET;
    nls_log("setlocale(LC_ALL,%s) failed\n", fallback);
  }
  if (empty) setlocale(LC_ALL, "C");
  return NLS_DEFAULT_CODESET;
}

}  // namespace

void setup_nls() {
  const char *win = getVexalEnv("WIN_CODESET");
  // "pc1252" is accepted and sets name and number; "pc437" lies outside the range and changes
  // nothing.
  if (int n = pc_number(win, 1200, 1299); n >= 0) {
    copy_name(win_table_name, win, sizeof win_table_name);
    Win_Codeset = n;
  }
  const char *dos = getVexalEnv("CODEPAGE");
  if (int n = pc_number(dos, 1, 999); n >= 0) {
    copy_name(dos_table_name, dos, sizeof dos_table_name);
    Codepage = n;
  }
  // The pointer from getenv is kept, not copied, so it refers to the environment's own storage.
  const char *kcspath = getenv("KCSPATH");
  kcspath_default = kcspath ? kcspath : KCS_DEFAULT_PATH;
  nls_path = PM_NLS_PATH;

  std::string codeset = locale_codeset();
  nls_log("Locale = %s\n", codeset.c_str());
  copy_name(nls_lang, codeset.c_str(), NLS_LANG_MAX + 1);

  const char *setting = getVexalEnv("COUNTRY");
  country = setting ? static_cast<int16_t>(atoi(setting)) : 1;
  // atoi gives 0 for text without a number, so such a setting falls back to 1 as well.
  if (country == 0) country = 1;
  nls_log("Country=%d\n", country);
}

const char *lookup_linux_codeset(const char *locale) {
  // Static, so the returned pointer stays valid after the call; the next match overwrites it.
  // locale_codeset copies it into a string at once.
  static char found[NLS_LANG_MAX + 1];
  nls_log("lookup_linux_codeset(%s)\n", locale);
  const char *dir = getSTATICVEXAL();
  if (!dir) return NLS_DEFAULT_CODESET;
  std::string path = std::string(dir) + "/" + NLS_LOCALE_TABLE;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) {
    nls_log("lookup_linux_codeset: file open faled\n");
    std::string text = "Can't open locale codeset file: " + path + " using default 8859\n";
    printout_string(text.c_str());
    return NLS_DEFAULT_CODESET;
  }
  char line[256];
  // Stays the answer when no line matches, so callers do not get null.
  const char *answer = NLS_DEFAULT_CODESET;
  while (fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    char name[256], codeset[256];
    // The first matching line wins, and lines with fewer than two words are skipped. The width 255
    // leaves room for the NUL in both buffers.
    if (sscanf(line, "%255s %255s", name, codeset) != 2 || strcmp(name, locale) != 0) continue;
    copy_name(found, codeset, sizeof found);
    nls_log("lookup_linux_codeset: found %s is %s\n", locale, found);
    answer = found;
    break;
  }
  fclose(f);
  return answer;
}
