// Unit-test fixture: the module loaded into the test double, unloaded after
// each test with every allocation given back.
#pragma once

#include <gtest/gtest.h>

#include "core/module.h"
#include "core/session_table.h"
#include "fake_kernel.h"

class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    ASSERT_EQ(init_module(), 0) << fake::log();
    fake::clear_port_writes();  // the load's read of the host CMOS
  }
  void TearDown() override {
    cleanup_module();
    _V_vexaldebug = 0;
    EXPECT_EQ(fake::live_blocks(), 0) << "blocks left after unload";
  }
  // Opens a session slot as the current process and answers its structure.
  vm86* open_session(u32 slot) {
    EXPECT_EQ(_V_task_open(slot), 0);
    return _V_task_table[slot].vm86p;
  }
};
