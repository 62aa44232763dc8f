// Tests on DOS memory: a private buffer stands for the memory image's view,
// filled with 0xEE so that untouched bytes show; the free upper-memory list is
// fresh and the built catalogue tells fatal messages apart.
#pragma once

#include <cstdint>
#include <vector>

#include "catalogue_fix.h"
#include "memory/memimg.h"
#include "memory/umb.h"
#include "mon_fixture.h"

class GuestMemTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    use_built_catalogue();
    memory.assign(0x120000, 0xEE);
    guest_mem = memory.data();
    guest_mem_size = uint32_t(memory.size());
    umb_reset();
  }
  void TearDown() override {
    guest_mem = nullptr;
    guest_mem_size = 0;
    MonTest::TearDown();
  }
  std::vector<uint8_t> memory;
};
