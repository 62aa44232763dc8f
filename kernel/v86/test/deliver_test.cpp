// Interrupt delivery: the real-mode reflection frame, the order of pending
// requests, and frames through the guest system's IDT.
#include <cstring>
#include <vector>

#include "core/callouts.h"
#include "devices/pic.h"
#include "handover/em_entry.h"
#include "handover/em_setup.h"
#include "test/device_fixture.h"
#include "v86/deliver.h"
#include "v86/v86guest.h"
#include "v86/v86mon.h"

namespace {

// Guest memory from linear 0 up, because SetUp points _V_dos_base here. The stack segment 0x2000
// takes 0x20000 to 0x2ffff, the STI test puts its instruction byte at 0x30000, and the emulator's
// stack grows down from the end.
u8 g_mem[0x40000];
nxe_tss g_tss;
int g_sleep_callouts;
void count_callout(u32) { ++g_sleep_callouts; }
std::vector<int> g_dirty_reasons;
void record_dirty(int reason, vm86*) { g_dirty_reasons.push_back(reason); }
constexpr u32 kVM = 0x20000;
// Never executed: the tests only compare EIP with it to see that a delivery went to the emulator.
constexpr u32 kEmEntry = 0xbf002044;

u32 addr_of(const void* p) { return u32(reinterpret_cast<uintptr_t>(p)); }
u16 word_at(u32 lin) {
  u16 w;
  std::memcpy(&w, g_mem + lin, 2);
  return w;
}
u32 dword_at(u32 addr) {
  u32 w;
  std::memcpy(&w, reinterpret_cast<void*>(uintptr_t(addr)), 4);
  return w;
}

// The trap number lies directly in front of the registers. The delivery code is handed only the
// address of r, yet the fallback cases expect this 13 in the emulator's frame, so the two must
// stay adjacent and in this order.
struct Frame {
  u32 trap;
  nxe_regs r;
};

class DeliverTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    std::memset(g_mem, 0, sizeof g_mem);
    _V_dos_base = addr_of(g_mem);
    f = Frame{};
    f.trap = 13;
    // chkvm86ints gets nothing but the registers and finds the session through them; without one
    // it returns at once.
    f.r.session = addr_of(p);
    f.r.cs = 0x1000;
    f.r.eip = 0x100;
    f.r.ss = 0x2000;
    f.r.esp = 0x200;
    f.r.eflags = kVM | 0x202;
    // The guest's own interrupt flag lives here, apart from the real IF in eflags, and it is this
    // one that chkvm86ints tests before delivering.
    p->v_flags = VF_IF;
    p->v_ementry_v86 = kEmEntry;
    p->v_emstack = addr_of(g_mem + sizeof g_mem);
    p->v_tss = &g_tss;
  }
  void TearDown() override {
    _V_dos_base = 0;
    DeviceTest::TearDown();
  }
  // Writes a real-mode vector, four bytes at n * 4 with the offset first: vector 8 lies at 0x20.
  void vector(u32 n, u16 seg, u16 off) {
    const u16 v[2] = {off, seg};
    std::memcpy(g_mem + n * 4, v, 4);
  }
  Frame f;
};

// Each case pushes IP, CS and FLAGS, six bytes, so SP goes from 0x200 to 0x1fa and from 0 to
// 0xfffa. In the first, 0x4302 is pushed as 0x0302: NT is dropped and the virtual IOPL does not
// show. In the second, 0x0a03 becomes 0x0803 because the virtual IF is clear.
TEST_F(DeliverTest, RealModeReflectionFrame) {
  vector(0, 0x0070, 0x0010);
  struct {
    const char* name;
    u32 sp, eflags, vflags;
    u16 flags_pushed;
    u32 sp_out;
  } cases[] = {
      {"IF from the virtual flags only", 0x200, 0x4302, VF_IF | 0x3000, 0x0302, 0x1fa},
      {"virtual IF clear, the real IF not pushed", 0x200, 0x0a03, 0, 0x0803, 0x1fa},
      {"stack wraps at sp 0", 0, 0x0002, VF_IF, 0x0202, 0xfffa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.r.cs = 0x1000, f.r.eip = 0x1234, f.r.esp = c.sp, f.r.eflags = kVM | c.eflags;
    p->v_flags = c.vflags;
    _V_vmdeliverint(p, &f.r, 0);
    EXPECT_EQ(f.r.esp, c.sp_out);
    EXPECT_EQ(word_at(0x20000 + c.sp_out), 0x1234);
    EXPECT_EQ(word_at(0x20000 + ((c.sp_out + 2) & 0xffff)), 0x1000);
    EXPECT_EQ(word_at(0x20000 + ((c.sp_out + 4) & 0xffff)), c.flags_pushed);
    EXPECT_EQ(f.r.cs, 0x70u);
    EXPECT_EQ(f.r.eip, 0x10u);
    // Only the virtual IF goes; the 0x3000 of the first case has to survive.
    EXPECT_EQ(p->v_flags, c.vflags & ~VF_IF);
    EXPECT_EQ(f.r.eflags & (EFLAGS_TF | EFLAGS_NT), 0u) << "TF and NT cleared";
  }
}

// Requests reach a plain DOS guest one per return, highest priority first.
TEST_F(DeliverTest, PendingRequestsInPriorityOrder) {
  // Every handler's offset is its vector times 0x10, so EIP / 0x10 in run gives back the vector
  // that was delivered.
  for (u32 v = 8; v < 16; ++v) vector(v, 0x0f00, u16(v * 0x10));
  vpistruct* pic = p->v8259_vptr;
  // IRQ 1 is raised before IRQ 0, so an order of 8 then 9 can only come from priority, not from
  // arrival.
  _V_nonmp_vmirq(pic, 1, 0);
  _V_nonmp_vmirq(pic, 0, 0);
  std::vector<u32> seen;
  // One return to the guest. The registers go back to 1000:0100 first, so a CS other than 0x0f00
  // afterwards means nothing was delivered, recorded as 0. Delivery clears the virtual IF, so it
  // is set again for the next run.
  auto run = [&] {
    f.r.cs = 0x1000, f.r.eip = 0x100, f.r.esp = 0x200;
    chkvm86ints(&f.r);
    seen.push_back(f.r.cs == 0x0f00 ? f.r.eip / 0x10 : 0);
    p->v_flags |= VF_IF;
  };
  p->v_flags = 0;
  chkvm86ints(&f.r);
  EXPECT_EQ(f.r.cs, 0x1000u) << "virtual IF clear: nothing delivered";
  p->v_irbits |= VI_FASTPM;
  p->v_flags = VF_IF;
  chkvm86ints(&f.r);
  EXPECT_EQ(f.r.cs, 0x1000u) << "interrupts held back: nothing delivered";
  _V_atomic_andl(&p->v_irbits, ~VI_FASTPM);
  run();  // IRQ 0
  run();  // IRQ 1 waits for the end of IRQ 0
  out(0x20, 0x20);
  f.r.cs = 0x1000, f.r.eip = 0x100;  // the guest's handler has returned
  // acknowledge holds the line of IRQ 0 back until the handler returns to the address it
  // interrupted, which is why the registers are put at 1000:0100 before this call.
  _V_reenable_ints(p, &f.r);
  run();  // IRQ 1
  run();
  EXPECT_EQ(seen, (std::vector<u32>{8, 0, 9, 0}));
  // The runs that recorded 0 did not get as far as a controller without a vector, which
  // acknowledge would have counted.
  EXPECT_EQ(_V_cnt_badvecs, 0u);
}

// A suspended machine runs its sleep callouts and waits until it is resumed;
// a signal during the wait ends the session.
TEST_F(DeliverTest, SuspensionWaitsForTheResume) {
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "signal" : "resume");
    g_sleep_callouts = 0;
    // Cleared before _V_timeout, not after: work runs the sleep callouts only while
    // VI_SLEEP_CALLOUTS is set, and nothing else here sets it.
    p->v_irbits = 0;
    ASSERT_NE(_V_timeout(p, count_callout, 0, 0, CALLOUT_AT_SLEEP), 0u);
    _V_atomic_orl(&p->v_irbits, VI_SUSPENDED);
    fake::set_signal_pending(signal);
    // Nobody else runs to resume the machine, so the resume comes from inside the wait: the hook
    // clears VI_SUSPENDED and the loop in work then finds no bit left.
    fake::on_sleep([this] { _V_atomic_andl(&p->v_irbits, ~u32(VI_SUSPENDED)); });
    chkvm86ints(&f.r);
    EXPECT_EQ(g_sleep_callouts, 1);
    EXPECT_EQ(bool(p->v_irbits & VI_SHUTDOWN), signal);
    // The hook captures this fixture, so it is removed before the fixture goes away.
    fake::on_sleep(nullptr);
    fake::set_signal_pending(false);
  }
}

// The clock's request for a display check reaches the adapter's dirty routine
// on the way back to the guest, while the display is tracked.
TEST_F(DeliverTest, TheDisplayCheckRunsTheDirtyRoutine) {
  p->v_dirty_fn = record_dirty;
  for (bool tracked : {true, false}) {
    g_dirty_reasons.clear();
    // 0x1 is the flag that work tests before it picks up v_dirty_fn.
    p->vm86_flags = tracked ? 0x1 : 0;
    _V_atomic_orl(&p->v_irbits, VI_DSP_CHECK);
    chkvm86ints(&f.r);
    EXPECT_EQ(g_dirty_reasons, tracked ? std::vector<int>{DIRTY_CHECK} : std::vector<int>{});
    // The request is used up even when the display is not tracked. It is one of the loop bits, so
    // leaving it set would keep work looping.
    EXPECT_FALSE(p->v_irbits & VI_DSP_CHECK);
  }
  p->v_dirty_fn = nullptr;
}

// The guest system's tables: GDT, IDT, TSS and its ring-0 stack in guest memory.
class IdtDeliverTest : public DeliverTest {
 protected:
  void SetUp() override {
    DeliverTest::SetUp();
    prepare();
  }
  // The tables and a nested virtual-8086 frame.
  void prepare() {
    f.r.cs = 0x1000, f.r.eip = 0x100, f.r.ss = 0x2000, f.r.esp = 0x200, f.r.eflags = kVM | 0x202;
    // Reset because a delivery through the guest's gate sets VM86MD_PROTECTED, and the
    // table-driven tests call prepare again for each case.
    p->vm86_mode = 0;
    p->v_tss = &tss_;
    p->v_flags = VF_VM | VF_IF | VF_IOPL;
    // Protection enabled: with 0 here chkvm86ints would treat the guest as a real-mode one and not
    // use its IDT.
    p->v_cr0 = 1;
    gdtr = {sizeof gdt - 1, addr_of(gdt)};
    idtr = {sizeof idt - 1, addr_of(idt)};
    p->pm_emgdtr = addr_of(&gdtr);
    p->pm_emidtr = addr_of(&idtr);
    p->pm_emtr = addr_of(&tr);
    // Wiped before refilling, so that a gate or stack pointer spoiled by one case does not reach
    // the next.
    std::memset(gdt, 0, sizeof gdt);
    std::memset(idt, 0, sizeof idt);
    std::memset(tss, 0, sizeof tss);
    gdt[5] = flat(0x9a);  // 0x28 ring-0 code
    gdt[6] = flat(0x92);  // 0x30 ring-0 data
    gdt[7] = flat(0xfa);  // 0x38 ring-3 code
    gdt[8] = {0xffff, 0xb0cf9200u | 0xff};  // 0x40 data based at 0xb0ff0000
    // Type 9 is an available 32-bit TSS; the fallback test changes it to 1, the 16-bit kind.
    tr = {9, {}, addr_of(tss), sizeof tss - 1};
    tss[1] = addr_of(stack + sizeof stack);  // ESP0
    tss[2] = 0x30;                           // SS0
    gate(0x21, 0x28, 0x80001000, 0xee);      // interrupt gate, DPL 3
    gate(0x0d, 0x28, 0x80002000, 0x8f);      // trap gate, DPL 0
    // Four different values, so that a wrong order of the segment registers in the frame shows.
    f.r.v86_es = 0x11, f.r.v86_ds = 0x22, f.r.v86_fs = 0x33, f.r.v86_gs = 0x44;
  }
  // Base 0 and limit 0xfffff in 4 KB units, thus the whole 4 GB; access 0x9a gives the high word
  // 0x00cf9a00.
  static nxe_desc flat(u8 access) { return {0x0000ffff, 0x00cf0000u | u32(access) << 8}; }
  u32 top() const { return addr_of(stack + sizeof stack); }

 public:
  // Splits the offset around the selector and the access byte: selector 0x28, offset 0x80001000
  // and access 0xee give 0x00281000 and 0x8000ee00. Public like the tables, because the fallback
  // cases reach them through an IdtDeliverTest pointer, which protected access would refuse.
  void gate(u32 v, u16 sel, u32 off, u8 access) {
    idt[v] = {u32(sel) << 16 | (off & 0xffff), (off & 0xffff0000u) | u32(access) << 8};
  }
  // In static memory, below the guest limit as guest memory is.
  static struct __attribute__((packed)) {
    // Packed so that the base follows the limit at offset 2, as in the processor's own six-byte
    // table register image.
    u16 limit;
    u32 base;
  } gdtr, idtr;
  static struct {
    u8 type, spare[3];
    u32 base, limit;
  } tr;
  static nxe_desc gdt[16], idt[64];
  // 26 words are the 104 bytes of a 32-bit TSS.
  static u32 tss[26];
  static u8 stack[256];
  static nxe_tss tss_;
};
// The struct types have no name, so decltype supplies them.
decltype(IdtDeliverTest::gdtr) IdtDeliverTest::gdtr, IdtDeliverTest::idtr;
decltype(IdtDeliverTest::tr) IdtDeliverTest::tr;
nxe_desc IdtDeliverTest::gdt[16], IdtDeliverTest::idt[64];
u32 IdtDeliverTest::tss[26];
u8 IdtDeliverTest::stack[256];
nxe_tss IdtDeliverTest::tss_;

// The guest's ring 0 runs in ring 2, so selectors 0x28 and 0x30 are loaded as 0x2a and 0x32. The
// frame is nine words, 36 bytes: EIP, CS, EFLAGS, ESP, SS, ES, DS, FS, GS.
TEST_F(IdtDeliverTest, SoftwareInterruptFromNestedV86) {
  _V_vv86_int_to_win(&f.r, 0x21);
  EXPECT_EQ(f.r.cs, 0x2au);
  EXPECT_EQ(f.r.eip, 0x80001000u);
  EXPECT_EQ(f.r.ss, 0x32u);
  EXPECT_EQ(f.r.esp, top() - 36);
  EXPECT_EQ(f.r.eflags & (kVM | EFLAGS_NT), EFLAGS_NT) << "VM cleared, NT set";
  // EIP is 0x102, past the two-byte INT. The mask removes the real IF, IOPL, NT and VM, so 0x202
  // leaves 2 and the guest sees its virtual flags instead.
  const u32 want[] = {0x102, 0x1000, (0x202 & 0xfff98dffu) | VF_VM | VF_IF | VF_IOPL, 0x200, 0x2000,
                      0x11, 0x22, 0x33, 0x44};
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(dword_at(top() - 36 + 4 * i), want[i]) << "word " << i;
  EXPECT_EQ(p->v_flags, VF_IOPL) << "VM and, for an interrupt gate, IF cleared";
  EXPECT_TRUE(p->vm86_mode & VM86MD_PROTECTED);
}

TEST_F(IdtDeliverTest, GateOfDplZeroTurnsASoftwareInterruptIntoAFault) {
  gate(0x21, 0x28, 0x80001000, 0x8e);
  _V_vv86_int_to_win(&f.r, 0x21);
  EXPECT_EQ(f.r.eip, 0x80002000u) << "through the fault's gate";
  EXPECT_EQ(f.r.esp, top() - 40);
  // The error code names the IDT entry: 0x21 * 8 with bit 1 set is 0x10a. It adds a tenth word,
  // which makes the frame 40 bytes.
  EXPECT_EQ(dword_at(top() - 40), 0x21u * 8 + 2) << "error code";
  EXPECT_EQ(dword_at(top() - 36), 0x100u) << "EIP not advanced for the fault";
  EXPECT_EQ(p->v_flags, VF_IF | VF_IOPL) << "a trap gate keeps IF";
}

// Whatever the guest's tables do not allow goes to the emulator unchanged.
TEST_F(IdtDeliverTest, FallBackToTheEmulator) {
  // Each case breaks one thing in tables that otherwise deliver. The IDT limit 0x21 * 8 + 6 is
  // 0x10e, one short of the gate's last byte at 0x10f; access 0x6e lacks the present bit; an ESP0
  // of 8 cannot hold the 36-byte frame.
  struct {
    const char* name;
    void (*spoil)(IdtDeliverTest*, vm86*);
  } cases[] = {
      {"no IDT image", [](IdtDeliverTest*, vm86* p) { p->pm_emidtr = 0; }},
      {"vector beyond the IDT limit", [](IdtDeliverTest* t, vm86*) { t->idtr.limit = 0x21 * 8 + 6; }},
      {"gate not present", [](IdtDeliverTest* t, vm86*) { t->gate(0x21, 0x28, 0x80001000, 0x6e); }},
      {"16-bit gate", [](IdtDeliverTest* t, vm86*) { t->gate(0x21, 0x28, 0x80001000, 0xe6); }},
      {"ring-3 handler", [](IdtDeliverTest* t, vm86*) { t->gate(0x21, 0x3b, 0x80001000, 0xee); }},
      {"16-bit TSS", [](IdtDeliverTest* t, vm86*) { t->tr.type = 1; }},
      {"stack below the frame size", [](IdtDeliverTest* t, vm86*) { t->tss[1] = 8; }},
      {"stack outside the guest's memory", [](IdtDeliverTest* t, vm86*) {
         // Base 0xb0ff0000 plus 0x10010 puts the stack top at 0xb1000010, so the frame would start
         // at 0xb0ffffec and run across 0xb1000000.
         t->tss[2] = 0x40;
         t->tss[1] = 0x10010;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    c.spoil(this, p);
    _V_vv86_int_to_win(&f.r, 0x21);
    EXPECT_EQ(f.r.eip, kEmEntry);
    EXPECT_EQ(dword_at(p->v_emstack - 52 + 8), 13u) << "the fault's own trap number";
    // Not 0x102 as in a successful delivery: the emulator has to find the INT instruction still
    // ahead.
    EXPECT_EQ(dword_at(p->v_emstack - 52 + 16), 0x100u) << "the guest's EIP as it was";
  }
}

TEST_F(IdtDeliverTest, ProtectedModeRing3ToRing2) {
  p->v_flags = VF_IF | VF_IOPL;
  f.r.eflags = 0x202;
  f.r.cs = 0x3b, f.r.eip = 0x401000, f.r.ss = 0x43, f.r.esp = 0x7000;
  // The third argument says that an error code follows. The caller was in ring 3, so the stack
  // switches to the one in the TSS, and the six words are error code, EIP, CS, EFLAGS, ESP and SS.
  ASSERT_EQ(_V_pmflt_to_windows(&f.r, 0x0d, 1, 0x58), 0);
  EXPECT_EQ(f.r.cs, 0x2au);
  EXPECT_EQ(f.r.ss, 0x32u);
  EXPECT_EQ(f.r.esp, top() - 24);
  const u32 want[] = {0x58, 0x401000, 0x3b, 0x202 | VF_IF | VF_IOPL, 0x7000, 0x43};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(dword_at(top() - 24 + 4 * i), want[i]) << "word " << i;
  // RPL 1 marks the emulator's own code.
  f.r.cs = 0x35;
  EXPECT_EQ(_V_pmflt_to_windows(&f.r, 0x0d, 1, 0), -1) << "emulator code is never interrupted here";
  // Inside a nested task the delivery clears the guest's NT, which the
  // emulator keeps: it delivers.
  p->v_flags = VF_IF | VF_IOPL | VF_NT;
  f.r.cs = 0x3b, f.r.eip = 0x401000, f.r.ss = 0x43, f.r.esp = 0x7000;
  EXPECT_EQ(_V_pmflt_to_windows(&f.r, 0x0d, 1, 0x58), -1);
  // A refusal must leave the registers alone, because the caller then hands the same ones to
  // _V_pmdeliverint.
  EXPECT_EQ(f.r.cs, 0x3bu);
  EXPECT_EQ(f.r.esp, 0x7000u);
}

}  // namespace

namespace {

// A page fault the guest's page walk left pending: through the guest system's
// gate 14 with its error code, also while the session goes away.
TEST_F(IdtDeliverTest, PendingPageFault) {
  struct {
    const char* name;
    // With VI_SHUTDOWN work stops early and leaves the bit set, but chkvm86ints looks at the page
    // fault before it gives up on the session.
    u32 extra_bits;
    u32 cr0;
    bool delivered;
  } cases[] = {
      {"nested virtual-8086 mode", 0, 1, true},
      {"while shutting down", VI_SHUTDOWN, 1, true},
      {"a real-mode guest has no handler for it", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    gate(14, 0x28, 0x80003000, 0x8e);
    // Emptied for each case, so that the count below covers this case's message alone.
    fake::clear_log();
    p->v_cr0 = c.cr0;
    p->v_cr2 = 0x5000;
    p->v_pgflt_err = 6;
    p->v_irbits = VI_PGFAULT | c.extra_bits;
    chkvm86ints(&f.r);
    // The fault is taken off the list before delivery is tried, so it is gone even where no
    // handler exists.
    EXPECT_FALSE(p->v_irbits & VI_PGFAULT);
    EXPECT_EQ(f.r.eip, c.delivered ? 0x80003000u : 0x100u);
    if (c.delivered) {
      EXPECT_EQ(dword_at(top() - 40), 6u) << "error code";
      EXPECT_EQ(dword_at(top() - 36), 0x100u) << "the faulting EIP";
    } else {
      EXPECT_EQ(fake::log_count("chkvm86ints: Vexal trap handling failure."), 1) << fake::log();
    }
  }
}

}  // namespace

namespace {

// Right after a recorded STI the emulator sees the interrupt first, except in
// paged guest code at CS 2A that is not at a HLT.
TEST_F(IdtDeliverTest, ProtectedModeInterruptAfterSti) {
  constexpr u32 kPmEntry = 0xbf002054;
  struct {
    const char* name;
    u32 mode, cs;
    u8 insn;
    bool sti;
    u32 trap;  // the emulator's event, 0 when delivered through the guest's gate
  } cases[] = {
      {"paged code at 2a", VM86MD_PAGING, 0x2a, 0x90, true, 0},
      {"paged code at 2a halting", VM86MD_PAGING, 0x2a, 0xf4, true, 0x12},
      {"without paging", 0, 0x2a, 0x90, true, 0x12},
      {"another code selector", VM86MD_PAGING, 0x32, 0x90, true, 0x12},
      {"no STI recorded", 0, 0x2a, 0xf4, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    // IRQ 0 arrives as vector 8.
    gate(8, 0x28, 0x80008000, 0x8e);
    p->v_ementry_pm = kPmEntry;
    p->v_flags = VF_IF;
    p->vm86_mode = c.mode;
    u8* code = g_mem + 0x30000;
    *code = c.insn;
    // sti_event reads the instruction at EIP directly, without adding _V_dos_base, so EIP is the
    // byte's full address. The guest is already in ring 2 on its ring-0 stack: no switch, and a
    // frame of only EIP, CS and EFLAGS, 12 bytes.
    f.r.eflags = 0x202, f.r.cs = c.cs, f.r.eip = addr_of(code), f.r.ss = 0x32, f.r.esp = top();
    p->sti_ip = c.sti ? f.r.eip : 0;
    // Clears the emulator's frame, so that a trap number from the case before cannot pass for this
    // one's.
    std::memset(g_mem + sizeof g_mem - 52, 0, 52);
    _V_nonmp_vmirq(p->v8259_vptr, 0, 0);
    const nxe_regs before = f.r;
    chkvm86ints(&f.r);
    // The record is good for one look: sti_event clears it before deciding.
    EXPECT_EQ(p->sti_ip, 0u);
    if (c.trap) {
      EXPECT_EQ(f.r.eip, kPmEntry);
      EXPECT_EQ(dword_at(p->v_emstack - 52 + 8), c.trap);
    } else {
      EXPECT_EQ(f.r.eip, 0x80008000u);
      EXPECT_EQ(f.r.esp, top() - 12) << "same-stack frame";
      EXPECT_EQ(dword_at(top() - 12), addr_of(code));
    }
    // In the event cases sti_event returned before acknowledge, so IRQ 0 is still waiting.
    // Withdrawing the request and ending the interrupt lets the next case start afresh.
    _V_nonmp_vmirq(p->v8259_vptr, 0, 1);
    out(0x20, 0x20);
    _V_reenable_ints(p, &before);  // the handler is back where it interrupted
  }
}

}  // namespace
