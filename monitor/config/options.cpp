/*
 * Turns the signed option words at the front of the command line into opt_table and the attach
 * list. scan_cargs settles the program name and calls scan_opts, which hands each word to
 * a_validate; checked words go to set_opt, and attach items go on to a_add_item. The record of 'a'
 * points at attach_list, so reset_opt_table has to run before the first scan. Other option text is
 * not copied: records point into the argv strings, which must outlive the table.
 */
#include "options.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mon_state.h"
#include "printmsg.h"
#include "vexalconfig.h"

OptRecord opt_table[OPT_COUNT];
char attach_list[ATTACH_LIST_MAX + 1];

namespace {
char empty_text[] = "";
// The position in this string is the table index: '_' is 0, 'a' is 1 and the capital 'W' is 27.
constexpr char kLetters[OPT_COUNT + 1] = "_abcdefghijklmnopqrstuvwxyzW";

char initial_flag(char letter) {
  if (strchr("_gjnoquvy", letter)) return '#';
  if (letter == 'c' || letter == 'd') return '@';
  return '=';
}

// The exit after the fatal message keeps the noreturn promise for the compiler, whatever printmsg
// is declared to do.
[[noreturn]] void usage(char letter) {
  printmsg("BAD_OPT_USAGE", PM_FATAL, stderr, "%c", letter);
  exit(PM_EXIT_FATAL);
}

bool is_sign(char c) { return c == '+' || c == '-'; }

const char *last_component(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool is_win_name(const char *name) { return strcmp(name, "win") == 0 || strcmp(name, "Win") == 0; }

// Family names an attach item replaces, most specific first.
const char *const kEmsFamily[] = {"ems0", "ems512", "ems", "ems1", "ems2", "ems3",
                                  "ems4", "ems5", "ems6", "ems8", nullptr};
const char *const kMouseFamily[] = {"mouse", "mouse2", "mouse3", "mouse4", "mouse5",
                                    "mouse7", "mouse8", "mouse9", "mouse10", "mouse11",
                                    "mouse12", "mouse14", "mouse15", nullptr};
const char *const kDisplayFamily[] = {"vga", "cga", "herc", "mda", "mono", nullptr};
}  // namespace

void reset_opt_table() {
  for (int i = 0; i < OPT_COUNT; ++i)
    opt_table[i] = OptRecord{kLetters[i], initial_flag(kLetters[i]), empty_text, 0};
  // The list is emptied in place, because the record of 'a' refers to this array and not to a
  // copy.
  attach_list[0] = 0;
  opt_table[find_opt('a', opt_table)].value = attach_list;
}

int find_opt(char letter, const OptRecord *table) {
  for (int i = 0; i < OPT_COUNT; ++i)
    if (table[i].letter == letter) return i;
  return -1;
}

// The -1 of find_opt is not checked here, so the letter must be one of kLetters and the table must
// have been reset.
OptRecord &opt(char letter) { return opt_table[find_opt(letter, opt_table)]; }
bool opt_given(char letter) { return is_sign(opt(letter).flag); }
bool opt_plus(char letter) { return opt(letter).flag == '+'; }
bool opt_minus(char letter) { return opt(letter).flag == '-'; }
const char *opt_value(char letter) { return opt(letter).value; }

// Without override, the first setting of an option wins and later words only fill gaps. Attach
// items skip that test, since a_add_item settles override for each device; r.value must then be a
// buffer of ATTACH_LIST_MAX + 1 bytes.
void set_opt(int index, char sign, char *value, int32_t number, OptRecord *table, bool override) {
  OptRecord &r = table[index];
  if (r.flag == '@' || r.flag == '#') return;
  if (r.letter == 'a') {
    a_add_item(value, r.value, override);
    r.flag = sign;
    return;
  }
  if (is_sign(r.flag) && !override) return;
  r.flag = sign;
  r.value = value;
  r.number = number;
}

// Splits at the first colon: "ann:work" gives user "ann" and name "work", while "a:b:c" leaves
// "b:c" as the name. The whole text stays in config_given.
void split_config_arg(const char *text) {
  sess.config_given = text;
  const char *colon = strchr(text, ':');
  if (colon) {
    sess.config_user.assign(text, colon);
    sess.config_name = colon + 1;
  } else {
    sess.config_user.clear();
    sess.config_name = text;
  }
}

namespace {
// Configuration names select a file in a ".vexal" directory: no path in
// them, and another user's configurations only for the superuser.
void check_config_arg(const char *text) {
  const std::string &name = sess.config_name;
  bool bad = name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos;
  bool other_user = !sess.config_user.empty() && mon.real_uid != 0;
  if (bad || other_user) printmsg("BAD_CONFIG", PM_FATAL, stderr, "%s", text);
  const char *user = sess.config_user.empty() ? nullptr : sess.config_user.c_str();
  cfgUseUserNames = user ? 1 : 0;
  if (!VexalConfigExists(user, name.c_str())) printmsg("BAD_CONFIG", PM_FATAL, stderr, "%s", text);
}
}  // namespace

// Returns 1 when the word was handed to set_opt and 0 when it was ignored. The fatal messages must
// not return: after ILL_OPT the index may be -1 and is used at once.
int a_validate(char *word, OptRecord *table, bool override) {
  char sign = word[0];
  char letter = word[1];
  // A lone "+" or "-" has no letter, so rest must stop at the terminator instead of stepping past
  // it.
  char *rest = letter ? word + 2 : word + 1;
  int index = find_opt(letter, table);
  bool printable = letter >= ' ' && letter <= '~';
  if (!printable || strlen(rest) > 4055 || index < 0 || table[index].flag == '#')
    printmsg("ILL_OPT", PM_FATAL, stderr, "%c", printable ? letter : ' ');
  if (table[index].flag == '@') return 0;
  bool plus = sign == '+';
  int32_t number = 0;
  char *value = rest;
  std::string item;  // an attach item: the sign and the rest (copied into the list)
  switch (letter) {
    case 'a':
      if (plus && !*rest) usage(letter);
      // The sign stays part of the item because a_find_item recognises items by it. A bare "-a"
      // becomes the item "-", which clears the list.
      item = std::string(1, sign) + rest;
      value = &item[0];
      break;
    case 'b': case 'i': case 'r': case 't': case 'w': case 'z':
      value = empty_text;
      break;
    case 'e':
      if (plus && !*rest) return 0;
      if (!plus && *rest) usage(letter);
      break;
    case 'f':
      if (!plus) usage(letter);
      value = empty_text;
      break;
    case 'h':
      printmsg("HELP_EXEC", PM_FATAL, stderr, "%s", mon.prog);
      break;
    case 'k':
      if (!plus || !*rest) usage(letter);
      split_config_arg(rest);
      check_config_arg(rest);
      break;
    case 'm': {
      if (!*rest) usage(letter);
      if (*rest < '0' || *rest > '9') printmsg("ILL_MX", PM_FATAL, stderr, "%c", letter);
      long n = strtol(rest, nullptr, 10);
      // Accepts 1 to 64 and 128 to 640, so 100 is refused. The number is only checked here; the
      // record keeps the text and its number field stays 0.
      if (!((n >= 1 && n <= 64) || (n >= 128 && n <= 640))) printmsg("MEM_OOR", PM_FATAL, stderr, "%d%d", 64, 1);
      break;
    }
    case 'p':
      if (!plus && *rest) usage(letter);
      break;
    case 's':
      if (!plus && *rest) usage(letter);
      if (plus) {
        // "+s" alone means 15, "+s0" is accepted as 0, and "+s3" is refused because 1 to 4 are out
        // of range.
        long n = *rest ? strtol(rest, nullptr, 10) : 15;
        if (n > 3600 || (n >= 1 && n <= 4) || n < 0) printmsg("SOPT_USAGE", PM_FATAL, stderr, "%d%d", 5, 3600);
        number = int32_t(n);
      }
      value = empty_text;
      break;
    case 'x':
      sess.use_x_display = plus ? 1 : 0;
      value = empty_text;
      break;
    default:
      break;
  }
  set_opt(index, sign, value, number, table, override);
  return 1;
}

// Returns the index of the first word without a sign, or argc when there is none; an empty word
// also ends the scan.
int scan_opts(int argc, char **argv, OptRecord *table, bool override) {
  int i = 1;
  for (; i < argc; ++i) {
    if (!is_sign(argv[i][0])) break;
    a_validate(argv[i], table, override);
  }
  return i;
}

char *a_find_item(const char *name, char *list) {
  size_t n = strlen(name);
  if (!n) return nullptr;
  for (char *p = strstr(list, name); p; p = strstr(p + 1, name)) {
    // A hit counts only directly after a sign and before a blank, '=' or the end, so "ems" is not
    // found in "+ems5". The result points at the sign.
    if (p == list || !is_sign(p[-1])) continue;
    char after = p[n];
    if (after == ' ' || after == '=' || after == 0) return p - 1;
  }
  return nullptr;
}

void a_cut_item(char *position) {
  char *blank = strchr(position, ' ');
  if (!blank) {
    *position = 0;
    return;
  }
  // The regions overlap, hence memmove, and the extra byte carries the terminator. The blank
  // before the cut item remains, which is harmless because lookups go by the sign.
  memmove(position, blank, strlen(blank) + 1);
}

void a_add_item(const char *item, char *list, bool override) {
  if (strcmp(item, "-") == 0) {
    list[0] = 0;
    return;
  }
  std::string name;
  for (const char *p = item + 1; *p && *p != '=' && *p != ' ' && name.size() < 99; ++p) name += *p;
  const char *const *family = nullptr;
  if (name.compare(0, 3, "ems") == 0)
    family = kEmsFamily;
  else if (name.compare(0, 5, "mouse") == 0)
    family = kMouseFamily;
  else
    for (const char *const *f = kDisplayFamily; *f; ++f)
      if (name == *f) family = kDisplayFamily;
  // The same name is looked for first, then its family in table order, and only the first hit is
  // replaced. Adding "+cga" to a list holding "+vga" thus cuts "+vga".
  char *earlier = a_find_item(name.c_str(), list);
  for (const char *const *f = family; f && *f && !earlier; ++f) earlier = a_find_item(*f, list);
  if (earlier) {
    if (!override) return;
    a_cut_item(earlier);
  }
  // The 1 is for the separating blank; the terminator has its own byte beyond ATTACH_LIST_MAX.
  if (strlen(list) + strlen(item) + 1 > ATTACH_LIST_MAX) printmsg("AOPT_TOOMANY", PM_FATAL, stderr, nullptr);
  strcat(list, " ");
  strcat(list, item);
}

// Returns 1 when the last word names the same program as argv[0], 2 when no words remain after the
// options and 3 when some do. In case 3, *argv starts at the first of them.
int scan_cargs(int *argc, char ***argv, const char **short_name) {
  const char *name = last_component((*argv)[0]);
  *short_name = name;
  if (*argc == 1) {
    if (is_win_name(name)) sess.use_win = 2;
    return 2;
  }
  const char *last = last_component((*argv)[*argc - 1]);
  // The last word then replaces argv[0] and is dropped from the count, and no options are scanned.
  // The name "dos" is exempt.
  if (strcmp(name, last) == 0 && strcmp(name, "dos") != 0) {
    (*argv)[0] = (*argv)[*argc - 1];
    --*argc;
    return 1;
  }
  if (is_win_name(name)) sess.use_win = 2;
  int first = scan_opts(*argc, *argv, opt_table, true);
  int result = 2;
  if (first < *argc) {
    *argv += first;
    *argc -= first;
    result = 3;
  } else {
    *argc = 1;
  }
  if (opt_plus('w')) sess.use_win = 1;
  if (opt_given('W')) sess.use_win = 2;
  return result;
}
