/*
 * Runs a scripted display device in a host kernel owned by the test. The program under test opens
 * the display path, while the test steers the module with ioctls on the control descriptor, so
 * start must succeed before the other calls.
 */
#include "display_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "host_fixture.h"
#include "script_kernel.h"

displayNode::displayNode() : kernel(new hktest::HostKernel) {}

// The body runs before the members are destroyed, so the control descriptor is closed while the
// kernel still exists.
displayNode::~displayNode() {
  if (control_fd >= 0) close(control_fd);
}

bool display_node_start(displayNode *node, bool system_root) {
  std::string root = script_kernel_start(node->kernel.get(), VDSP_SCRIPT_PATH, "vdspscript",
                                         {{"vdsp0", vdspscript::kDisplayMinor, 0600},
                                          {"vdspctl", vdspscript::kControlMinor, 0600},
                                          {"vxlsys/generic", vdspscript::kGenericMinor, 0666}},
                                         system_root);
  if (root.empty()) return false;
  node->display_path = root + "/vdsp0";
  node->control_fd = open((root + "/vdspctl").c_str(), O_RDWR);
  return node->control_fd >= 0;
}

int display_node_open(const displayNode *node) { return open(node->display_path.c_str(), O_RDWR); }

int display_node_post(const displayNode *node, const vmonoRecord &record) {
  vdspscript::Post post;
  // The record crosses as raw bytes; a size mismatch stops the build.
  static_assert(sizeof post.record == sizeof record);
  std::memcpy(post.record, &record, sizeof record);
  return ioctl(node->control_fd, vdspscript::kPost, &post);
}

void display_node_mode(const displayNode *node, vdspscript::Mode mode) {
  ioctl(node->control_fd, vdspscript::kMode, static_cast<unsigned long>(mode));
}

void display_node_resume(const displayNode *node) { ioctl(node->control_fd, vdspscript::kResume, 0); }

vdspscript::Log display_node_log(const displayNode *node) {
  vdspscript::Log log{};
  ioctl(node->control_fd, vdspscript::kLog, &log);
  return log;
}

bool display_node_idle_after(const displayNode *node, int reads) {
  return hktest::eventually([&] {
    vdspscript::Log log = display_node_log(node);
    // Both conditions matter: if a post answered 3, a reader still waiting at 3 has not taken that
    // record; 4 and waiting means it has.
    return int(log.reads) > reads && log.waiting;
  });
}
