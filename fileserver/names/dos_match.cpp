#include "dos_match.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kcs.h"
#include "name_map.h"
#include "name_nls.h"
#include "request/qpx_log.h"
#include "request/site_features.h"
#include "vxllog.h"

namespace {

constexpr char DEVICE_CHARS[] = "\\/:*?\"<>|";

bool only_of(const char *s, const char *set) {
  for (; *s != '\0'; s++)
    if (strchr(set, *s) == nullptr) return false;
  return true;
}

// Letters equal without regard to case, through the host table.
bool same_ignoring_case(char a, char b) {
  char sa[2] = {a, '\0'}, sb[2] = {b, '\0'};
  uint16_t wa, wb;
  if (!host_first_char(sa, &wa) || !host_first_char(sb, &wb)) return false;
  return kcs_tolower(wa) == kcs_tolower(wb);
}

// One match of a name against a pattern. Tails of the name that a star has
// tried with a rest of the pattern and that failed are remembered, so that a
// pattern of many stars costs at most name length times pattern length steps.
struct wild_state {
  const char *name;
  size_t len;
  const char *pattern;
  size_t plen;
  uint32_t mode;
  std::vector<bool> failed;  // by tail * (plen + 1) + pattern position
};

// The pattern from p against the name from byte at (which may stand on the
// name's terminating NUL once; beyond it the name is used up).
bool wild_from(wild_state &w, size_t at, const char *p) {
  const char *name = w.name;
  const size_t len = w.len;
  const bool lfn = (w.mode & FCVT_LFN) != 0;
  const bool fold =
      (w.mode & FCVT_MATCH_NOCASE) == FCVT_MATCH_NOCASE || lfn || client_has_win4();
  for (; *p != '\0'; p++) {
    if (at > len) return false;  // the end of the name was passed already
    char c = at < len ? name[at] : '\0';
    switch (*p) {
      case '*': {
        while (p[1] == '*') p++;
        if (p[1] == '\0') return true;
        if (at >= len) return false;
        size_t rest = static_cast<size_t>(p + 1 - w.pattern);
        if (w.failed.empty()) w.failed.resize((len + 1) * (w.plen + 1));
        for (size_t tail = at; tail <= len; tail++) {
          size_t key = tail * (w.plen + 1) + rest;
          if (w.failed[key]) continue;
          if (wild_from(w, tail, p + 1)) return true;
          w.failed[key] = true;
        }
        return false;
      }
      case '?':
        if (c == '\0') return only_of(p + 1, "*?");
        at++;
        break;
      case '.':
      case ' ':
        if (c == *p) {
          at++;
          break;
        }
        if (!lfn || !only_of(p, ". ")) return false;
        at++;  // the rest of the pattern takes the current byte; the pattern is done
        return at >= len || only_of(name + at, ". ");
      case '_':
        if (c == '_' || (lfn && (c == '\0' || (!isalnum(static_cast<unsigned char>(c)) &&
                                               strchr(DEVICE_CHARS, c) != nullptr)))) {
          at++;
          break;
        }
        return false;
      default:
        if (c == *p || (c != '\0' && fold && same_ignoring_case(c, *p))) {
          at++;
          break;
        }
        return false;
    }
  }
  if (at >= len) return true;
  return lfn && only_of(name + at, ". ");
}

bool wild_match(const char *name, const char *pattern, uint32_t mode) {
  wild_state w{name, strlen(name), pattern, strlen(pattern), mode, {}};
  return wild_from(w, 0, pattern);
}

bool wild(const std::string &name, const std::string &pattern, uint32_t mode) {
  return wild_match(name.c_str(), pattern.c_str(), mode);
}

// Base and extension of a name, split at its last dot.
void split_ext(const char *s, std::string *base, std::string *ext) {
  const char *dot = strrchr(s, '.');
  if (dot == nullptr) {
    *base = s;
    ext->clear();
  } else {
    base->assign(s, static_cast<size_t>(dot - s));
    *ext = dot + 1;
  }
}

bool match(const char *name, const char *pattern, uint32_t mode) {
  if (mode & FCVT_LFN) {
    if (strcmp(pattern, "*.*") == 0 || strcmp(pattern, "*") == 0) return true;
    if (strcmp(pattern, "*.") == 0) return strchr(name, '.') == nullptr;
    return wild_match(name, pattern, mode);
  }
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return strcmp(pattern, "*.*") == 0 || strcmp(pattern, "????????.???") == 0;
  std::string nb, ne, pb, pe;
  split_ext(name, &nb, &ne);
  split_ext(pattern, &pb, &pe);
  if ((mode & FCVT_8_3) && !client_has_win4()) {
    for (std::string *s : {&nb, &pb}) s->resize(std::min(s->size(), size_t{DOS_BASE_MAX}));
    for (std::string *s : {&ne, &pe}) s->resize(std::min(s->size(), size_t{DOS_EXT_MAX}));
  }
  return wild(nb, pb, mode) && wild(ne, pe, mode);
}

}  // namespace

int dos_match(const char *name, const char *pattern, uint32_t mode) {
  bool hit = match(name, pattern, mode);
  if (dbgEnable & QPX_LOG_NAMES)
    debug_printf("%s: filename %s, pattern %s, cvtMode %#x\n", hit ? "match" : "no match", name,
                 pattern, mode);
  return hit ? 1 : 0;
}

bool has_dos_wildcard(const char *s) { return strpbrk(s, "*?") != nullptr; }

bool dos_dir_has_wildcard(const char *dos_path) {
  // A wildcard with a separator after it lies in a directory part.
  const char *wild = strpbrk(dos_path, "*?");
  return wild != nullptr && strpbrk(wild, "\\/") != nullptr;
}
