// Whether a device given as a drive holds a mounted file system: the device's
// number is looked for among the sources of the process's mount table.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "disk_unit.h"

namespace {

constexpr const char MOUNT_TABLE[] = "/proc/self/mounts";

// A field of the mount table with its octal escapes (\040 for a blank) undone.
std::string unescape(const char *field) {
  std::string out;
  for (const char *p = field; *p; ++p) {
    if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
      out += char((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
      p += 3;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

bool dosfs_mounted_on(const char *path, char *mount_point, size_t size) {
  struct stat dev;
  if (stat(path, &dev) != 0 || !(S_ISBLK(dev.st_mode) || S_ISCHR(dev.st_mode))) return false;
  FILE *table = fopen(MOUNT_TABLE, "re");
  if (!table) return false;
  char line[4096];
  bool found = false;
  while (!found && fgets(line, sizeof line, table)) {
    char source[2048], target[2048];
    if (sscanf(line, "%2047s %2047s", source, target) != 2) continue;
    std::string from = unescape(source);
    struct stat st;
    if (from[0] != '/' || stat(from.c_str(), &st) != 0) continue;
    if ((st.st_mode & S_IFMT) != (dev.st_mode & S_IFMT) || st.st_rdev != dev.st_rdev) continue;
    snprintf(mount_point, size, "%s", unescape(target).c_str());
    found = true;
  }
  fclose(table);
  return found;
}
