#include "path_styles.h"

#include <sys/stat.h>

#include <cstring>

#include "names/name_map.h"
#include "names/name_xlate.h"

namespace {

// Whether comp, an entry of dir, is shown through a ".mappedfiles/" link: the
// mapping directory is a real directory (a link to one is refused by the
// server too) and the entry exists (a link is never made for a missing name).
bool shown_by_link(const std::string &dir, const std::string &comp) {
  if (comp == MAPPED_DIR) return false;
  struct stat st;
  if (lstat((dir + "/" + MAPPED_DIR).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return lstat((dir + "/" + comp).c_str(), &st) == 0;
}

}  // namespace

int map_host_path(const char *base, const char *path, std::string *dos) {
  bool absolute = path[0] == '/';
  // The directory of the next component, without a trailing '/' ("" is "/").
  std::string dir = absolute ? "" : base;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  dos->assign(absolute ? "\\" : "");
  bool first = true;
  for (const char *p = path; *p != '\0';) {
    if (*p == '/') {
      ++p;
      continue;
    }
    const char *end = strchr(p, '/');
    std::string comp(p, end != nullptr ? end : p + strlen(p));
    p += comp.size();
    if (shown_by_link(dir, comp))
      set_map_win95();
    else
      set_map_standard();
    char mapped[NAME_PATH_BUF];
    if (int rc = cvt_fname_to_dos(FCVT_8_3, dir.c_str(), comp.c_str(), mapped, 0)) return rc;
    if (!first) *dos += '\\';
    *dos += mapped;
    first = false;
    dir += "/" + comp;
  }
  return 0;
}
