// A protected-mode guest with its GDT and LDT in guest memory and a scripted
// module that records the descriptor requests (with their records) and
// answers each command from a table.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <sysdev.h>

#include "guest_fixture.h"

namespace fixture {

constexpr uint32_t kGdtBase = 0x10000, kLdtBase = 0x12000;
constexpr uint16_t kGdtLimit = 0x7ff, kLdtLimit = 0xfff;

// An 8-byte descriptor from its fields (limit the raw 20 bits, flags the high nibble of byte 6).
uint64_t descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags = 0);
uint64_t gate(uint16_t selector, uint32_t offset, uint8_t access, uint8_t count = 0);

struct Request {
  uint32_t command;
  dscr_req dscr;  // for SET_GDT_DSCR and SET_LDT_DSCR
  uint32_t a1, a2, a3;
  uint32_t range[2];  // for LOAD_PTES with a range: address, bytes
};

class Descriptors : public Guest {
 public:
  void SetUp() override;
  // The guest's table entries.
  void gdt(uint16_t selector, uint64_t d);
  void ldt(uint16_t selector, uint64_t d);
  uint64_t guest_entry(uint32_t linear);
  // The requests so far, and of one command.
  std::vector<Request> requests_of(uint32_t command) const;
  std::vector<Request> requests;
  std::map<uint32_t, int32_t> answers;  // by command; 0 when absent
  // The access level and the tables started as wnInit leaves them, the requests forgotten.
  void start(uint32_t level);
};

}  // namespace fixture
