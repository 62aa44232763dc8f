// A protected-mode guest (the descriptor fixture's tables and scripted
// module) for the services: each case calls a service through the
// dispatcher as the guest's F0 5F nn at CS:0x100 would, on a fresh service
// state.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/decoded_instruction.h"
#include "descriptors/segment_registers.h"
#include "descriptors/test/descriptor_fixture.h"
#include "dispatch/debug_step.h"
#include "dispatch/fault_counters.h"
#include "exceptions/delivery.h"
#include "host/host_layer.h"
#include "script_host.h"
#include "services/service_state.h"
#include "services/service_table.h"
#include "startup/em_state.h"

namespace fixture {

constexpr uint32_t kCallEnd = 0x103;  // behind the three bytes at CS:0x100

class Services : public Descriptors {
 public:
  void SetUp() override {
    Descriptors::SetUp();
    std::memset(&wnState, 0, sizeof wnState);
    WinHighVMBase = 0;
    emDebugStep = 0;
    std::memset(&emFaultCounters, 0, sizeof emFaultCounters);
    std::memset(emVectorCounts, 0, sizeof emVectorCounts);
#if EM_TRACE
    for (VexalService& s : wn_service_table) s.count = 0;
#endif
    frame().kernel.eip = 0x100;
    mark = log_text().size();
  }
  // What was logged since the case started.
  std::string new_log() { return log_text().substr(mark); }
  // Service n as the guest calls it: the handler's answer.
  int call(uint32_t n) {
    last = DecodedInstruction{};
    last.cs = emSegs[EM_CS];
    last.start = 0x100;
    last.eip = kCallEnd;
    last.operands[0].kind = EM_OPERAND_IMMEDIATE;
    last.operands[0].size = EM_SIZE_BYTE;
    last.operands[0].value = n;
    return emVexalFunc(&last);
  }
  std::vector<uint8_t> bytes(uint32_t linear, uint32_t n) {
    return std::vector<uint8_t>(guestLinear(linear), guestLinear(linear) + n);
  }
  uint16_t word(uint32_t linear) {
    uint16_t w;
    std::memcpy(&w, guestLinear(linear), 2);
    return w;
  }
  // Paging on over the first megabyte, one to one, but without the page at
  // unmapped; its tables at 1 MB.
  void paging(uint32_t unmapped) {
    constexpr uint32_t kDirectory = 0x100000, kTable = 0x101000;
    emCR3 = kDirectory;
    const uint32_t pde = kTable | 7;
    std::memcpy(guestLinear(kDirectory), &pde, 4);
    for (uint32_t page = 0; page < 0x100; ++page) {
      const uint32_t pte = page * 0x1000 == unmapped ? 0 : page * 0x1000 | 7;
      std::memcpy(guestLinear(kTable + page * 4), &pte, 4);
    }
    emCR0 |= EM_CR0_PG;
  }
  DecodedInstruction last{};
  size_t mark = 0;
};

}  // namespace fixture
