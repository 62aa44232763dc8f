// Fixture for the device models: a session with its device switch and the
// default devices, and port accesses through the session's dispatch.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "module_fixture.h"
#include "core/locks.h"
#include "devices/iomon.h"

class DeviceTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    watch_lock_order();
    p = open_session(0);
    ASSERT_EQ(_V_add_default(p), 1);
  }
  void TearDown() override {
    _V_task_close(0);
    EXPECT_EQ(_V_lock_order_faults, faults_before) << fake::log();
    ModuleTest::TearDown();
  }
  int access(u32 cmd, u32 port, u32 size, u32* data) {
    devrequest r{cmd, u32(reinterpret_cast<uintptr_t>(data)), port, size, 1, 0, nullptr, nullptr};
    return _V_port_dispatch(p, &r, nullptr);
  }
  void out(u32 port, u32 value, u32 size = 1) {
    ASSERT_EQ(access(DV_OUT, port, size, &value), VPI_SUCCESS) << "port " << std::hex << port;
  }
  u32 in(u32 port, u32 size = 1) {
    u32 value = 0;
    EXPECT_EQ(access(DV_IN, port, size, &value), VPI_SUCCESS) << "port " << std::hex << port;
    return value;
  }
  // A sequence of byte writes: {port, value} pairs.
  void outs(std::initializer_list<std::pair<u32, u32>> writes) {
    for (const auto& w : writes) out(w.first, w.second);
  }
  // The lock-order check watches the device models.
  void watch_lock_order() {
    _V_vexaldebug = 1;
    faults_before = _V_lock_order_faults;
  }
  vm86* p = nullptr;
  u32 faults_before = 0;
};
