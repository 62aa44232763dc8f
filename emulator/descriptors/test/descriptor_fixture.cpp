/*
 * Builds descriptors as 64-bit words, places them in the guest's tables and records what the code
 * under test asks of the scripted module. SetUp lays out the tables and installs the recording
 * callback, then start runs InitGDTLDT at a chosen access level and forgets the requests this
 * made. Tests therefore see just the requests they cause themselves, and steer the replies through
 * answers.
 */
#include "descriptor_fixture.h"

#include <cstring>

#include "descriptors/descriptor_tables.h"
#include "descriptors/segment_registers.h"
#include "host/host_layer.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace fixture {

uint64_t descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  return (uint64_t(limit) & 0xffff) | uint64_t(base & 0xffffff) << 16 | uint64_t(access) << 40 |
         uint64_t((limit >> 16) & 0xf) << 48 | uint64_t(flags & 0xf0) << 48 | uint64_t(base >> 24) << 56;
}

uint64_t gate(uint16_t selector, uint32_t offset, uint8_t access, uint8_t count) {
  return (uint64_t(offset) & 0xffff) | uint64_t(selector) << 16 | uint64_t(count) << 32 | uint64_t(access) << 40 |
         uint64_t(offset >> 16) << 48;
}

void Descriptors::SetUp() {
  Guest::SetUp();
  emParams.vxlsysfd = 7;
  emParams.platform = 0;
  protected_mode(true);
  emGDTR = table_image{kGdtLimit, kGdtBase};
  emLDTR = segment(0x28, 0x82, kLdtBase, kLdtLimit, false);
  // Clears 0x10000-0x12fff, which takes in both the GDT and the LDT at 0x12000, so an entry a test
  // does not fill has type 0 and does not unpack.
  std::memset(guestLinear(kGdtBase), 0, 0x3000);
  script::host().answer = [this](sysCallT& c) -> int32_t {
    Request r{c.command, {}, c.a1, c.a2, c.a3, {}};
    // The request carries a pointer to the caller's record, so the record is copied while the call
    // is still running; the pointer may be stale when a test looks at it.
    if (c.command == SET_GDT_DSCR || c.command == SET_LDT_DSCR)
      std::memcpy(&r.dscr, reinterpret_cast<const void*>(uintptr_t(c.a1)), sizeof r.dscr);
    if (c.command == LOAD_PTES && c.a1) std::memcpy(r.range, reinterpret_cast<const void*>(uintptr_t(c.a1)), sizeof r.range);
    requests.push_back(r);
    auto it = answers.find(c.command);
    return it == answers.end() ? 0 : it->second;
  };
  start(1);
}

void Descriptors::start(uint32_t level) {
  // The level must be set before InitGDTLDT, whose requests depend on it.
  vxl_security = level;
  InitGDTLDT(0);
  requests.clear();
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) emShadowSel[r] = 0, emRemapped[r] = false;
}

// Dropping the low three bits, TI and RPL, leaves the entry's byte offset: 0x107 becomes 0x100.
void Descriptors::gdt(uint16_t selector, uint64_t d) { std::memcpy(guestLinear(kGdtBase + (selector & ~7u)), &d, 8); }
void Descriptors::ldt(uint16_t selector, uint64_t d) { std::memcpy(guestLinear(kLdtBase + (selector & ~7u)), &d, 8); }

uint64_t Descriptors::guest_entry(uint32_t linear) {
  uint64_t d;
  std::memcpy(&d, guestLinear(linear), 8);
  return d;
}

std::vector<Request> Descriptors::requests_of(uint32_t command) const {
  std::vector<Request> out;
  for (const Request& r : requests)
    if (r.command == command) out.push_back(r);
  return out;
}

}  // namespace fixture
