// The scripted display node for tests: a host kernel of the test's own with
// the "vdspscript" module loaded, its display node for the program under test
// and its control side for the test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crt/vmono_record.h"
#include "vdsp_script_abi.h"

namespace hktest {
class HostKernel;
}

struct displayNode {
  std::unique_ptr<hktest::HostKernel> kernel;
  std::string display_path;
  int control_fd = -1;
  displayNode();
  ~displayNode();
};

// Starts the host kernel and loads the module, with the display node, the
// control node and a generic system node; this process (and what it starts)
// then reaches them through libsys. system_root: the system's own device
// root ("/var/daxholm/vxldev", for a test in a private tree) leads to them,
// so that programs find the generic node where they look for it. False when
// any step fails.
bool display_node_start(displayNode *node, bool system_root = false);
// Opens the display side, as dos hands it to crt; -1 on failure.
int display_node_open(const displayNode *node);
// Hands the reader a record; answers the reads so far (-1 on failure).
int display_node_post(const displayNode *node, const vmonoRecord &record);
void display_node_mode(const displayNode *node, vdspscript::Mode mode);
void display_node_resume(const displayNode *node);
vdspscript::Log display_node_log(const displayNode *node);
// Waits (up to five seconds) until the reader has read more than `reads`
// records and waits in VIOC_WAIT_DIRTY again; false when it does not.
bool display_node_idle_after(const displayNode *node, int reads);
