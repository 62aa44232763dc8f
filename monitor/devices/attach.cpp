/*
 * Turns the attach list and the session's configuration into three text buffers: devices, drives
 * and mouse. do_devstr fixes the order. resolve_devstr first folds list items into the
 * configuration and blanks the ones used up; do_config then writes out the configuration as
 * changed; strip_negative_items leaves plain names, which resolve_item expands one by one. The
 * list is edited in place, and a blanked item is how one step tells the next that nothing is left
 * to do. Items that cannot be resolved mostly end in a fatal message.
 */
#include "attach.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/mon_state.h"
#include "printmsg.h"
#include "vexaladmin.h"
#include "vexalconfig.h"
#include "vxllog.h"

char dev_attach[DEV_BUF_SIZE];
char svr_attach[SVR_BUF_SIZE];
char mouse_attach[MOUSE_BUF_SIZE];

namespace {
enum class Side { letter, direct, path, token };

// A letter is exactly two characters, such as "c:". A leading '.' marks a direct specification and
// a leading '/' a path; whatever else, the empty string included, counts as a token.
Side side_kind(const std::string &s) {
  if (s.size() == 2 && s[1] == ':' && isalpha(static_cast<unsigned char>(s[0]))) return Side::letter;
  if (!s.empty() && s[0] == '.') return Side::direct;
  if (!s.empty() && s[0] == '/') return Side::path;
  return Side::token;
}

// Overwrites with blanks and keeps the length, so pointers that a caller holds to later items stay
// valid.
void blank_item(char *item) {
  for (; *item && *item != ' '; ++item) *item = ' ';
}

char *replace_text(char *old, const char *text) {
  // Copied before the old text is freed, so text may point into old.
  char *copy = strdup(text);
  if (!copy) printmsg("MEMORY_ERR", PM_FATAL, stderr, nullptr);
  free(old);
  return copy;
}

// Hands out the address of the configuration's pointer, so that callers can replace the text
// behind it; nullptr for other names.
char **lpt_setting(VexalConfig *c, const std::string &name) {
  if (name == "lpt1") return &c->lpt1;
  if (name == "lpt2") return &c->lpt2;
  if (name == "lpt3") return &c->lpt3;
  return nullptr;
}

// A token looked up in every class; nullptr when missing or refused (then
// reported). Sets *skip when the item is to be dropped.
devInfo *lookup_item_token(const std::string &name) {
  devInfo *info = VexalAdminGetTokenInfo(ADM_ANY_CLASS, name.c_str());
  if (!info) {
    if (!sess.ignore_dev_errors) printmsg("TOKEN_NF", PM_FATAL, stderr, "%s", name.c_str());
    return nullptr;
  }
  // A root-only token asked for by another user is refused in silence, with a message or fatally,
  // as its failure action says. The record is freed here, since callers free only what they
  // receive.
  if (info->useraccess == ADM_ACCESS_ROOT && mon.real_uid != 0) {
    if (info->failureaction != ADM_FAILURE_IGNORE) {
      char *desc = VexalAdminGetTokenDesc(ADM_ANY_CLASS, name.c_str());
      printmsg("TOKEN_ROOT_ONLY", info->failureaction == ADM_FAILURE_ABORT ? PM_FATAL : 0, stderr, "%s%s",
               name.c_str(), desc ? desc : "");
      free(desc);
    }
    VexalAdminFreeDevInfo(info);
    return nullptr;
  }
  return info;
}

// 1 when the item with '=' is used up.
int convert_complex(VexalConfig *c, const std::string &item, char sign) {
  size_t eq = item.find('=');
  std::string name = item.substr(0, eq), value = item.substr(eq + 1);
  if (char **lpt = lpt_setting(c, name)) {
    // Only a port that already has a setting takes the new value; the item is used up either way.
    if (*lpt && **lpt) *lpt = replace_text(*lpt, value.c_str());
    return 1;
  }
  devInfo *info = lookup_item_token(name);
  if (!info) return 0;
  int used = 0;
  if (info->devclass == ADM_CLASS_COM1 || info->devclass == ADM_CLASS_COM2) {
    char *&com = info->devclass == ADM_CLASS_COM1 ? c->com1 : c->com2;
    free(com);
    com = nullptr;
    used = sign == '-';
  }
  VexalAdminFreeDevInfo(info);
  return used;
}

// Applies one plain token item; answers whether it is used up.
bool apply_token_item(VexalConfig *c, const std::string &name, char sign) {
  devInfo *info = lookup_item_token(name);
  // A missing or refused token counts as used up, so its item is blanked and does not reach
  // resolve_item.
  if (!info) return true;
  bool used = false;
  switch (info->devclass) {
    case ADM_CLASS_COM1:
    case ADM_CLASS_COM2: {
      // Either sign clears the configured port. A '+' item stays in the list and is attached later
      // in its place; a '-' item is then finished.
      char *&com = info->devclass == ADM_CLASS_COM1 ? c->com1 : c->com2;
      free(com);
      com = nullptr;
      used = sign == '-';
      break;
    }
    case ADM_CLASS_PRINTER:
      if (info->attachtype != ADM_ATTACH_DIRECT) {
        VexalAdminFreeDevInfo(info);
        printmsg("TOKEN_NF", PM_FATAL, stderr, "%s", name.c_str());
        return true;
      }
      // The printer goes into the LPT1 setting, from which do_config attaches it, so the item
      // itself is finished. Removal writes "doslp", which do_config passes over.
      if (sign == '+')
        c->lpt1 = replace_text(c->lpt1, name.c_str());
      else if (c->lpt1 && name == c->lpt1)
        c->lpt1 = replace_text(c->lpt1, "doslp");
      used = true;
      break;
    case ADM_CLASS_CUSTOM:
      if (sign == '-') {
        for (int i = 0; i < c->customdevcount; ++i) {
          if (name != c->customdev[i]) continue;
          free(c->customdev[i]);
          // Closes the gap to keep the array dense: removing b from a, b, c moves c to index 1 and
          // the count falls to 2.
          for (int j = i + 1; j < c->customdevcount; ++j) c->customdev[j - 1] = c->customdev[j];
          --c->customdevcount;
          break;
        }
        used = true;
      }
      break;
    default:
      // A '+' item of another class is left for resolve_item.
      used = sign == '-';
      break;
  }
  VexalAdminFreeDevInfo(info);
  return used;
}

// Cuts the flags off a side: for a direct specification they begin at the first
// comma after its fourth dot; braces protect commas.
std::string split_attach_flags(std::string &side) {
  size_t start = 0;
  if (!side.empty() && side[0] == '.') {
    int dots = 0;
    // Stops just past the fourth dot, so earlier commas remain part of the specification. In
    // ".1.2.3.4,m" the search starts at the "4" and cuts off ",m". With fewer than four dots start
    // reaches the end and no flags are found.
    for (start = 0; start < side.size() && dots < 4; ++start) dots += side[start] == '.';
  }
  int depth = 0;
  for (size_t i = start; i < side.size(); ++i) {
    if (side[i] == '{') ++depth;
    // A '}' without an opening brace is ignored, which keeps depth from going below zero.
    if (side[i] == '}' && depth) --depth;
    if (side[i] == ',' && !depth) {
      // The flags keep their leading comma; do_devstr relies on it when it joins those of both
      // sides.
      std::string flags = side.substr(i);
      side.resize(i);
      return flags;
    }
  }
  return {};
}

// The added comma lets the last flag match as well: ",r,m" has the flag, ",mx" does not. The flags
// must start with a comma, as do_devstr passes them.
bool has_mouse_flag(const std::string &flags) { return (flags + ",").find(",m,") != std::string::npos; }

[[noreturn]] void bad_pair(const char *id, const std::string &a, const std::string &b) {
  printmsg(id, PM_FATAL, stderr, "%s%s", a.c_str(), b.c_str());
  // Keeps the noreturn promise whatever printmsg does.
  exit(PM_EXIT_FATAL);
}

bool is_char_device(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Splits a token's "device,flags" expansion.
std::string expansion_device(const std::string &text, std::string &flags) {
  size_t comma = text.find(',');
  flags = comma == std::string::npos ? "" : text.substr(comma + 1);
  // Without a comma, substr up to npos gives the whole text and the flags stay empty.
  return text.substr(0, comma);
}

// Chooses by the kinds of the two sides, and the order of the tests matters: once direct and
// letter are dealt with, side1 can only be a token. Each successful branch ends in one saveit,
// which also receives the sides as written.
void resolve_item(std::string side1, std::string side2, const std::string &flags, AttachBuf dev, AttachBuf svr,
                  AttachBuf mouse) {
  bool is_mouse = has_mouse_flag(flags);
  AttachBuf out = is_mouse ? mouse : dev;
  Side k1 = side_kind(side1), k2 = side_kind(side2);
  bool root = mon.real_uid == 0;
  std::string spec, f;
  // A path cannot come first. A direct specification may do so only for root, and not with a path
  // after it.
  if (k1 == Side::path || (k1 == Side::direct && (!root || k2 == Side::path))) bad_pair("AOPT_BAD", side1, side2);
  if (k1 == Side::direct) {
    if (k2 == Side::direct) return saveit(side1, side2, flags, out, side1, side2);
    if (token_attach_spec(side2.c_str(), 'd', spec) != 'd') bad_pair("TOKEN_NF", side2, "");
    return saveit(side1, expansion_device(spec, f), flags, out, side1, side2);
  }
  if (k1 == Side::letter) {
    if (k2 == Side::direct) bad_pair("AOPT_BAD", side1, side2);
    // A side2 that starts with 'H' or has '/' as its second character is passed on as written,
    // without a token lookup.
    bool literal = side2[0] == 'H' || (side2.size() > 1 && side2[1] == '/');
    if (k2 == Side::token && !literal) {
      if (token_attach_spec(side2.c_str(), 'f', spec) != 'f') bad_pair("TOKEN_NF", side2, "");
      // Expanded in a statement of its own because it also fills f, which the call below reads;
      // the order in which arguments are evaluated is not fixed.
      std::string path = expansion_device(spec, f);
      return saveit(side1, path, flags + (f.empty() ? "" : "," + f), svr, side1, side2);
    }
    return saveit(side1, side2, flags, svr, side1, side2);
  }
  // side1 is a token.
  if (k2 == Side::direct) {
    if (token_attach_spec(side1.c_str(), 'd', spec) != 'd') bad_pair("TOKEN_NF", side1, "");
    return saveit(expansion_device(spec, f), side2, flags, out, side1, side2);
  }
  if (k2 == Side::path) {
    if (token_attach_spec(side1.c_str(), 'v', spec) != 'v') bad_pair("TOKEN_NF", side1, "");
    std::string virt = expansion_device(spec, f);
    // Mouse items go to their own buffer and need not name character devices.
    if (!is_mouse) {
      if (!is_char_device(side2)) printmsg("DEV_NA", PM_FATAL, stderr, "%s", side2.c_str());
      if (!is_char_device(virt)) bad_pair("NOT_DEV", virt, side1);
    }
    return saveit(virt, side2, flags + "," + f, out, side1, side2);
  }
  std::string real;
  if (token_attach_spec(side1.c_str(), 'd', spec) == 'd') {
    std::string virt = expansion_device(spec, f);
    // An item with one name has equal sides, so a single lookup serves both; two different names
    // must both resolve.
    if (side2 != side1 && token_attach_spec(side2.c_str(), 'd', real) != 'd')
      bad_pair("TOKENPAIR_NF", side1, side2);
    std::string real_spec = side2 == side1 ? virt : expansion_device(real, f);
    return saveit(virt, real_spec, flags + "," + f, out, side1, side2);
  }
  bool found_virtual = token_attach_spec(side1.c_str(), 'v', spec) == 'v';
  // Second attempt, for tokens without a 'd' form: side1 supplies the virtual device and side2 the
  // real one.
  if (found_virtual && token_attach_spec(side2.c_str(), 'r', real) == 'r') {
    std::string virt = expansion_device(spec, f);
    if (is_mouse || is_char_device(real)) {
      if (!is_mouse && !is_char_device(virt)) bad_pair("NOT_DEV", side1, side2);
      return saveit(virt, real, flags + "," + f, out, side1, side2);
    }
  }
  // The order picks the outcome: with device errors ignored, an item without a virtual device is
  // dropped silently; otherwise the message depends on whether a virtual device was found and
  // whether the two names differ.
  if (sess.ignore_dev_errors && !found_virtual) return;
  if (found_virtual) bad_pair("NOT_DEV", side1, side2);
  if (side1 != side2) bad_pair("TOKENPAIR_NF", side1, side2);
  printmsg("TOKEN_NF", PM_FATAL, stderr, "%s", side1.c_str());
}
}  // namespace

void clear_attach_buffers() {
  // The buffers are C strings, so a NUL in front empties them.
  dev_attach[0] = svr_attach[0] = mouse_attach[0] = 0;
}

void resolve_devstr(char *list) {
  VexalConfig *c = sess.config;
  for (char *p = list; *p;) {
    if (*p != '+' && *p != '-') {
      ++p;
      continue;
    }
    char sign = *p;
    char *end = strchr(p, ' ');
    std::string name(p + 1, end ? end : p + strlen(p));
    // Fixed names are tested before the token lookup, "ems" and "mouse" by their first letters, so
    // a token whose name begins that way is not looked up here.
    bool used = true;
    if (name.empty() || name[0] == '.') {
      used = false;
    } else if (name.compare(0, 3, "ems") == 0) {
      if (sign == '+') {
        int n = name == "ems" ? 1 : atoi(name.c_str() + 3);
        // "ems" and "ems512" both give 1, "ems4" gives 4.
        c->ems = n == 512 ? 1 : n;
      }
    } else if (name.compare(0, 5, "mouse") == 0) {
      if (sign == '+') c->mouse = replace_text(c->mouse, name.c_str());
    } else if (name == "vga" || name == "cga" || name == "mono" || name == "mda" || name == "herc") {
      // The type is also an index into the screen letters in do_config: "vga" gives 4 and so 'v',
      // "herc" gives 2 and so 'h'.
      static const struct { const char *name; int type; } kDisplays[] = {
          {"vga", 4}, {"cga", 3}, {"mono", 1}, {"mda", 1}, {"herc", 2}};
      for (const auto &d : kDisplays)
        if (sign == '+' && name == d.name) c->displaytype = d.type;
    } else if (lpt_setting(c, name)) {
      if (sign == '-') *lpt_setting(c, name) = replace_text(*lpt_setting(c, name), "doslp");
      else used = false;
    } else if (name.size() > 2 && name[1] == ':' && name[2] == '=') {
      // For "c:=x" i is 2. Clearing the configured drive keeps do_config from building it, while
      // the item stays in the list to supply the new one. A first character that is no letter
      // falls outside the range.
      int i = tolower(static_cast<unsigned char>(name[0])) - 'a';
      if (i >= 0 && i < CFG_DRIVES) {
        c->drives[i].kind = CFG_DRIVE_NONE;
        free(c->drives[i].path);
        c->drives[i].path = nullptr;
      }
      used = false;
    } else if (name.find('=') != std::string::npos) {
      used = convert_complex(c, name, sign) == 1;
    } else {
      used = apply_token_item(c, name, sign);
    }
    if (used) blank_item(p);
    p = end ? end : p + strlen(p);
  }
}

void strip_negative_items(char *list) {
  for (char *p = list; *p; ++p) {
    // A sign counts only at the start of an item, so a '-' inside a name survives.
    if (p != list && p[-1] != ' ') continue;
    if (*p == '+') *p = ' ';
    else if (*p == '-') blank_item(p);
  }
}

void no_dups(char *buffer) {
  for (char *rec = strchr(buffer, ' '); rec; rec = strchr(rec + 1, ' ')) {
    char *eq = strchr(rec, '=');
    if (!eq) break;
    // The key takes in the blank before and the '=' after, so " a=" does not match inside " ba=".
    std::string key(rec, eq + 1);  // " name="
    char *next = strchr(rec + 1, ' ');
    if (!next) break;
    // The search starts after the current entry, so the earlier one stays: " d=1 e=2 d=3" becomes
    // " d=1 e=2".
    char *dup = strstr(next, key.c_str());
    if (!dup) continue;
    char *dup_end = strchr(dup + 1, ' ');
    // The extra byte is the closing NUL; for a last entry it is the only one moved.
    memmove(dup, dup_end ? dup_end : dup + strlen(dup), strlen(dup_end ? dup_end : "") + 1);
  }
}

void do_config(AttachBuf dev, AttachBuf svr, AttachBuf mouse) {
  VexalConfig *c = sess.config;
  if (c->com1 && *c->com1) add_device(dev, c->com1, ADM_CLASS_COM1);
  if (c->com2 && *c->com2) add_device(dev, c->com2, ADM_CLASS_COM2);
  for (int i = 0; i < c->customdevcount; ++i) add_device(dev, c->customdev[i], ADM_CLASS_CUSTOM);
  for (int i = 0; i < CFG_DRIVES; ++i) {
    if (c->drives[i].kind == CFG_DRIVE_TOKEN) build_drive(svr, c->drives[i], char('a' + i));
    if (c->drives[i].kind == CFG_DRIVE_CDROM) build_cdrom(svr, c->drives[i], char('a' + i));
  }
  static const char kScreens[] = "nmhcv";
  sess.screen = c->displaytype >= 0 && c->displaytype <= 4 ? kScreens[c->displaytype] : 'n';
  // The session type decides: enhanced Windows 3.x gets an explicit "ems0", Windows 9x gets no
  // entry, and other sessions get the number configured.
  if (c->ems) {
    if (c->session == CFG_SESSION_WIN3X && c->windowsmode == CFG_WINMODE_ENHANCED) {
      debug_printf("Ignoring ems setting\n");
      c->ems = 0;
      add_device(dev, "ems0", ADM_CLASS_EMS);
    } else if (c->session == CFG_SESSION_WIN9X) {
      debug_printf("Ignoring ems setting\n");
      c->ems = 0;
    } else {
      add_device(dev, ("ems" + std::to_string(c->ems)).c_str(), ADM_CLASS_EMS);
    }
  }
  char *lpts[3] = {c->lpt1, c->lpt2, c->lpt3};
  for (int i = 0; i < 3; ++i)
    if (lpts[i] && *lpts[i] && strcmp(lpts[i], "doslp") != 0) add_lpt(dev, lpts[i], i == 0);
  if (c->mouse && *c->mouse) add_device(mouse, c->mouse, ADM_CLASS_MOUSE);
}

void do_devstr(char *list) {
  AttachBuf dev{dev_attach, sizeof dev_attach}, svr{svr_attach, sizeof svr_attach},
      mouse{mouse_attach, sizeof mouse_attach};
  // Runs before do_config, which must see the changed settings, and before the signs are stripped,
  // since it needs them.
  resolve_devstr(list);
  do_config(dev, svr, mouse);
  strip_negative_items(list);
  for (char *p = list; *p;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char *end = strchr(p, ' ');
    std::string item(p, end ? end : p + strlen(p));
    p = end ? end : p + strlen(p);
    size_t eq = item.find('=');
    std::string side1 = item.substr(0, eq);
    // "x" and "x=" both stand for the pair x and x.
    std::string side2 = eq == std::string::npos || eq + 1 == item.size() ? side1 : item.substr(eq + 1);
    std::string flags = split_attach_flags(side1);
    std::string flags2 = split_attach_flags(side2);
    // Here side2 is a copy of side1, so its flags would be counted twice.
    if (eq == std::string::npos || eq + 1 == item.size()) flags2.clear();
    std::string all = flags + flags2;
    if (!all.empty() && all[0] == ',') all.erase(0, 1);
    // For "a,m=b,r" the flags passed are ",m,r"; without flags the text is empty.
    resolve_item(side1, side2, all.empty() ? "" : "," + all, dev, svr, mouse);
  }
  no_dups(dev_attach);
  no_dups(svr_attach);
}
