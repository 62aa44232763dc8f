/*
 * Loads a scripted keyboard module into a host kernel of its own and drives it over a control
 * descriptor. keyboard_node_start has to succeed first: it sets the path that keyboard_node_open
 * uses and the descriptor that the remaining calls send their ioctls to. Settings go to the module
 * as plain ioctl arguments, while the log comes back as one struct, on which both the hexadecimal
 * dump and the wait are built.
 */
#include "keyboard_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "host_fixture.h"
#include "script_kernel.h"

// Defined here, like the destructor, because the header only forward-declares HostKernel and
// unique_ptr needs the complete type to delete it.
keyboardNode::keyboardNode() : kernel(new hktest::HostKernel) {}

keyboardNode::~keyboardNode() {
  // This body runs before the members are destroyed, so the control side is closed while the
  // kernel object still exists.
  if (control_fd >= 0) close(control_fd);
}

bool keyboard_node_start(keyboardNode *node, bool system_root) {
  std::string root = script_kernel_start(node->kernel.get(), VKBD_SCRIPT_PATH, "vkbdscript",
                                         {{"vkbd0", vkbdscript::kKeyboardMinor, 0600},
                                          {"vkbdctl", vkbdscript::kControlMinor, 0600},
                                          {"vxlsys/generic", vkbdscript::kGenericMinor, 0666}},
                                         system_root);
  if (root.empty()) return false;
  node->keyboard_path = root + "/vkbd0";
  node->control_fd = open((root + "/vkbdctl").c_str(), O_RDWR);
  return node->control_fd >= 0;
}

int keyboard_node_open(const keyboardNode *node) { return open(node->keyboard_path.c_str(), O_RDWR); }

vkbdscript::Log keyboard_node_log(const keyboardNode *node) {
  // Zeroed first, so an ioctl that fails without writing anything reads as an empty log.
  vkbdscript::Log log{};
  ioctl(node->control_fd, vkbdscript::kLog, &log);
  return log;
}

void keyboard_node_mode(const keyboardNode *node, vkbdscript::Mode mode) {
  ioctl(node->control_fd, vkbdscript::kMode, static_cast<unsigned long>(mode));
}

void keyboard_node_allow(const keyboardNode *node, unsigned bytes) {
  ioctl(node->control_fd, vkbdscript::kAllow, static_cast<unsigned long>(bytes));
}

void keyboard_node_page(const keyboardNode *node, unsigned codepage) {
  ioctl(node->control_fd, vkbdscript::kSetPage, static_cast<unsigned long>(codepage));
}

void keyboard_node_clear(const keyboardNode *node) { ioctl(node->control_fd, vkbdscript::kClear, 0); }

std::string keyboard_node_bytes(const keyboardNode *node) {
  vkbdscript::Log log = keyboard_node_log(node);
  std::string text;
  // At most kLogMax bytes are printed, even when the count has gone beyond that.
  for (uint32_t i = 0; i < log.count && i < vkbdscript::kLogMax; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", log.bytes[i]);
    text += (i ? " " : "") + std::string(hex);
  }
  return text;
}

bool keyboard_node_wait(const keyboardNode *node, unsigned count) {
  return hktest::eventually([&] { return keyboard_node_log(node).count >= count; });
}
