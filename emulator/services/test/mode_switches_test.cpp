// The mode switches and the enhanced-mode services on a synthetic guest:
// the restart point, the fast switch into protected mode (loaded once, the
// kernel's fast switch by the stack's window), the fast switch to real mode,
// the enhanced-mode start and flag, the release of extended memory.
#include <gtest/gtest.h>

#include <string>

#include "descriptors/segment_registers.h"
#include "host/kernel_functions.h"
#include "runtime/build_kind.h"
#include "service_fixture.h"

namespace {

using fixture::descriptor;

constexpr uint32_t kCF = 0x1, kIF = 0x200, kIOPL3 = 0x3000;
constexpr uint32_t kTss = 0x30000, kRealCode = 0x34000, kLdt2 = 0x36000;

class ModeSwitchTest : public fixture::Services {
 protected:
  void SetUp() override {
    Services::SetUp();
    // The table registers Windows leaves for the fast switch in its data segment.
    const uint8_t gdtr[6] = {0xff, 0x07, 0x00, 0x00, 0x01, 0x00}, idtr[6] = {0xff, 0x03, 0x00, 0x80, 0x01, 0xee};
    // Both images hold a 16-bit limit, then the base, low byte first. The IDTR base bytes 00 80 01
    // ee would be 0xee018000 in full; the filled top byte shows whether the load drops it and
    // arrives at 0x18000.
    std::memcpy(guestLinear(fixture::kDataBase + 0x110), gdtr, 6);
    std::memcpy(guestLinear(fixture::kDataBase + 0x11c), idtr, 6);
    // The descriptors the fast switch loads: LDT at 0x38, TSS at 0x88, and data at 0x48 and code
    // at 0x58, both with DPL 3, which is why CS ends up as 0x5b.
    gdt(0x38, descriptor(fixture::kLdtBase, 0xfff, 0x82));
    gdt(0x88, descriptor(kTss, 0x67, 0x89));
    gdt(0x48, descriptor(0x50000, 0xffff, 0xf3));
    gdt(0x58, descriptor(0x20000, 0xffff, 0xfb));
  }
};

TEST_F(ModeSwitchTest, RestartPointAndTheResetToRealMode) {
  real_mode();
  // The high half is filled to show that the restart offset comes from DX alone: execution resumes
  // at 0x1234.
  frame().edx = 0xffff1234;
  call(2);
  // Each value differs from its reset state, so a register the reset skips would fail its check.
  // 0x3202 is IOPL 3 and IF on top of the fixed bit 1, which alone may remain.
  vflags = 0x3202, emCPL = 3, emDR[7] = 0x400, emCR0 = EM_CR0_PE | EM_CR0_ET | EM_CR0_PG;
  frame().kernel.esp = 0x8000;
  call(4);
  EXPECT_EQ(vflags, 2u);
  EXPECT_EQ(emIDTR.base, 0u);
  EXPECT_EQ(emIDTR.limit, 0x3ff);
  EXPECT_EQ(emCR0, 0x10u);
  EXPECT_EQ(emCPL, 0u);
  EXPECT_EQ(emDR[7], 0u);
  EXPECT_EQ(emSegs[EM_CS].base, fixture::kDataBase);
  EXPECT_EQ(emSegs[EM_CS].selector, fixture::kDataBase >> 4);
  EXPECT_EQ(frame().kernel.eip, 0x1234u);
  EXPECT_EQ(frame().kernel.esp, 0u);
}

TEST_F(ModeSwitchTest, FastSwitchIntoProtectedModeLoadsTheTablesOnce) {
  real_mode();
  // This stack pointer lies outside both windows that toggle the kernel's fast switch, so the case
  // covers only the table and segment loads.
  frame().kernel.esp = 0x1000;
  call(9);
  EXPECT_EQ(emGDTR.base, 0x10000u);
  EXPECT_EQ(emGDTR.limit, 0x7ff);
  EXPECT_EQ(emIDTR.base, 0x18000u) << "24-bit base";
  EXPECT_EQ(emIDTR.limit, 0x3ff);
  EXPECT_TRUE(emCR0 & EM_CR0_PE);
  EXPECT_EQ(emLDTR.base, fixture::kLdtBase);
  EXPECT_EQ(emTR.base, kTss);
  EXPECT_EQ(emTRSelector, 0x88);
  for (int r : {EM_ES, EM_SS, EM_DS}) EXPECT_EQ(emSegs[r].base, 0x50000u) << r;
  EXPECT_EQ(emSegs[EM_CS].selector, 0x5b);
  EXPECT_EQ(emSegs[EM_CS].base, 0x20000u);
  // Selector 3 is the null selector with RPL 3: FS and GS get no usable segment.
  EXPECT_EQ(emSegs[EM_FS].selector, 3);
  EXPECT_EQ(emSegs[EM_GS].selector, 3);
  EXPECT_EQ(emCPL, 3u);
  EXPECT_EQ(vflags & kIOPL3, kIOPL3);
  for (bool r : emRemapped) EXPECT_TRUE(r);
  // A second switch keeps what the first loaded.
  gdt(0x38, descriptor(kLdt2, 0xfff, 0x82));
  // The GDT now describes another LDT and data segment, yet the old bases must survive this
  // switch. Only service 3, which zeroes fast_pm_initialised, makes the switch read these entries
  // again.
  gdt(0x48, descriptor(0x58000, 0xffff, 0xf3));
  real_mode();
  call(9);
  EXPECT_EQ(emLDTR.base, fixture::kLdtBase);
  EXPECT_EQ(emSegs[EM_DS].base, 0x50000u);
  // After the release of extended memory the next switch loads them again.
  call(3);
  real_mode();
  call(9);
  EXPECT_EQ(emLDTR.base, kLdt2);
  EXPECT_EQ(emSegs[EM_DS].base, 0x58000u);
}

TEST_F(ModeSwitchTest, TheKernelsFastSwitchFollowsTheStacksWindows) {
  struct Row {
    bool on;
    uint32_t esp;
    bool on_after;
    std::vector<uint32_t> functions;
    uint32_t hold_ints;
  };
  // The kernel's fast switch goes on for SP from 0x2801 to 0x34ff and off for SP from 0x4101 to
  // 0x42ff. Anywhere else it keeps its state, and a window that asks for the present state makes
  // no kernel call. Turning it on also sets set_hold_ints to 1.
  const Row rows[] = {
      {false, 0x2800, false, {}, 0},  {false, 0x2801, true, {PMKF_FASTPM_ON}, 1},
      {false, 0x34ff, true, {PMKF_FASTPM_ON}, 1}, {false, 0x3500, false, {}, 0},
      {false, 0x4200, false, {}, 0},  {false, 0xffff3000, true, {PMKF_FASTPM_ON}, 1},  // SP, not ESP
      {true, 0x4100, true, {}, 0},    {true, 0x4101, false, {PMKF_FASTPM_OFF}, 0},
      {true, 0x42ff, false, {PMKF_FASTPM_OFF}, 0}, {true, 0x4300, true, {}, 0},
      {true, 0x3000, true, {}, 0},
  };
  for (const Row& r : rows) {
    real_mode();
    wnState.fast_pm_switch = r.on;
    emFaultCounters.set_hold_ints = 0;
    script::host().kernel_functions.clear();
    frame().kernel.esp = r.esp;
    call(9);
    EXPECT_EQ(wnState.fast_pm_switch != 0, r.on_after) << std::hex << r.esp;
    EXPECT_EQ(script::host().kernel_functions, r.functions) << std::hex << r.esp;
    EXPECT_EQ(emFaultCounters.set_hold_ints, r.hold_ints) << std::hex << r.esp;
  }
}

TEST_F(ModeSwitchTest, AnUnreadableTableImageChangesNothing) {
  real_mode();
  // The GDTR image would be at 0xb0ffff00 + 0x110 = 0xb1000010, past the end of guest memory. The
  // marker base 0x1234 must survive and PE stay clear, so the refusal comes before any register is
  // loaded.
  emSegs[EM_DS].base = 0xb0ffff00;
  emGDTR = table_image{0x17, 0x1234};
  call(9);
  EXPECT_EQ(emGDTR.base, 0x1234u);
  EXPECT_FALSE(emCR0 & EM_CR0_PE);
  EXPECT_NE(new_log().find("wnFastPM1: guest range b1000010 length 6 refused"), std::string::npos) << new_log();
}

class FastRealModeTest : public ModeSwitchTest {
 protected:
  void SetUp() override {
    ModeSwitchTest::SetUp();
    gdt(0x18, descriptor(fixture::kStackBase, 0xffff, 0x93));
    gdt(0x78, descriptor(kRealCode, 0xffff, 0x9b));
    gdt(0x23, descriptor(0x20000, 0xffff, 0xfb));
    gdt(0x33, descriptor(0x70000, 0xffff, 0xf3));
    // A 386 TSS keeps ESP0 at offset 4 and SS0 at offset 8. They name the ring 0 stack on which
    // the service saves the caller's state.
    const uint32_t esp0 = 0x2000, ss0 = 0x18;
    std::memcpy(guestLinear(kTss + 4), &esp0, 4);
    std::memcpy(guestLinear(kTss + 8), &ss0, 4);
    emTR = tr_image{11, {}, kTss, 0x67};
    emSegs[EM_CS] = fixture::segment(0x23, 0xfb, 0x20000, 0xffff, false);
    emSegs[EM_SS] = fixture::segment(0x33, 0xf3, 0x70000, 0xffff, false);
    emCPL = 3;
    frame().kernel.esp = 0x800;
    frame().eax = 0x12345678;
    frame().edx = 0xaaaa5555;
    // The first word of the real-mode code segment is what the service returns in DX, so it gets a
    // value found nowhere else in the setup.
    const uint16_t word = 0xbeef;
    std::memcpy(guestLinear(kRealCode), &word, 2);
  }
};

TEST_F(FastRealModeTest, SwitchesToTheInnerStackAndLeavesProtectedMode) {
  call(25);
  EXPECT_EQ(emCPL, 0u);
  EXPECT_EQ(emSegs[EM_SS].base, fixture::kStackBase);
  // Five 16-bit pushes and one of 32 bits: 0x2000 - 10 - 4 = 0x1ff2.
  EXPECT_EQ(frame().kernel.esp, 0x2000u - 5 * 2 - 4);
  // From the top: old SS, old SP, CS, IP, DX (16 bits each), EAX.
  const uint32_t top = fixture::kStackBase + 0x2000;
  EXPECT_EQ(word(top - 2), 0x33);
  EXPECT_EQ(word(top - 4), 0x800);
  EXPECT_EQ(word(top - 6), 0x23);
  EXPECT_EQ(word(top - 8), fixture::kCallEnd);
  EXPECT_EQ(word(top - 10), 0x5555);
  uint32_t eax;
  std::memcpy(&eax, guestLinear(top - 14), 4);
  EXPECT_EQ(eax, 0x12345678u);
  EXPECT_EQ(emSegs[EM_CS].selector, 0x78);
  EXPECT_EQ(emSegs[EM_CS].base, kRealCode);
  // DX was pushed as 0x5555 before being replaced with the word at kRealCode; the upper half of
  // EDX is kept.
  EXPECT_EQ(frame().edx, 0xaaaabeefu);
  EXPECT_FALSE(emCR0 & EM_CR0_PE);
  EXPECT_EQ(frame().eax, emCR0);
  EXPECT_EQ(emIDTR.base, 0u);
  EXPECT_EQ(emIDTR.limit, 0x3ff);
  // EIP is moved back to 0x103 - 4 = 0xff, while the IP saved on the stack stays 0x103, just
  // behind the call.
  EXPECT_EQ(frame().kernel.eip, fixture::kCallEnd - 4);
}

TEST_F(FastRealModeTest, ATssWithoutTheInnerStackChangesNothing) {
  // A limit of 5 ends inside ESP0, before SS0, so the inner stack cannot be read. CPL, stack, CS
  // and PE must all keep their values, which means the TSS has to be read before the first change.
  emTR.limit = 5;
  call(25);
  EXPECT_EQ(emCPL, 3u);
  EXPECT_EQ(emSegs[EM_SS].selector, 0x33);
  EXPECT_EQ(frame().kernel.esp, 0x800u);
  EXPECT_EQ(emSegs[EM_CS].selector, 0x23);
  EXPECT_TRUE(emCR0 & EM_CR0_PE);
  EXPECT_EQ(frame().kernel.eip, fixture::kCallEnd);
  EXPECT_NE(new_log().find("CATCH_FAULT:Exception caught wnDoFast386RM.\n"), std::string::npos) << new_log();
}

TEST_F(ModeSwitchTest, EnhancedModeStartDependsOnTheHostAndTheLdtAccess) {
  struct Row {
    uint32_t edx;
    uint8_t cpu;
    uint32_t level;
    uint32_t cf, si;
    const char* line;
  };
  // An odd EDX leaves carry and SI alone. For an even one, host CPU 3 is refused with carry and SI
  // = 1, and level 1 with carry and SI = 2; otherwise carry is cleared. A version mismatch is only
  // logged and does not stop the start. The version comes from DI: 0x10123 prints as 123.
  const Row rows[] = {
      {1, 5, 2, 0, 0x77, nullptr},
      {0, 3, 2, kCF, 1, nullptr},
      {0, 5, 2, 0, 0x77, "PatchVxdRMInit: Windows version (123) mismatch\n"},
      {0, 5, 1, kCF, 2, "wnWinInitBroadcast: ERROR: Can't run Enhanced Mode with vxl_ldt_aflag = 1\n"},
  };
  for (const Row& r : rows) {
    vxl_hosting_cpu = r.cpu;
    vxl_security = r.level;
    // Carry starts as the opposite of the row's cf, so a service that never writes it fails on the
    // even rows, and one that writes it on the odd row fails too.
    vflags = 2 | (r.cf ? 0 : kCF);
    frame().edx = r.edx, frame().esi = 0x77, frame().edi = 0x10123;
    const size_t before = new_log().size();
    call(26);
    const std::string log = new_log().substr(before);
    EXPECT_EQ(frame().esi, r.si) << r.edx << " " << int(r.cpu) << " " << r.level;
    EXPECT_EQ(vflags, r.edx & 1 ? 2u | kCF : 2u | r.cf);
    if (r.line) {
      EXPECT_NE(log.find(r.line), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST_F(ModeSwitchTest, EnhancedModeFlagOfTheKernel) {
  EXPECT_EQ(call(51), 0);
  EXPECT_EQ(call(52), 0);
  ASSERT_EQ(requests_of(SET_WIN_ENH_MODE).size(), 2u);
  EXPECT_EQ(requests_of(SET_WIN_ENH_MODE)[0].a1, 1u);
  EXPECT_EQ(requests_of(SET_WIN_ENH_MODE)[1].a1, 0u);
  // A failure in the module is handed back to the caller as -1 as well as logged.
  answers[SET_WIN_ENH_MODE] = -1;
  EXPECT_EQ(call(51), -1);
  EXPECT_NE(new_log().find("ERROR setting Windows enhanced mode.\n"), std::string::npos);
}

TEST_F(ModeSwitchTest, ReleasingExtendedMemoryResetsTheWindowsState) {
  start(2);
  wnState.fast_pm_initialised = 1;
  wnState.emu_rsvd = 1;
  emCR0 |= EM_CR0_PG;
  // With paging on the release is ignored, so the flag set above must still be 1.
  call(3);
  EXPECT_EQ(wnState.fast_pm_initialised, 1u) << "paging still on";
  EXPECT_EQ(new_log().find("wnFreeXMS: Ignoring Free: Paging still on\n") != std::string::npos, kTraceBuild);
  emCR0 &= ~EM_CR0_PG;
  // The freed range ends below the LDT: it stays.
  frame().ebx = 0x40, frame().eax = fixture::kLdtBase / 1024;
  call(3);
  EXPECT_EQ(emLDTR.base, fixture::kLdtBase);
  EXPECT_TRUE(requests_of(SET_UNIX_LDT_DSCR).empty());
  EXPECT_EQ(wnState.fast_pm_initialised, 0u);
  EXPECT_EQ(wnState.emu_rsvd, 0u);
  // One that covers its last byte takes it away from the kernel too.
  frame().eax = (fixture::kLdtBase + 0x1000) / 1024;
  // EBX and EAX give the start and the exclusive end in KB: 0x40 * 1024 = 0x10000, and the last
  // byte is EAX * 1024 - 1 = 0x12fff, the LDT's own last byte. The earlier call stopped one byte
  // short of the LDT's base.
  call(3);
  EXPECT_EQ(emLDTR.base, 0u);
  EXPECT_EQ(emLDTR.highest, 0u);
  ASSERT_EQ(requests_of(SET_UNIX_LDT_DSCR).size(), 1u);
  EXPECT_EQ(requests_of(SET_UNIX_LDT_DSCR)[0].a1, 0xffffffffu);
  EXPECT_EQ(requests_of(SET_UNIX_LDT_DSCR)[0].a2, 0u);
  if (kTraceBuild) {
    EXPECT_NE(new_log().find("wnFreeXMS: bot = 0x10000, top = 0x12fff\n"), std::string::npos);
  }
}

}  // namespace
