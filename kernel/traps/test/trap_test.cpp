// Trap stubs and the dispatcher: which exceptions go to the host, which the
// module delivers into the guest itself, and which go to the emulator.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "devices/iomon.h"
#include "devices/pic.h"
#include "memory/guest_map.h"
#include "memory/guest_paging.h"
#include "test/trap_fixture.h"
#include "traps/trap_dispatch.h"

namespace {

std::vector<u32> g_host_traps;
unsigned long g_host_if;

// Stands in for the host's handlers. The vector is read from the dword just below the register
// frame, and IF is sampled here because only its state on entry to the handler matters.
void host_handler(nxe_regs* regbase) {
  g_host_traps.push_back(reinterpret_cast<const u32*>(regbase)[-1]);
  g_host_if = hk_save_flags() & X86_EFLAGS_IF;
}

// Guest memory of a virtual-8086 guest: its vector table sends every vector to F000:(vector).
alignas(16) u8 g_guest[0x30000];

class TrapRouting : public TrapTest {
 protected:
  void SetUp() override {
    TrapTest::SetUp();
    g_host_traps.clear();
    // An entry is the offset in its low word and the segment in its high word, so vector 7 leads
    // to F000:0007. Nothing there is executed; the tests only look at the CS and EIP that delivery
    // sets.
    for (u32 v = 0; v < 256; ++v) {
      g_guest[4 * v] = u8(v), g_guest[4 * v + 1] = 0;
      g_guest[4 * v + 2] = 0x00, g_guest[4 * v + 3] = 0xf0;
    }
    _V_dos_base = addr(g_guest);
    // Each vector gets the same handler, so a trap passed to the host is recorded whatever its
    // number.
    for (trap_info& t : _V_unix_idtfns) t = trap_info{addr(reinterpret_cast<void*>(&host_handler)), 1};
  }
  void TearDown() override {
    // The base is global and would go on pointing at this file's array in tests that expect no
    // guest memory.
    _V_dos_base = 0;
    TrapTest::TearDown();
  }
};

// The virtual-8086 modes differ only in the guest's CR0: PE is clear for plain_v86 and set for
// guest_v86. The protected modes differ in their selectors, and pm_ring1 runs on the emulator's
// own.
enum class mode { plain_v86, guest_v86, pm_ring3, pm_ring1 };
// Host is told by the return value. The others all return VXL_TRAP_DONE and are told apart by the
// resulting CS and, for shutdown, by the request bit.
enum class to { host, module, emulator, shutdown };

TEST_F(TrapRouting, TrapByModeAndFlags) {
  // The two bytes differ only in bit 1, which decides whether the guest has a coprocessor.
  constexpr u32 kCoproc = 0x3f, kNoCoproc = 0x3d;
  // Vector 7 depends on the most state. Without a coprocessor it is the emulator's. With one, the
  // first use goes to the host and later ones stay in the module, unless the guest itself has TS
  // or EM set; then the trap is the guest's own and the emulator gets it.
  const struct {
    u32 trap;
    mode m;
    u8 eqp;
    u8 fpu_used;
    u32 vm86_mode, cr0_extra;
    to expected;
  } cases[] = {
      {0, mode::plain_v86, kNoCoproc, 0, 0, 0, to::module},
      {0, mode::guest_v86, kNoCoproc, 0, 0, 0, to::emulator},
      {0, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::emulator},
      {0, mode::pm_ring1, kNoCoproc, 0, 0, 0, to::emulator},
      {2, mode::plain_v86, kNoCoproc, 0, 0, 0, to::host},
      {8, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::host},
      {0xe, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::host},
      {0x11, mode::guest_v86, kNoCoproc, 0, 0, 0, to::host},
      {0x12, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::host},
      {1, mode::plain_v86, kNoCoproc, 0, 0, 0, to::module},
      {1, mode::plain_v86, kNoCoproc, 0, VM86MD_REAL_TF, 0, to::emulator},
      {1, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::emulator},
      {3, mode::plain_v86, kNoCoproc, 0, 0, 0, to::module},
      {3, mode::pm_ring1, kNoCoproc, 0, 0, 0, to::emulator},
      {4, mode::plain_v86, kNoCoproc, 0, 0, 0, to::module},
      {5, mode::guest_v86, kNoCoproc, 0, 0, 0, to::emulator},
      {6, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::emulator},
      {7, mode::plain_v86, kNoCoproc, 0, 0, 0, to::emulator},
      {7, mode::plain_v86, kCoproc, 0, 0, 0, to::host},
      {7, mode::plain_v86, kCoproc, 1, 0, 0, to::module},
      {7, mode::pm_ring3, kCoproc, 1, VM86MD_SET_TS, 0, to::emulator},
      {7, mode::pm_ring3, kCoproc, 1, 0, CR0_TS, to::emulator},
      {7, mode::pm_ring3, kCoproc, 1, 0, CR0_EM, to::emulator},
      {9, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::emulator},
      {0xa, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::emulator},
      {0xb, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::emulator},
      {0xc, mode::plain_v86, kNoCoproc, 0, 0, 0, to::module},
      {0xd, mode::plain_v86, kNoCoproc, 0, 0, 0, to::shutdown},
      {0xd, mode::guest_v86, kNoCoproc, 0, 0, 0, to::emulator},
      {0xd, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::emulator},
      {0x10, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::host},
      {0x10, mode::pm_ring3, kCoproc, 0, 0, 0, to::module},
      {0x13, mode::pm_ring3, kNoCoproc, 0, 0, 0, to::emulator},
  };
  for (const auto& c : cases) {
    fresh_frame();
    // A shutdown request left over from an earlier case would otherwise be acted on in this one.
    p->v_irbits = 0;
    p->v_flags = 0x200;
    p->v_eqp_byte = c.eqp;
    p->v_fpu_used = c.fpu_used;
    p->vm86_mode = c.vm86_mode;
    bool v86 = c.m == mode::plain_v86 || c.m == mode::guest_v86;
    // Bit 0 is PE, so 0x10 is a guest in real mode and 0x11 one in protected mode. The TS and EM
    // cases add their bit on top.
    p->v_cr0 = (c.m == mode::plain_v86 ? 0x10 : 0x11) | c.cr0_extra;
    if (v86) {
      v86_guest();
    } else if (c.m == mode::pm_ring3) {
      pm_guest(0x23, 0x2b);
    } else {
      pm_guest(kEmCs, kEmSs);
      frame.regs.esp = addr(stack + 128);
    }
    set_trap(c.trap);
    frame.regs.error = 0x5a;
    int result = _V_vm86_trap(r());
    std::string what = "trap " + std::to_string(c.trap) + " mode " + std::to_string(int(c.m));
    u32 entry = v86 ? kV86Entry : kPmEntry;
    switch (c.expected) {
      case to::host:
        EXPECT_EQ(result, VXL_TRAP_HOST) << what;
        break;
      case to::module:
        EXPECT_EQ(result, VXL_TRAP_DONE) << what;
        // The module delivers or resumes inside the guest, so it is enough that CS is not the
        // emulator's.
        EXPECT_NE(r()->cs, kEmCs) << what;
        break;
      case to::emulator:
        EXPECT_EQ(result, VXL_TRAP_DONE) << what;
        EXPECT_EQ(r()->cs, kEmCs) << what;
        EXPECT_EQ(r()->eip, entry) << what;
        // The vector is the third dword on the emulator's stack, and the error code follows it.
        EXPECT_EQ(reinterpret_cast<const u32*>(uintptr_t(r()->esp))[2], c.trap) << what;
        break;
      case to::shutdown:
        EXPECT_EQ(result, VXL_TRAP_DONE) << what;
        EXPECT_TRUE(p->v_irbits & VI_SHUTDOWN) << what;
        EXPECT_EQ(r()->cs, kEmCs) << what << ": the emulator gets the exit request";
        // The emulator is told 0x11, the exit request, and not the 0xd that caused it.
        EXPECT_EQ(reinterpret_cast<const u32*>(uintptr_t(r()->esp))[2], 0x11u) << what;
        break;
    }
  }
}

TEST_F(TrapRouting, ThePlainDosGuestsExceptionsGoThroughItsVectorTable) {
  v86_guest();
  // With PE clear the guest is plain DOS, so the module uses the vector table. With PE set the
  // same trap would go to the emulator.
  p->v_cr0 = 0x10;
  set_trap(0);
  ASSERT_EQ(_V_vm86_trap(r()), VXL_TRAP_DONE);
  EXPECT_EQ(r()->cs, 0xf000u);
  EXPECT_EQ(r()->eip, 0u);
}

TEST_F(TrapRouting, CoprocessorTrapsOfASwitchIn) {
  v86_guest();
  p->v_cr0 = 0x10;
  p->v_eqp_byte = 0x3f;
  // The frame is left as it is for two calls, so both are the same vector 7 and only v_fpu_used,
  // set by the first, changes the outcome.
  set_trap(7);
  EXPECT_EQ(_V_vm86_trap(r()), VXL_TRAP_HOST) << "the first goes to the host, which loads the state";
  EXPECT_EQ(p->v_fpu_used, 1);
  // Both bits are set by hand so that their clearing can be seen. If either stayed set, the
  // guest's next coprocessor instruction would trap again.
  fake::cr0() |= CR0_TS | CR0_EM;
  EXPECT_EQ(_V_vm86_trap(r()), VXL_TRAP_DONE) << "the second only clears TS";
  EXPECT_EQ(fake::cr0() & (CR0_TS | CR0_EM), 0u);
  set_trap(0x10);
  EXPECT_EQ(_V_vm86_trap(r()), VXL_TRAP_DONE);
  EXPECT_TRUE(p->v_irbits & 0x40000) << "exception 16 waits for the emulator";
}

TEST_F(TrapRouting, StubsPassHostCodeAndOtherProcessesToTheHost) {
  const struct {
    const char* what;
    u32 cs, eflags;
    bool session;
  } frames[] = {
      {"host kernel code", 0x10, 0x202, true},
      {"a process that is no virtual machine", 0x23, 0x202, false},
  };
  for (const auto& f : frames) {
    for (const vxl_idtfunc& g : _V_vxlIdtFuncs) {
      // Host code's #NM, and its faults on a return to the guest, are handled in place.
      bool in_place = g.vector == 7 || g.vector == 11 || g.vector == 12 || g.vector == 13;
      // Only the host-code row skips these vectors. For a process without a machine, even they
      // must go straight to the host.
      if (f.session && in_place) continue;
      fresh_frame();
      frame.regs.cs = f.cs;
      frame.regs.eflags = f.eflags;
      frame.regs.eax = 0x1234;
      // A zero session in the frame is what marks a process as no virtual machine.
      if (!f.session) frame.regs.session = 0;
      g_host_traps.clear();
      // The host's handler works on this same frame, so a register changed by a stub would corrupt
      // the interrupted code.
      nxe_regs before = frame.regs;
      g.stub(r());
      ASSERT_EQ(g_host_traps.size(), 1u) << f.what << " vector " << g.vector;
      EXPECT_EQ(g_host_traps[0], g.vector) << f.what;
      EXPECT_EQ(std::memcmp(&before, r(), sizeof before), 0) << f.what << ": registers unchanged";
    }
  }
  // What the host takes must not also return through trapret. The counter runs over all the stubs
  // above, so one stray return fails this.
  EXPECT_EQ(fake::trap_returns(), 0);
}

TEST_F(TrapRouting, StubsHandTheVirtualMachinesEventsOnAndReturnThroughTrapret) {
  v86_guest();
  p->v_cr0 = 0x11;
  _V_div_err(r());
  EXPECT_EQ(fake::trap_returns(), 1);
  // The pointer has to be that of the frame the stub was given, since that is what gets restored
  // on the way back.
  EXPECT_EQ(fake::last_trapret(), r());
  EXPECT_EQ(r()->cs, kEmCs);
  EXPECT_TRUE(g_host_traps.empty());
  fresh_frame();
  pm_guest(0x23, 0x2b);
  _V_vxl_page_fault(r());
  EXPECT_EQ(g_host_traps, std::vector<u32>{14}) << "outside guest paging and tracking page faults are the host's";
}

// Page faults by guest paging, write tracking and the interrupted mode.
TEST_F(TrapRouting, PageFaultsGoToTheHostTheModuleOrTheGuest) {
  // kDir and kTable are offsets in guest memory, kPage a linear address. 0x400000 >> 22 is 1, so
  // the directory entry is at kDir + 4, and the table's first entry maps that page to 0x20000.
  // kPage + 0x1000 would need the second entry, which is not filled in.
  constexpr u32 kGuestBytes = 0x100000, kDir = 0x10000, kTable = 0x11000, kPage = 0x400000;
  fake::set_image(kGuestBytes);
  p->v_memimg = vm86_memimg{8, 9, kGuestBytes, 0, 0, 0, 0, 0, 0, 0, 0, 0x10000, kGuestBytes - 0x1000};
  nxe_set_vm86p(p);
  nxe_mark_vm86();
  auto guest_word = [](u32 at) -> u32& { return *reinterpret_cast<u32*>(fake::image() + at); };
  guest_word(kDir + 4) = kTable | 0x7;
  guest_word(kTable) = 0x20000 | 0x7;  // linear 4 MB: present, writable, user
  enum class got { host, module, guest };
  // Error bit 0 means the page was present, bit 1 a write and bit 2 user mode, so 0x7 is a user
  // write to a write-protected page, the form a tracked page gives. The rows without paging come
  // first because the paging context, once made, stays for the rest.
  const struct {
    const char* what;
    bool paging, tracking, kernel;
    u32 address, error;
    int host_resolves;
    got expected;
  } rows[] = {
      {"paging off, tracking off", false, false, false, 0x1000, 0x6, 1, got::host},
      {"paging off, a write to a tracked page", false, true, false, 0x500000, 0x7, 1, got::module},
      {"paging off, tracking on, a page the host has not", false, true, false, 0x600000, 0x4, 0, got::host},
      {"paging off, kernel code", false, true, true, 0x500000, 0x2, 1, got::host},
      {"paging on, a page the guest maps", true, false, false, kPage, 0x4, 0, got::module},
      {"paging on, a page the guest has not", true, false, false, kPage + 0x1000, 0x4, 0, got::guest},
      {"paging on, a tracked page written", true, true, false, kPage, 0x7, 0, got::module},
      {"paging on, kernel code", true, false, true, kPage, 0x0, 0, got::host},
  };
  for (const auto& row : rows) {
    fresh_frame();
    g_host_traps.clear();
    p->v_irbits = 0;
    // The guest's paging is set up once, on the first row that needs it; later rows find v_curctx
    // set and use the same context.
    if (row.paging && !p->v_curctx) {
      ASSERT_EQ(_V_win_page(p, 1, 1, kDir), 0);
    }
    if (row.paging) p->vm86_mode |= VM86MD_PAGING;  // the fresh frame cleared the mode
    if (row.tracking) {
      ASSERT_EQ(_V_set_dsp_virtbase(p, row.address & ~0xfffu), 0);
    }
    pm_guest(0x23, 0x2b);
    // Comes after pm_guest(), which sets CS itself.
    if (row.kernel) frame.regs.cs = 0x10;
    frame.regs.error = row.error;
    fake::cr2() = row.address;
    fake::set_upageflt(row.host_resolves);
    // The counter runs on over the rows, so only the difference made by this call is checked.
    int returns = fake::trap_returns();
    _V_vxl_page_fault(r());
    switch (row.expected) {
      case got::host:
        EXPECT_EQ(g_host_traps, std::vector<u32>{14}) << row.what;
        // The host's handler reads CR2 itself, so the module may not lose the value while it
        // decides whose fault it is.
        EXPECT_EQ(fake::cr2(), row.address) << row.what << ": the host finds the faulting address";
        break;
      case got::module:
        EXPECT_TRUE(g_host_traps.empty()) << row.what;
        EXPECT_EQ(fake::trap_returns(), returns + 1) << row.what;
        // A fault that the module resolved must leave nothing queued, or the guest would get a
        // page fault for an access that can now succeed.
        EXPECT_FALSE(p->v_irbits & VI_PGFAULT) << row.what;
        break;
      case got::guest:
        // Queued, and delivered on the way back: without a guest IDT here, through the emulator.
        EXPECT_TRUE(g_host_traps.empty()) << row.what;
        EXPECT_EQ(p->v_cr2, row.address) << row.what;
        EXPECT_EQ(r()->cs, kEmCs) << row.what;
        EXPECT_EQ(reinterpret_cast<const u32*>(uintptr_t(r()->esp))[2], 14u) << row.what;
        EXPECT_EQ(reinterpret_cast<const u32*>(uintptr_t(r()->esp))[3], row.error) << row.what;
        break;
    }
    if (row.tracking && row.expected == got::module) {
      // Asks about one page, so bit 0 is the only bit the mask can have.
      u32 mask = _V_chk_dirty(p, row.address & ~0xfffu, 1);
      EXPECT_EQ(mask, 1u) << row.what << ": the write is recorded";
    }
    // Stops tracking after each row; otherwise the page tracked in one row would still be tracked
    // in the next.
    _V_set_dsp_virtbase(p, 0);
  }
  _V_vpg_cleanup(p);
  // Each page the guest's paging took a reference on has to be given back by the cleanup, so any
  // leak in the rows above shows here.
  EXPECT_EQ(fake::total_page_refs(), 0);
  nxe_clear_vm86();
  nxe_set_vm86p(nullptr);
}

TEST_F(TrapRouting, ACoprocessorErrorKeepsTheStatusWordAndClearsTheExceptions) {
  v86_guest();
  p->v_cr0 = 0x10;
  p->v_eqp_byte = 0x3f;
  // Taking away 0x84, bits 7 and 2, leaves 0x3800, which is TOP alone. The clear must therefore
  // remove the exception bits without resetting the register stack.
  fake::fpu_status() = 0x3884;  // ZE, ES and B with TOP 7
  set_trap(0x10);
  p->v_irbits = 0;
  ASSERT_EQ(_V_vm86_trap(r()), VXL_TRAP_DONE);
  // The status word has to be saved before the clear, which would otherwise destroy the only
  // record of which exception occurred.
  EXPECT_EQ(p->v_fpsw, 0x3884);
  EXPECT_EQ(fake::fpu_clears(), 1);
  EXPECT_EQ(fake::fpu_status(), 0x3800) << "the exceptions cleared";
  EXPECT_TRUE(p->v_irbits & 0x40000) << "exception 16 for the emulator on the way back";
  p->v_eqp_byte = 0x3d;
  EXPECT_EQ(_V_vm86_trap(r()), VXL_TRAP_HOST) << "without a coprocessor";
  // The count is still 1 from the first half: a trap that is passed to the host must leave the
  // coprocessor's exceptions for the host to find.
  EXPECT_EQ(fake::fpu_clears(), 1);
}

// Bit 0 of the error code says the fault arose while an external event was being delivered. Only
// then is DR6 consulted, and a breakpoint bit counts only if DR7 enables the same breakpoint: 0x8
// is G1 and matches B1, 0x1 is L0 and does not.
TEST_F(TrapRouting, AKernelProtectionFaultFromADebugEventIsADebugTrap) {
  const struct {
    u32 error, dr6, dr7;
    bool debug;
  } cases[] = {
      {0x1, 0x4000, 0, true},     // single step
      {0x1, 0x8000, 0, true},     // task switch
      {0x1, 0x2, 0x8, true},      // B1 with L1... G1 enabled
      {0x1, 0x2, 0x1, false},     // B1 with only breakpoint 0 enabled
      {0x0, 0x4000, 0, false},    // not an external event
  };
  for (const auto& c : cases) {
    fresh_frame();
    g_host_traps.clear();
    p->v_irbits = 0;
    frame.regs.cs = 0x10;
    frame.regs.error = c.error;
    fake::dr6() = c.dr6;
    fake::dr7() = c.dr7;
    _V_gp_trap(r());
    // The host gets vector 1 in place of 13. A fault that is no debug event does not reach it at
    // all and ends the session instead.
    EXPECT_EQ(g_host_traps, c.debug ? std::vector<u32>{1} : std::vector<u32>{}) << std::hex << c.dr6 << " " << c.dr7;
    EXPECT_EQ((p->v_irbits & VI_SHUTDOWN) != 0, !c.debug) << std::hex << c.dr6 << " " << c.dr7;
  }
}

// An interrupt gate (intgate 1) enters its handler with IF clear whatever EFLAGS held. A trap gate
// leaves IF as it was in the interrupted code, so EFLAGS 0x202 gives enabled and 0x002 disabled.
TEST_F(TrapRouting, GiveToHostReproducesTheHostGatesInterruptState) {
  const struct {
    u8 intgate;
    u32 eflags;
    bool enabled;
  } cases[] = {{1, 0x202, false}, {1, 0x002, false}, {0, 0x202, true}, {0, 0x002, false}};
  for (const auto& c : cases) {
    _V_unix_idtfns[0].intgate = c.intgate;
    frame.regs.eflags = c.eflags;
    set_trap(0);
    // Starts from the opposite of the expected state, so the handler can see the right one only if
    // _V_give_to_host sets it.
    if (c.enabled) {
      cli();
    } else {
      sti();
    }
    _V_give_to_host(r());
    EXPECT_EQ(g_host_if != 0, c.enabled) << int(c.intgate) << " " << c.eflags;
  }
}

TEST_F(TrapRouting, ABadGuestSegmentOnTheHostsReturnEndsTheSession) {
  for (void (*stub)(nxe_regs*) : {_V_seg_np, _V_stack_flt, _V_gp_trap}) {
    fresh_frame();
    p->v_irbits = 0;
    v86_guest();
    // With the VM bit clear and a kernel CS the frame is that of host code, while the session
    // still describes a guest. That is how a fault on loading the guest's segments during the
    // return looks. Passing it on would blame the host for the guest's bad selector, so the
    // session ends.
    frame.regs.eflags = 0x202;
    frame.regs.cs = 0x10;  // the host's own return path
    stub(r());
    EXPECT_TRUE(p->v_irbits & VI_SHUTDOWN);
    EXPECT_TRUE(g_host_traps.empty());
  }
}

}  // namespace
