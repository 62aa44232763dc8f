// A host kernel of the test's own with one scripted module loaded and its
// node files made, the ground of the scripted display and keyboard nodes.
#pragma once

#include <string>
#include <vector>

namespace hktest {
class HostKernel;
}

struct scriptNode {
  const char *name;  // below the device root ("vxlsys/generic")
  unsigned minor;
  unsigned mode;
};

// Starts the host kernel, loads the module (registered as `driver`) and makes
// the nodes; this process (and what it starts) then reaches them through
// libsys. system_root: the system's own device root ("/var/daxholm/vxldev",
// for a test in a private tree) leads to them, so that programs find the
// generic node where they look for it. The device root of the nodes, "" when
// any step fails.
std::string script_kernel_start(hktest::HostKernel *kernel, const char *module_path, const char *driver,
                                const std::vector<scriptNode> &nodes, bool system_root);
