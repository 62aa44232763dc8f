// The recording keyboard node for tests: a host kernel of the test's own with
// the "vkbdscript" module loaded, its keyboard node for the program under
// test and its control side for the test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vkbd_script_abi.h"

namespace hktest {
class HostKernel;
}

struct keyboardNode {
  std::unique_ptr<hktest::HostKernel> kernel;
  std::string keyboard_path;
  int control_fd = -1;
  keyboardNode();
  ~keyboardNode();
};

// Starts the host kernel with the keyboard node, its control side and a
// generic system node, as display_node_start does; false when a step fails.
bool keyboard_node_start(keyboardNode *node, bool system_root = false);
// Opens the keyboard side, as dos hands it to keyterm; -1 on failure.
int keyboard_node_open(const keyboardNode *node);
vkbdscript::Log keyboard_node_log(const keyboardNode *node);
void keyboard_node_mode(const keyboardNode *node, vkbdscript::Mode mode);
// With kRefuse: the bytes still taken before the node refuses.
void keyboard_node_allow(const keyboardNode *node, unsigned bytes);
void keyboard_node_page(const keyboardNode *node, unsigned codepage);
void keyboard_node_clear(const keyboardNode *node);
// The bytes taken so far as hexadecimal pairs, "2A 1E 9E AA".
std::string keyboard_node_bytes(const keyboardNode *node);
// Waits (up to five seconds) until the node has taken at least `count` bytes.
bool keyboard_node_wait(const keyboardNode *node, unsigned count);
