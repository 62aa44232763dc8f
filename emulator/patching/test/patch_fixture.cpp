/*
 * Puts the patching globals into a known state around each test and gives the tests short ways to
 * read guest bytes, filter the logged requests and build patch records. Guest's SetUp runs first
 * and its TearDown last, so the guest fixture exists for everything done in between.
 */
#include "patch_fixture.h"

#include "host/host_layer.h"
#include "runtime/emlog.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace fixture {

void Patching::SetUp() {
  Guest::SetUp();
  emParams.vxlsysfd = 3;
  vxl_security = 2;
  emTraceMask = 0;
  clear_windows_state();
}

void Patching::TearDown() {
  emTraceMask = 0;
  vxl_security = 0;
  Guest::TearDown();
}

std::vector<uint8_t> Patching::bytes(uint32_t linear, uint32_t count) {
  std::vector<uint8_t> v;
  for (uint32_t i = 0; i < count; ++i) v.push_back(*guestLinear(linear + i));
  return v;
}

std::vector<sysCallT> Patching::requests(uint32_t command) {
  std::vector<sysCallT> v;
  for (const sysCallT& r : script::host().requests)
    if (r.command == command) v.push_back(r);
  return v;
}

PatchRecord rec(uint32_t offset, uint8_t old_byte, uint8_t new_byte, uint8_t range, uint8_t flags) {
  return PatchRecord{offset, old_byte, new_byte, range, flags};
}

// The capture number is split over two fields: 0x101 gives range 0x01 and flag bit 0x01 beside
// PATCH_NO_COMPARE.
PatchRecord capture_rec(uint32_t offset, uint8_t new_byte, uint32_t capture) {
  return PatchRecord{offset, 0, new_byte, uint8_t(capture), uint8_t(PATCH_NO_COMPARE | ((capture >> 8) & 0x1f))};
}

// A directive's type travels in the old-byte field and its argument in the new-byte field.
PatchRecord directive(uint8_t type, uint8_t argument, uint32_t offset) {
  return PatchRecord{offset, type, argument, 0, PATCH_DIRECTIVE};
}

}  // namespace fixture
