// What the virtual-8086 fast path leaves to the trap path: the single-step
// trap, a pending interrupt, the emulator, the end of the session.
#include <cstring>
#include <vector>

#include "test/device_fixture.h"
#include "devices/pic.h"
#include "v86/v86guest.h"
#include "v86/v86mon.h"

namespace {

// Spans linear 0 to 2ffff: the vectors at 0, code from 10000 and stack from 20000. The emulator
// stack starts at the end and grows down into the last bytes.
u8 g_mem[0x30000];
constexpr u32 kCode = 0x1000, kStack = 0x2000;
constexpr u32 kEntry = 0xbf002044;
nxe_tss g_tss;

struct Frame {
  u32 trap;
  nxe_regs r;
};

class V86FaultTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    std::memset(g_mem, 0, sizeof g_mem);
    _V_dos_base = u32(reinterpret_cast<uintptr_t>(g_mem));
    p->v_tss = &g_tss;
    p->v_ementry_v86 = kEntry;
    p->v_emstack = u32(reinterpret_cast<uintptr_t>(g_mem + sizeof g_mem));
    // A vector entry is offset, then segment, so vector 8 (linear 20) leads to 0f00:0040, the
    // address the pending-interrupt row expects.
    const u16 irq0[2] = {0x0040, 0x0f00};
    std::memcpy(g_mem + 8 * 4, irq0, 4);
  }
  void TearDown() override {
    _V_dos_base = 0;
    DeviceTest::TearDown();
  }
  u32 em_trap() const {
    u32 trap;
    std::memcpy(&trap, g_mem + sizeof g_mem - 52 + 8, 4);
    return trap;
  }
};

TEST_F(V86FaultTest, FastPathEndings) {
  const u32 TF = EFLAGS_TF;
  struct {
    const char* name;
    std::vector<u8> code;
    u32 eflags;
    bool raise_irq0;
    int result;
    u32 cs, ip, trap;  // trap: the emulator frame's trap number, 0 without a hand-over
  } cases[] = {
      {"pushf with TF asks for the single-step trap", {0x9c}, TF | 2, false, 1, kCode, 0x101, 0},
      {"a pending interrupt comes first", {0x9c}, TF | 2, true, 0, 0x0f00, 0x40, 0},
      {"cli returns at once", {0xfa}, TF | 2, false, 0, kCode, 0x101, 0},
      {"hlt; hlt to the emulator", {0xf4, 0xf4}, 2, false, 0, 0, kEntry, 13},
      {"an unknown opcode ends the session", {0x90}, 2, false, 0, 0, kEntry, 0x11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trap number must sit directly before the registers, because trap_word() reads the word
    // below the frame.
    Frame f{13, {}};
    f.r.session = u32(reinterpret_cast<uintptr_t>(p));
    f.r.cs = kCode, f.r.eip = 0x100, f.r.ss = kStack, f.r.esp = 0x200, f.r.eflags = 0x20000 | c.eflags;
    std::memcpy(g_mem + kCode * 16 + 0x100, c.code.data(), c.code.size());
    // Clears the hand-over frame so that a trap number left by an earlier row cannot satisfy
    // em_trap().
    std::memset(g_mem + sizeof g_mem - 52, 0, 52);
    p->v_flags = VF_IF;
    p->v_irbits = 0;
    if (c.raise_irq0) _V_nonmp_vmirq(p->v8259_vptr, 0, 0);
    // After pushf, finish() returns 1 for TF only if no work is pending; cli yields VMON_RETURN,
    // which skips both checks.
    EXPECT_EQ(_V_vm86_gpflt(&f.r), c.result);
    EXPECT_EQ(f.r.eip, c.ip);
    if (c.trap) EXPECT_EQ(em_trap(), c.trap);
    else EXPECT_EQ(f.r.cs, c.cs);
    // Ends the interrupt at the PIC and drops the line, so that IRQ 0 does not carry over into the
    // next row.
    if (c.raise_irq0) {
      out(0x20, 0x20);
      _V_nonmp_vmirq(p->v8259_vptr, 0, 1);
    }
  }
}

}  // namespace
