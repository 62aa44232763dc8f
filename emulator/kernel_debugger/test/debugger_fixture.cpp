/*
 * Builds the guest that the kernel-debugger tests run in and gives them helpers to fill its memory
 * and raise INT 41h. SetUp lays out descriptors and IDT, clears the interface's state, installs
 * the empty patch tables and finally marks the log position. The helpers write guest memory
 * directly, so a test prepares names and records first and then calls int41.
 */
#include "debugger_fixture.h"

#include <cstring>

#include "descriptors/segment_registers.h"
#include "dispatch/div_zero_ranges.h"
#include "host/host_layer.h"
#include "kernel_debugger/debug_output.h"
#include "kernel_debugger/kernel_debugger.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace fixture {

void Debugger::SetUp() {
  Descriptors::SetUp();
  gdt(kFlatCode, descriptor(0, 0xfffff, 0x9b, 0xc0));
  gdt(kData, descriptor(kDataBase, 0xffff, 0x93, 0x40));
  gdt(0x18, descriptor(kStackBase, 0xffff, 0x93, 0x40));
  emIDTR = table_image{0x7ff, kIdtBase};
  // 256 gates of 8 bytes make 0x800, one more than the limit above; all start as zero, not
  // present.
  std::memset(guestLinear(kIdtBase), 0, 0x800);
  const uint64_t g = gate(kFlatCode, kDebuggerHandler, 0xee);
  // Vector 0x41 has its gate at offset 0x208. handler_entered() compares EIP with this gate's
  // target.
  std::memcpy(guestLinear(kIdtBase + 0x41 * 8), &g, 8);
  emCPL = 0;
  frame().kernel.esp = 0x4000;
  frame().kernel.eip = 0x102;
  wdbDebuggerPresent = 0;
  wdbClearLineBuffer();
  IOSDivZeroRange = NDISStallDivZeroRange = NDISCompDelayDivZeroRange1 = NDISCompDelayDivZeroRange2 = {};
  tables.install();
  // Taken last, so that lines logged during set-up stay out of log().
  log_start_ = log_text().size();
}

std::vector<uint8_t> Debugger::bytes(uint32_t linear, uint32_t count) {
  return std::vector<uint8_t>(guestLinear(linear), guestLinear(linear) + count);
}

void Debugger::paging_with_hole(uint32_t hole) {
  constexpr uint32_t kDirectory = 0x70000, kLowTable = 0x71000, kHighTable = 0x72000, kPresentWritable = 0x3;
  auto entry = [](uint32_t at, uint32_t value) { std::memcpy(guestLinear(at), &value, 4); };
  std::memset(guestLinear(kDirectory), 0, 4096);
  entry(kDirectory, kLowTable | kPresentWritable);
  entry(kDirectory + (script::kHighWindow >> 22) * 4, kHighTable | kPresentWritable);
  for (uint32_t page = 0; page < 1024; ++page) {
    // The hole is compared with whole page addresses, so it must have its low 12 bits clear to
    // match a page.
    const uint32_t low = page << 12, high = (script::kHighWindow & 0xffc00000) | low;
    entry(kLowTable + page * 4, low == hole ? 0 : low | kPresentWritable);
    entry(kHighTable + page * 4, high == hole ? 0 : high | kPresentWritable);
  }
  emCR3 = kDirectory;
  emCR0 |= EM_CR0_PG;
}

void Debugger::text(uint32_t offset, const std::string& s) {
  std::memcpy(guestLinear(kDataBase + offset), s.c_str(), s.size() + 1);
}

void Debugger::int41(uint32_t function) {
  frame().eax = function;
  ASSERT_EQ(raised_by([] { wnKernelDebugger(); }), kNoException);
}

VxdSegmentInfo Debugger::report(const std::string& device, const std::string& module, uint16_t logical_segment,
                             uint16_t selector, uint32_t relocation, uint32_t length) {
  // The device name has 0x80 bytes, NUL included, before the module name at 0x180 would overwrite
  // it.
  VxdSegmentInfo info{logical_segment, selector, relocation, length, 0x100, kData, 0x180, kData, 0x30};
  std::memcpy(guestLinear(emSegs[EM_ES].base), &info, sizeof info);
  text(0x100, device);
  text(0x180, module);
  return info;
}

}  // namespace fixture
