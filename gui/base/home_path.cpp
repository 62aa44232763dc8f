/*
 * Builds volume file paths: driveVolumePath trims the drive name, then expandHomePath puts a
 * relative one below the home directory, or below "/" when none is known.
 */
#include "home_path.h"

#include <cstring>

#include "vxlenv.h"

std::string expandHomePath(const char *path) {
  if (!path) return "";
  if (path[0] == '/') return path;
  if (strncmp(path, "H/", 2) == 0) path += 2;
  const char *home = get_env_HOME();
  std::string expanded = home ? home : "";
  if (expanded.empty() || expanded.back() != '/') expanded += '/';
  return expanded + path;
}

std::string driveVolumePath(const char *drivename) {
  std::string name = drivename ? drivename : "";
  // "H/c.vol,x" becomes "H/c.vol"; at least one character remains.
  if (name.size() >= 3 && name[name.size() - 2] == ',') name.resize(name.size() - 2);
  return expandHomePath(name.c_str());
}
