// A protected-mode guest for the far transfers, IRET and the task switch:
// level 0 on 32-bit code, the GDT emptied but for code and a stack at each
// of levels 0 and 3, ESP 0x4000 on the level-0 stack.
#pragma once

#include <cstring>

#include "descriptors/segment_registers.h"
#include "descriptors/test/descriptor_fixture.h"
#include "host/host_layer.h"
#include "startup/em_state.h"

namespace fixture {

constexpr uint32_t kUserCode = 0x50000, kUserStack = 0x70000;
constexpr uint16_t kCode0 = 0x08, kStack0 = 0x18, kCode3 = 0x23, kStack3 = 0x33;

class Levels : public Descriptors {
 protected:
  void SetUp() override {
    Descriptors::SetUp();
    fresh();
  }
  // Each case's start.
  virtual void fresh() {
    protected_mode(true);
    std::memset(guestLinear(kGdtBase), 0, kGdtLimit + 1);
    emCPL = 0;
    gdt(kCode0, descriptor(kCodeBase, 0xffff, 0x9b, 0x40));
    gdt(kStack0, descriptor(kStackBase, 0xffff, 0x93, 0x40));
    gdt(kCode3, descriptor(kUserCode, 0xffff, 0xfb, 0x40));
    gdt(kStack3, descriptor(kUserStack, 0xffff, 0xf3, 0x40));
    emSegs[EM_CS].selector = kCode0;
    emSegs[EM_SS].selector = kStack0;
    emFixedFrame().kernel.esp = 0x4000;
  }
};

}  // namespace fixture
