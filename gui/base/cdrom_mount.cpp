/*
 * Runs the external helper "discmount" to mount and unmount CD-ROM devices. The two argument
 * builders return vectors that start with argv[0]; runHelper finds the program path, runs it
 * through execCmdV and waits. A failed mount goes through unmountCdrom before its single retry.
 */
#include "cdrom_mount.h"

#include "cmd_runner.h"
#include "spawn.h"
#include "vxlenv.h"

std::string discmountPath() {
  const char *dir = getSTATICVEXAL();
  return std::string(dir ? dir : VEXAL_DEFAULT_STATICVEXAL) + "/discmount";
}

std::vector<std::string> discmountMountArgs(const char *device, const char *directory) {
  return {"discmount", "-d", device, "-m", directory, "-c"};
}

std::vector<std::string> discmountUnmountArgs(const char *device, const char *directory) {
  if (!directory) return {"discmount", "-d", device, "-u"};
  return {"discmount", "-d", device, "-m", directory, "-u", "-c"};
}

namespace {

int runHelper(const std::vector<std::string> &args) {
  std::string path = discmountPath();
  std::vector<char *> argv = spawnVector(args);
  // execCmdV answers 0 for a clean exit and -1 otherwise, while the callers here test for 1 as
  // success.
  return execCmdV(path.c_str(), argv.data()) == 0 ? 1 : 0;
}

}  // namespace

int mountCdrom(const char *device, const char *directory) {
  if (runHelper(discmountMountArgs(device, directory))) return 1;
  if (!unmountCdrom(device, nullptr)) return 0;
  return runHelper(discmountMountArgs(device, directory));
}

int unmountCdrom(const char *device, const char *directory) {
  return runHelper(discmountUnmountArgs(device, directory));
}
