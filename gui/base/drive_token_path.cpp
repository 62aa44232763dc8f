/*
 * Converts a DOS drive token's path between its stored, shown and full forms, and decides whether
 * a volume may be created there. A stored "H/dos/c.img" shows as "dos/c.img" with the relative
 * flag, and driveNameFromField puts the "H/" back.
 */
#include "drive_token_path.h"

#include <sys/stat.h>

DriveFieldText driveFieldFromName(const char *drivename) {
  std::string name = drivename ? drivename : "";
  if (name.empty()) return {"", false};
  if (name[0] == '/') return {name, false};
  return {name.size() > 2 ? name.substr(2) : "", true};
}

std::string driveNameFromField(const std::string &text, bool relative) { return relative ? "H/" + text : text; }

std::string homePrefix(const char *home) {
  std::string prefix = home ? home : "";
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix;
}

std::string fullDrivePath(const std::string &text, const char *home) {
  if (!text.empty() && text[0] == '/') return text;
  return homePrefix(home) + text;
}

bool relativeDrivePath(const std::string &text, const char *home, std::string *relative) {
  if (text.empty() || text[0] != '/') {
    *relative = text;
    return true;
  }
  std::string prefix = homePrefix(home);
  // The prefix ends in "/", so with home "/home/a" the path "/home/ab/x" is refused. On refusal
  // the output string is left untouched.
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  *relative = text.substr(prefix.size());
  return true;
}

bool driveCreateAllowed(bool root, bool unsaved, const std::string &path) {
  if (!root || unsaved || path.empty() || path[0] != '/' || path.compare(0, 5, "/dev/") == 0) return false;
  struct stat st;
  // lstat does not follow links, so even a dangling link blocks creation.
  if (lstat(path.c_str(), &st) == 0) return false;
  size_t slash = path.rfind('/');
  if (slash == 0 || slash == path.size() - 1) return true;
  std::string parent = path.substr(0, slash);
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
