// The virtual-8086 monitor: instruction bytes and registers in; registers,
// guest memory and the monitor's decision out.
#include <cstring>
#include <vector>

#include "test/device_fixture.h"
#include "devices/pic.h"
#include "devices/vga.h"
#include "v86/v86guest.h"
#include "v86/v86mon.h"

namespace {

// Guest memory in static data: the vector table at 0, code at 1000:0, stack at 2000:0.
u8 g_mem[0x30000];
constexpr u32 kCode = 0x1000, kStack = 0x2000;
// load() sets this bit in every frame and check() expects it afterwards, so the tables leave it
// out and a handler that lost it would fail each row.
constexpr u32 kVM = 0x20000;

// Masks the offset as v86_addr() does, so code loaded at ffff continues at offset 0 of the same
// segment, where the monitor will fetch it.
u8* lin(u32 seg, u32 off) { return g_mem + seg * 16 + (off & 0xffff); }
u16 word_at(u32 seg, u32 off) {
  u16 w;
  std::memcpy(&w, lin(seg, off), 2);
  return w;
}

// The frame with the trap number before it, as the trap stub leaves it.
struct Frame {
  // Has to stay directly in front of r: same_fault() gets the number through trap_word(), which
  // reads the word below the registers.
  u32 trap;
  nxe_regs r;
};

// ip is 32 bits wide so that a row can start at 10000, beyond the segment. eflags holds the real
// flags without VM, vflags the virtual ones kept in v_flags.
struct In {
  u32 ip, sp, eflags, vflags, irbits;
  std::vector<u16> stack;  // words at SS:SP
};
// An empty stack list means that the stack contents are not compared; sp still is.
struct Out {
  vmon_outcome outcome;
  u32 ip, sp, cs, eflags, vflags;
  std::vector<u16> stack;  // words at SS:SP after the instruction
};
struct Case {
  const char* name;
  std::vector<u8> code;
  In in;
  Out out;
};

class V86MonTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    std::memset(g_mem, 0, sizeof g_mem);
    // The monitor forms linear addresses as 32-bit sums on this base, so the address of g_mem has
    // to fit in 32 bits.
    _V_dos_base = u32(reinterpret_cast<uintptr_t>(g_mem));
    f = Frame{};
    f.trap = 13;
    f.r.session = u32(reinterpret_cast<uintptr_t>(p));
    // The status value is a global that each display status read toggles, so it would otherwise
    // carry over from one test to the next.
    _V_vd_retrace = 0x0f;
  }
  void TearDown() override {
    _V_dos_base = 0;
    DeviceTest::TearDown();
  }
  // Leaves eax, edx and the trap word alone. Tests set those in f before run_table(), or after
  // load() when they call the monitor themselves. The error code is an arbitrary mark that can be
  // recognised when a fault is handed on.
  void load(const Case& c) {
    f.r.cs = kCode;
    f.r.ss = kStack;
    f.r.eip = c.in.ip;
    f.r.esp = c.in.sp;
    f.r.eflags = c.in.eflags | kVM;
    f.r.error = 0x1234;
    p->v_flags = c.in.vflags;
    p->v_irbits = c.in.irbits;
    // Going through lin() for each byte lets an instruction that starts at ffff wrap to offset 0,
    // as in the int 21 row with its vector byte there.
    for (size_t i = 0; i < c.code.size(); ++i) *lin(kCode, c.in.ip + i) = c.code[i];
    for (size_t i = 0; i < c.in.stack.size(); ++i) std::memcpy(lin(kStack, c.in.sp + 2 * i), &c.in.stack[i], 2);
  }
  // Compares the outcome but not the trap and error in the result; tests that care about those
  // look at the result themselves.
  void check(const Case& c, const vmon_result& res) {
    EXPECT_EQ(res.outcome, c.out.outcome);
    EXPECT_EQ(f.r.eip, c.out.ip);
    EXPECT_EQ(f.r.esp, c.out.sp);
    EXPECT_EQ(f.r.cs, c.out.cs);
    EXPECT_EQ(f.r.eflags, c.out.eflags | kVM);
    EXPECT_EQ(p->v_flags, c.out.vflags);
    for (size_t i = 0; i < c.out.stack.size(); ++i)
      EXPECT_EQ(word_at(kStack, c.out.sp + 2 * i), c.out.stack[i]) << "stack word " << i;
  }
  // Rows share f and the session, so registers that load() does not set keep what the previous row
  // left. Guest memory outside the code segment also survives, which lets a test inspect the stack
  // after the table has run.
  void run_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Bytes of an earlier row must not be taken for the second byte or the wrapped opcode of
      // this one. The prefix row at ffff relies on finding 0 at offset 0.
      std::memset(g_mem + kCode * 16, 0, 0x10000);
      load(c);
      check(c, _V_vmon_fast(p, &f.r));
    }
  }
  Frame f;
};

// Plain DOS mode: the vector-table guest.
TEST_F(V86MonTest, FlagInstructionsAndHalt) {
  // F is bit 1 of EFLAGS, which the processor keeps set.
  const u32 IF = VF_IF, F = 0x2;
  // For pushf the guest sees (103 & 0dff) | 3200 = 3303. Popping ffff puts 7200 (NT, IOPL, IF)
  // into v_flags, while the real flags become (202 & f22a) | 0dd5 = 0fd7, so the real IF stays as
  // it was. In the sti rows IP ends at 102 only if irq_deliverable() holds; a held-back line alone
  // still gives VMON_PENDING but leaves the hlt to run.
  run_table({
      {"cli", {0xfa}, {0x100, 0x200, F, IF, 0, {}}, {VMON_RETURN, 0x101, 0x200, kCode, F, 0, {}}},
      {"cli at ffff wraps IP", {0xfa}, {0xffff, 0x200, F, IF, 0, {}}, {VMON_RETURN, 0, 0x200, kCode, F, 0, {}}},
      {"idle sti", {0xfb, 0xf4}, {0x100, 0x200, F, 0, 0, {}}, {VMON_RETURN, 0x101, 0x200, kCode, F, IF, {}}},
      {"sti; hlt with only a held-back line keeps the hlt", {0xfb, 0xf4},
       {0x100, 0x200, F, 0, VI_HWINTS_SAVED, {}}, {VMON_PENDING, 0x101, 0x200, kCode, F, IF, {}}},
      {"sti; hlt with an interrupt pending skips the hlt", {0xfb, 0xf4},
       {0x100, 0x200, F, 0, VI_IRQPND, {}}, {VMON_PENDING, 0x102, 0x200, kCode, F, IF, {}}},
      {"sti; hlt with interrupts held back keeps the hlt", {0xfb, 0xf4},
       {0x100, 0x200, F, 0, VI_IRQPND | VI_FASTPM, {}}, {VMON_PENDING, 0x101, 0x200, kCode, F, IF, {}}},
      {"pushf merges the virtual flags", {0x9c}, {0x100, 0x200, F | 0x101, 0x3200, 0, {}},
       {VMON_FINISH, 0x101, 0x1fe, kCode, F | 0x101, 0x3200, {0x3303}}},
      {"pushf at sp 0 wraps", {0x9c}, {0x100, 0, F, IF, 0, {}}, {VMON_FINISH, 0x101, 0xfffe, kCode, F, IF, {0x202}}},
      {"popf sets IF, IOPL, NT virtually", {0x9d}, {0x100, 0x200, F | 0x200, 0, 0, {0xffff}},
       {VMON_FINISH, 0x101, 0x202, kCode, 0x0fd7, 0x7200, {}}},
      {"popf clears the virtual IF", {0x9d}, {0x100, 0x200, F, IF, 0, {0x0001}},
       {VMON_FINISH, 0x101, 0x202, kCode, F | 1, 0, {}}},
      {"iret restores the virtual IF", {0xcf}, {0x100, 0x200, F, 0, 0, {0x150, 0x1234, 0x0201}},
       {VMON_PENDING, 0x150, 0x206, 0x1234, F | 1, IF, {}}},
      {"hlt sleeps", {0xf4, 0x90}, {0x100, 0x200, F, IF, 0, {}}, {VMON_SLEEP, 0x101, 0x200, kCode, F, IF, {}}},
      {"hlt; hlt goes to the emulator", {0xf4, 0xf4}, {0x100, 0x200, F, IF, 0, {}},
       {VMON_EMULATOR, 0x100, 0x200, kCode, F, IF, {}}},
      {"IP beyond the segment ends the session", {0xfa}, {0x10000, 0x200, F, IF, 0, {}},
       {VMON_SHUTDOWN, 0x10000, 0x200, kCode, F, IF, {}}},
  });
}

TEST_F(V86MonTest, InterruptsReflectThroughTheVectorTable) {
  // int 21 -> 3000:0040, int3 -> 0333:0033
  const u16 v21[2] = {0x40, 0x3000}, v3[2] = {0x33, 0x333};
  // Each entry takes four bytes, offset first, so vector 21 is at linear 84.
  std::memcpy(g_mem + 0x21 * 4, v21, 4);
  std::memcpy(g_mem + 3 * 4, v3, 4);
  const u32 IF = VF_IF, F = 0x2;
  // The frame is six bytes: from sp 200 it starts at 1fa with IP, then CS, then flags. The pushed
  // flags 302 still contain TF and the virtual IF; afterwards TF is clear in the real flags and IF
  // in v_flags, while the real IF (200) stays set. The saved IP is past the instruction, 102 for
  // cd 21 and 101 for cc.
  run_table({
      {"int 21 pushes IP, CS and the flags, clears TF", {0xcd, 0x21}, {0x100, 0x200, F | 0x300, IF, 0, {}},
       {VMON_RETURN, 0x40, 0x1fa, 0x3000, F | 0x200, 0, {0x102, kCode, 0x302}}},
      {"int3 is one byte", {0xcc}, {0x100, 0x200, F, IF, 0, {}},
       {VMON_RETURN, 0x33, 0x1fa, 0x0333, F, 0, {0x101, kCode, 0x202}}},
      {"int 21 at ffff takes its vector byte from offset 0", {0xcd, 0x21}, {0xffff, 0x200, F, IF, 0, {}},
       {VMON_RETURN, 0x40, 0x1fa, 0x3000, F, 0, {0x0001, kCode, 0x202}}},
      {"int 21 at sp 4 wraps the stack", {0xcd, 0x21}, {0x100, 4, F, IF | 0x3000, 0, {}},
       {VMON_RETURN, 0x40, 0xfffe, 0x3000, F, 0x3000, {0x102}}},
  });
  // With sp 4 the three words go to fffe, 0 and 2. The row checks the IP word at fffe; CS and the
  // flags are checked here, which works because that row is the last one and the stack is not
  // cleared. 3202 is F with the virtual IF and IOPL 3.
  EXPECT_EQ(word_at(kStack, 0), kCode);
  EXPECT_EQ(word_at(kStack, 2), 0x3202);
}

// Prefixes reach the decoder: those the processor ignores are passed over.
TEST_F(V86MonTest, Prefixes) {
  const u32 IF = VF_IF, F = 0x2;
  // Thirteen prefixes are more than io_prefixes holds. The decoder then steps IP back over those
  // it counted, so the emulator starts at 100 again, and the unchanged IF shows that the cli did
  // not run.
  std::vector<u8> many(13, 0x2e);
  many.push_back(0xfa);
  // pushfd stores (3 & 0dff) | 3200 = 3203 with a zero upper word, so the guest does not see VM.
  // popfd reads 00064201: the mask 47200 keeps 44200 for v_flags and drops the VM bit 20000, and
  // bit 0 goes to the real flags. Rows that end at the emulator expect IP back at the first
  // prefix, since the emulator decodes the instruction from its start.
  run_table({
      {"cs: cli", {0x2e, 0xfa}, {0x100, 0x200, F, IF, 0, {}}, {VMON_RETURN, 0x102, 0x200, kCode, F, 0, {}}},
      {"es: pushf is 16-bit", {0x26, 0x9c}, {0x100, 0x200, F, IF, 0, {}},
       {VMON_FINISH, 0x102, 0x1fe, kCode, F, IF, {0x202}}},
      {"pushfd", {0x66, 0x9c}, {0x100, 0x200, F | 1, 0x3200, 0, {}},
       {VMON_FINISH, 0x102, 0x1fc, kCode, F | 1, 0x3200, {0x3203, 0}}},
      {"popfd keeps VM out of the popped value", {0x66, 0x9d}, {0x100, 0x200, F, 0, 0, {0x4201, 0x0006}},
       {VMON_FINISH, 0x102, 0x204, kCode, F | 1, 0x44200, {}}},
      {"rep hlt sleeps", {0xf3, 0xf4, 0x90}, {0x100, 0x200, F, IF, 0, {}},
       {VMON_SLEEP, 0x102, 0x200, kCode, F, IF, {}}},
      {"more prefixes than the record holds go to the emulator", many, {0x100, 0x200, F, IF, 0, {}},
       {VMON_EMULATOR, 0x100, 0x200, kCode, F, IF, {}}},
      {"lock goes to the emulator before its prefixes", {0x2e, 0xf0, 0x90}, {0x100, 0x200, F, IF, 0, {}},
       {VMON_EMULATOR, 0x100, 0x200, kCode, F, IF, {}}},
      {"two-byte opcodes go to the emulator", {0x0f, 0x20}, {0x100, 0x200, F, IF, 0, {}},
       {VMON_EMULATOR, 0x100, 0x200, kCode, F, IF, {}}},
      {"o32 iret goes to the emulator", {0x66, 0xcf}, {0x100, 0x200, F, IF, 0, {}},
       {VMON_EMULATOR, 0x100, 0x200, kCode, F, IF, {}}},
      {"prefix at ffff wraps to the opcode at 0", {0x2e}, {0xffff, 0x200, F, IF, 0, {}},
       {VMON_SHUTDOWN, 0, 0x200, kCode, F, IF, {}}},
      {"an unknown opcode ends the session", {0x90}, {0x100, 0x200, F, IF, 0, {}},
       {VMON_SHUTDOWN, 0x100, 0x200, kCode, F, IF, {}}},
  });
  // VMON_SHUTDOWN is also the outcome for an IP beyond the segment; the log line shows that the
  // decoder's default case was reached, and with which opcode.
  EXPECT_EQ(fake::log_count("Vexal: _V_vmonitor: unknown opcode 90"), 1) << fake::log();
  EXPECT_EQ(fake::log_count("unknown opcode 0"), 1) << "the wrapped fetch reads the opcode at IP 0";
}

TEST_F(V86MonTest, HandedOnFaultsKeepTrapAndError) {
  Case c{"lock", {0x3e, 0xf0}, {0x100, 0x200, 0x2, VF_IF, 0, {}}, {VMON_EMULATOR, 0x100, 0x200, kCode, 0x2, VF_IF, {}}};
  load(c);
  // Differs from the 13 that to_em() fills in by default, so the test fails if the decoder makes
  // up a fault instead of passing on the one in the frame. Set after load(), which does not touch
  // it.
  f.trap = 6;
  vmon_result res = _V_vmon_decode(p, &f.r);
  check(c, res);
  EXPECT_EQ(res.trap, 6u);
  EXPECT_EQ(res.error, 0x1234u);
}

TEST_F(V86MonTest, Ports) {
  const u32 F = 0x2, IF = VF_IF;
  // The immediate form takes its port from the second code byte, not from DX.
  f.r.edx = 0x21;
  run_table({
      {"in al, 21 reads the PIC mask", {0xe4, 0x21}, {0x100, 0x200, F, IF, 0, {}},
       {VMON_FINISH, 0x102, 0x200, kCode, F, IF, {}}},
  });
  EXPECT_EQ(f.r.eax & 0xff, 0xb8u);
  f.r.eax = 0xfe;
  run_table({{"out 21, al writes it", {0xe6, 0x21}, {0x100, 0x200, F, IF, 0, {}},
              {VMON_FINISH, 0x102, 0x200, kCode, F, IF, {}}}});
  // Reads the mask back through the fixture's port access, independent of the monitor.
  EXPECT_EQ(in(0x21), 0xfeu);
  // The code page port takes all 16 bits of AX, so the value is wider than a byte.
  f.r.eax = 0x1b5;
  f.r.edx = VEXAL_CODEPAGE_PORT;
  run_table({{"code page port", {0xef}, {0x100, 0x200, F, IF, 0, {}}, {VMON_FINISH, 0x101, 0x200, kCode, F, IF, {}}}});
  EXPECT_EQ(p->v_codepage, 0x1b5);
  f.r.edx = 0x2f8;
  // With no device at the port AL reads as ff, while AH must keep its 12: 1234 becomes 12ff.
  f.r.eax = 0x1234;
  run_table({{"in al from nobody", {0xec}, {0x100, 0x200, F, IF, 0, {}}, {VMON_FINISH, 0x101, 0x200, kCode, F, IF, {}}}});
  EXPECT_EQ(f.r.eax, 0x12ffu);
}

// The status alternates display enable and retrace, on the graphics
// extension's card with its retrace bit 7; a read resets the VGA's
// attribute flip-flop.
TEST_F(V86MonTest, DisplayStatusAlternates) {
  vpistruct herc{};
  herc.vpi_flags = VPIF_HERC;
  vvga vga{};
  vpistruct vga_vpi{};
  vga_vpi.vpi_flags = VPIF_VGA;
  vga_vpi.v_vdev = &vga;
  // The values follow from the XOR after each read: 0f ^ 09 = 06 and back, or 0f ^ 89 = 86 on the
  // card with VPIF_HERC. The first value is 0f in each row because the toggle comes after the
  // read.
  struct {
    u32 port;
    vpistruct *mono, *colour;
    std::vector<u32> values;
  } cases[] = {
      {0x3da, nullptr, nullptr, {0x0f, 0x06, 0x0f, 0x06}},
      {0x3ba, nullptr, nullptr, {0x0f, 0x06, 0x0f, 0x06}},
      {0x3ba, &herc, nullptr, {0x0f, 0x86, 0x0f, 0x86}},
      {0x3da, nullptr, &vga_vpi, {0x0f, 0x06, 0x0f, 0x06}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.port);
    p->mono_vptr = t.mono;
    p->vga_vptr = t.colour;
    _V_vd_retrace = 0x0f;
    std::vector<u32> seen;
    // ed is the word form, yet display_status() handles it like ec: it advances the same sequence
    // and changes AL alone.
    for (u8 op : {0xec, 0xed, 0xec, 0xec}) {
      Case c{"in status", {op}, {0x100, 0x200, 0x2, VF_IF, 0, {}}, {VMON_FINISH, 0x101, 0x200, kCode, 0x2, VF_IF, {}}};
      load(c);
      // Registers are set after load() in each pass, since the previous read has changed AL.
      f.r.edx = t.port;
      f.r.eax = 0xabcd1200;
      // Armed before each read. It must be cleared when the VGA is attached to the session and
      // stay 1 in the rows where it is not.
      vga.vvga_attr_flipflop = 1;
      check(c, _V_vmon_fast(p, &f.r));
      EXPECT_EQ(f.r.eax & 0xffffff00u, 0xabcd1200u) << "only AL changes";
      seen.push_back(f.r.eax & 0xff);
      EXPECT_EQ(vga.vvga_attr_flipflop, t.colour ? 0 : 1);
    }
    EXPECT_EQ(seen, t.values);
  }
  // These objects live on this test's stack, so the session must not keep pointers to them when
  // TearDown() runs.
  p->mono_vptr = p->vga_vptr = nullptr;
}

// Nested mode: the virtual-8086 code of a guest protected-mode system.
TEST_F(V86MonTest, NestedActions) {
  // VF_VM in v_flags selects the nested path. N leaves the virtual IOPL at 0, N3 raises it to 3,
  // which is what iopl3() tests.
  const u32 F = 0x2, N = VF_VM | VF_IF, N3 = N | VF_IOPL;
  // A fault or interrupt passed to the guest system leaves IP at 100, on the instruction itself.
  // The popf row pops 0, but set_flags16() puts the old IOPL back before storing, so only IF is
  // lost. cs: sti first goes to the decoder as a prefix byte, which steps IP back and hands over.
  run_table({
      {"cli with IOPL 0 faults into the guest system", {0xfa}, {0x100, 0x200, F, N, 0, {}},
       {VMON_GUEST_GP, 0x100, 0x200, kCode, F, N, {}}},
      {"cli with IOPL 3", {0xfa}, {0x100, 0x200, F, N3, 0, {}}, {VMON_RETURN, 0x101, 0x200, kCode, F, N3 & ~VF_IF, {}}},
      {"popf ignores the popped IOPL", {0x9d}, {0x100, 0x200, F, N3, 0, {0x0000}},
       {VMON_FINISH, 0x101, 0x202, kCode, F, VF_VM | VF_IOPL, {}}},
      {"int 41 goes to the emulator", {0xcd, 0x41}, {0x100, 0x200, F, N3, 0, {}},
       {VMON_EMULATOR, 0x100, 0x200, kCode, F, N3, {}}},
      {"int 21 with IOPL 0 faults into the guest system", {0xcd, 0x21}, {0x100, 0x200, F, N, 0, {}},
       {VMON_GUEST_GP, 0x100, 0x200, kCode, F, N, {}}},
      {"int 21 with IOPL 3 goes through the guest's IDT", {0xcd, 0x21}, {0x100, 0x200, F, N3, 0, {}},
       {VMON_GUEST_INT, 0x100, 0x200, kCode, F, N3, {}}},
      {"int3 goes to the emulator", {0xcc}, {0x100, 0x200, F, N3, 0, {}},
       {VMON_EMULATOR, 0x100, 0x200, kCode, F, N3, {}}},
      {"hlt sleeps", {0xf4, 0}, {0x100, 0x200, F, N, 0, {}}, {VMON_SLEEP, 0x101, 0x200, kCode, F, N, {}}},
      {"cs: sti goes to the emulator", {0x2e, 0xfb}, {0x100, 0x200, F, N3, 0, {}},
       {VMON_EMULATOR, 0x100, 0x200, kCode, F, N3, {}}},
  });
  Case intn{"", {0xcd, 0x21}, {0x100, 0x200, F, N3, 0, {}}, {VMON_GUEST_INT, 0x100, 0x200, kCode, F, N3, {}}};
  load(intn);
  // check() does not compare the trap, so the vector that VMON_GUEST_INT carries is verified with
  // a separate call.
  EXPECT_EQ(_V_vmon_fast(p, &f.r).trap, 0x21u);
}

TEST_F(V86MonTest, NestedPortsFollowBothBitmaps) {
  const u32 F = 0x2, N = VF_VM | VF_IF;
  // Static: the guest-memory copies of the test kernel refuse addresses on the stack.
  static u8 winmap[0x80] = {};
  // One bit per port, set meaning trapped: port 21 is bit 1 of byte 4.
  winmap[0x21 / 8] = 1 << (0x21 % 8);
  struct {
    const char* name;
    // ffffffff skips the guest's check and leaves the decision to the module's bitmap; 0 means
    // there is no bitmap to consult, which goes to the emulator.
    u32 win_iobmap;
    u8 op, port;
    vmon_outcome outcome;
    u32 ip;
  } cases[] = {
      {"no guest bitmap: the module's", 0xffffffff, 0xe4, 0x21, VMON_FINISH, 0x102},
      {"guest bitmap missing: the emulator", 0, 0xe4, 0x21, VMON_EMULATOR, 0x100},
      {"guest traps the port", u32(reinterpret_cast<uintptr_t>(winmap)), 0xe4, 0x21, VMON_GUEST_GP, 0x100},
      {"guest passes the port", u32(reinterpret_cast<uintptr_t>(winmap)), 0xe4, 0x20, VMON_FINISH, 0x102},
      {"port above the guest bitmap: the emulator", u32(reinterpret_cast<uintptr_t>(winmap)), 0xe4, 0xff, VMON_EMULATOR,
       0x100},
  };
  // This is the last port covered, not a size in bytes. Port ff lies above it and goes to the
  // emulator before the bitmap is looked at. The rows use N with IOPL 0, because these port
  // instructions are decided by the bitmaps and not by IOPL.
  p->win_iobmmax = 0x7f;
  for (const auto& c : cases) {
    p->win_iobmap = c.win_iobmap;
    run_table({{c.name, {c.op, c.port}, {0x100, 0x200, F, N, 0, {}}, {c.outcome, c.ip, 0x200, kCode, F, N, {}}}});
  }
}

}  // namespace
