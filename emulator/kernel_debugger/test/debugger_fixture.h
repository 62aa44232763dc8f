// A protected-mode guest at level 0 for the kernel-debugger interface: GDT
// selector 0x10 a data segment at kDataBase (ES and DS), the guest's own INT
// 41h handler in its IDT, the interface's state reset, and a synthetic patch
// table set (empty until the test fills and installs it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "descriptors/test/descriptor_fixture.h"
#include "patching/vxd_segment_info.h"
#include "synthetic_tables.h"

namespace fixture {

constexpr uint32_t kIdtBase = 0x14000, kDebuggerHandler = 0x3000;
constexpr uint16_t kFlatCode = 0x08, kData = 0x10, kFlatData = 0x28;

class Debugger : public Descriptors {
 public:
  void SetUp() override;
  // Text at the data segment's offset, NUL-terminated.
  void text(uint32_t offset, const std::string& s);
  // INT 41h with AX = function.
  void int41(uint32_t function);
  // The segment information record at ES:0 with the names at data offsets
  // 0x100 (device) and 0x180 (module), their far pointers through kData.
  VxdSegmentInfo report(const std::string& device, const std::string& module, uint16_t logical_segment,
                     uint16_t selector = kFlatData, uint32_t relocation = 0xC0001000, uint32_t length = 0x2345);
  // The log since the set-up.
  std::string log() { return log_text().substr(log_start_); }
  // Paging on: the low 4 MB and the high window mapped one to one, but for the page at hole.
  void paging_with_hole(uint32_t hole);
  // The guest bytes at linear address.
  std::vector<uint8_t> bytes(uint32_t linear, uint32_t count);
  SyntheticTables tables;
  // Whether the guest's own INT 41h handler was entered.
  bool handler_entered() { return frame().kernel.eip == kDebuggerHandler; }

 private:
  size_t log_start_ = 0;
};

}  // namespace fixture
