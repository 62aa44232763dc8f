// The diagnostic dumps carry the session's, the controllers' and the
// timer's values; the assertion and string routines.
#include <cstdio>

#include "test/device_fixture.h"
#include "devices/dumps.h"
#include "devices/pic.h"
#include "devices/pit.h"

namespace {

// Fills a session, its interrupt controllers and a timer record with distinct values, then checks
// that the dump routines log each expected line exactly once. Expected lines are built with the
// same printf formats and compared with the fake kernel's log, which is cleared before each dump.
// The remaining checks cover the assertion routines, which log and return, and the string copy.
class DumpsTest : public DeviceTest {};

// Three values are passed even to formats that use two; printf ignores the surplus.
std::string line(const char* format, unsigned a, unsigned b, unsigned c) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

TEST_F(DumpsTest, TheLinesCarryTheValues) {
  auto& pair = *reinterpret_cast<v8259_pair*>(_V_master_pic(p));
  pair.master.isr = 0x01;
  pair.master.irr = 0x12;
  pair.master.imr = 0xb8;
  pair.master.aux_imr = 0x04;
  pair.master.gen_irr = 0x02;
  pair.slave.isr = 0x40;
  pair.slave.irr = 0x20;
  pair.slave.imr = 0x9f;
  // A timer record as the clock node's attach leaves it.
  v8253 timer{};
  timer.ch[0].count = 0x1234;
  timer.outstanding = 3;
  vpistruct timer_vpi{};
  timer_vpi.v_vdev = &timer;
  // The session now points at locals of this test, so the pointer must be cleared before they go
  // out of scope.
  p->v8253_vptr = &timer_vpi;
  p->v_flags = 0xabc;
  p->vm86_flags = 0x5;
  p->sti_ip = 0x77;
  p->num_addr = 9;
  p->timeout_id = 42;
  fake::clear_log();
  _V_dump_all(p);
  const std::string expected[] = {
      line("vm86: v_flags %x, vm86_flags %x, sti_ip %x\n", 0xabc, 0x5, 0x77),
      line("    v_state %d, irbits %x, num_addr %d \n", unsigned(p->v_state), p->v_irbits, 9),
      line("    timeout_id %d, v_last_lbolt %x, v_clk_inter %x\n", 42, p->v_last_lbolt, p->v_clk_inter),
      line("v8259 master: isr %x, irr %x, imr %x\n", 0x01, 0x12, 0xb8),
      line("    aux_imr %x, gen_irr %x\n", 0x04, 0x02, 0),
      line("v8259 slave: isr %x, irr %x, imr %x\n", 0x40, 0x20, 0x9f),
      line("v8253: clk_cticks %x clk_numints %x\n", 0x1234, 3, 0),
  };
  for (const std::string& l : expected) EXPECT_EQ(fake::log_count(l), 1) << l << fake::log();
  p->v8253_vptr = nullptr;
  fake::clear_log();
  _V_dump_v8253(p);
  EXPECT_EQ(fake::log_count("v8253"), 0) << "no timer attached";
}

TEST_F(DumpsTest, AssertionAndStringCopy) {
  fake::clear_log();
  EXPECT_EQ(_V_assert("x == 1", "uart.cpp", 12), 0);
  EXPECT_EQ(fake::log_count("Vexal: Assertion failed: \"x == 1\", file: uart.cpp, line: 12\n"), 1);
  _V_assembly_assert();
  // The filler makes a missing terminator visible: without one the text would read COM1zzz.
  char buffer[8] = "zzzzzzz";
  char* end = _V_string_copy(buffer, "COM1");
  // The result points at the terminator, so a caller can append from there.
  EXPECT_EQ(end, buffer + 4);
  EXPECT_STREQ(buffer, "COM1");
  EXPECT_EQ(_V_string_copy(buffer, ""), buffer);
}

}  // namespace
