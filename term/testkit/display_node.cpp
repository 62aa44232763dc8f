#include "display_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host_fixture.h"

namespace {

constexpr char kSystemDevRoot[] = "/var/daxholm/vxldev";

}  // namespace

displayNode::displayNode() : kernel(new hktest::HostKernel) {}

displayNode::~displayNode() {
  if (control_fd >= 0) close(control_fd);
}

bool display_node_start(displayNode *node, bool system_root) {
  if (!node->kernel->start(false)) return false;
  if (node->kernel->command({"insmod", VDSP_SCRIPT_PATH}).status != 0) return false;
  node->kernel->use();
  std::string dev = node->kernel->dir() + "/dev";
  mkdir((dev + "/vxlsys").c_str(), 0755);
  node->kernel->node("vdsp0", "vdspscript", vdspscript::kDisplayMinor, 0600);
  node->kernel->node("vdspctl", "vdspscript", vdspscript::kControlMinor, 0600);
  node->kernel->node("vxlsys/generic", "vdspscript", vdspscript::kGenericMinor, 0666);
  std::string root = dev;
  if (system_root) {
    // The system's own device root leads to the test's nodes.
    root = kSystemDevRoot;
    unlink(root.c_str());
    if (std::system("mkdir -p /var/daxholm") != 0 || symlink(dev.c_str(), root.c_str()) != 0) return false;
    setenv("VEXAL_DEVROOT", root.c_str(), 1);
  }
  node->display_path = root + "/vdsp0";
  node->control_fd = open((root + "/vdspctl").c_str(), O_RDWR);
  return node->control_fd >= 0;
}

int display_node_open(const displayNode *node) { return open(node->display_path.c_str(), O_RDWR); }

int display_node_post(const displayNode *node, const vmonoRecord &record) {
  vdspscript::Post post;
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
    return int(log.reads) > reads && log.waiting;
  });
}
