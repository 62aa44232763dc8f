// A guest for the patching tests: guest memory and the log of the guest
// fixture, a session node for the requests, full LDT access, the trace mask
// clear, and a synthetic table set in place of the shipped one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sysdev.h>

#include "guest_fixture.h"
#include "synthetic_tables.h"

namespace fixture {

class Patching : public Guest {
 public:
  void SetUp() override;
  void TearDown() override;
  // The guest bytes at linear address.
  std::vector<uint8_t> bytes(uint32_t linear, uint32_t count);
  // The vm86 requests of one command sent so far.
  std::vector<sysCallT> requests(uint32_t command);
  SyntheticTables tables;
};

// An ordinary record, a no-compare record with its capture number, a directive.
PatchRecord rec(uint32_t offset, uint8_t old_byte, uint8_t new_byte, uint8_t range = PATCH_LEVELS_0_2,
                uint8_t flags = 0);
PatchRecord capture_rec(uint32_t offset, uint8_t new_byte, uint32_t capture);
PatchRecord directive(uint8_t type, uint8_t argument, uint32_t offset = 0);

}  // namespace fixture
