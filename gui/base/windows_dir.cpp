#include "windows_dir.h"

#include <cstdlib>

#include "vexalconfig.h"

std::string windowsDirOf(const VexalConfig *c) {
  if (!c || c->session == CFG_SESSION_DOS || !c->drives) return "";
  int index = (c->personaldrive & 0xff) - 'a';
  if (index < 0 || index >= CFG_DRIVES) return "";
  const VexalDriveDef &slot = c->drives[index];
  if (!slot.path || !*slot.path) return "";
  char *expanded = nullptr;
  std::string path;
  if (VexalConfigExpandPath(slot.path, &expanded) == 0 && expanded) path = expanded;
  free(expanded);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return "";
  return path + "/" + (c->windowsdir && *c->windowsdir ? c->windowsdir : "windows");
}

const std::string &windowsInstallDir() {
  static bool known = false;
  static std::string dir;
  if (!known) {
    VexalConfig *c = VexalConfigRead(nullptr, "win");
    dir = windowsDirOf(c);
    if (c) VexalConfigFree(c);
    known = true;
  }
  return dir;
}
