/*
 * Brings up a host kernel, its module and its device nodes in that order, and returns the
 * directory through which the nodes are reached, or an empty string once a checked step fails.
 */
#include "script_kernel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host_fixture.h"

namespace {

constexpr char kSystemDevRoot[] = "/var/daxholm/vxldev";

}  // namespace

std::string script_kernel_start(hktest::HostKernel *kernel, const char *module_path, const char *driver,
                                const std::vector<scriptNode> &nodes, bool system_root) {
  if (!kernel->start(false)) return "";
  if (kernel->command({"insmod", module_path}).status != 0) return "";
  kernel->use();
  std::string dev = kernel->dir() + "/dev";
  // A node name may contain this directory ("vxlsys/generic"), so it has to exist before the nodes
  // are made.
  mkdir((dev + "/vxlsys").c_str(), 0755);
  for (const scriptNode &n : nodes) kernel->node(n.name, driver, n.minor, mode_t(n.mode));
  if (!system_root) return dev;
  // The system's own device root leads to the test's nodes.
  unlink(kSystemDevRoot);
  // symlink does not replace an existing name, hence the unlink before it.
  if (std::system("mkdir -p /var/daxholm") != 0 || symlink(dev.c_str(), kSystemDevRoot) != 0) return "";
  setenv("VEXAL_DEVROOT", kSystemDevRoot, 1);
  return kSystemDevRoot;
}
