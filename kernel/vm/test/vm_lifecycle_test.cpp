// The session's server and virtual machine process, the trap gates and the
// machine's sleep, against the test double.
#include <cstring>

#include "test/module_fixture.h"
#include "devices/cmos.h"
#include "devices/iomon.h"
#include "traps/trap_stubs.h"
#include "v86/kfuncs.h"
#include "v86/v86mon.h"
#include "v86/vm_sleep.h"
#include "vm/vm_gates.h"
#include "vm/vm_proc.h"
#include "vm/vm_server.h"

namespace {

using VmLifecycle = ModuleTest;

// A gate keeps the handler's upper half in the high word and its lower half in the low word:
// {0x00101234, 0xc0008f00} gives 0xc0001234.
u32 offset_of(const nxe_desc& gate) { return (gate.high & 0xffff0000) | (gate.low & 0xffff); }

TEST_F(VmLifecycle, TheServerGetsTheCoprocessorOnlyWhenAskedAndAvailable) {
  const struct {
    int fp_hw;
    u32 wanted;
    // The coprocessor bit 0x2 turns 0x3d into 0x3f, and it takes both the hardware flag and the
    // request.
    u8 equip;
  } cases[] = {{1, 1, 0x3f}, {0, 1, 0x3d}, {1, 0, 0x3d}};
  for (const auto& c : cases) {
    vm86* p = open_session(0);
    _V_use_fp_hw = c.fp_hw;
    EXPECT_EQ(_V_makevmsvr(p, c.wanted), 0);
    EXPECT_EQ(p->v_eqp_byte, c.equip) << c.fp_hw << " " << c.wanted;
    EXPECT_EQ(p->v_memimg.memfd, -1);
    EXPECT_EQ(p->v_svrpid, u32(current->pid));
    _V_task_close(0);
  }
  // _V_use_fp_hw is global to the module, so the last case's value must not reach other tests.
  _V_use_fp_hw = 1;
}

TEST_F(VmLifecycle, AProcessIsPreparedOnce) {
  vm86* p = open_session(0);
  EXPECT_EQ(_V_prepvmproc(p), 0);
  EXPECT_EQ(_V_prepvmproc(p), 0);
  // Both calls answer 0, but REGF_PREPARED stops the second before the record is touched; two
  // lowerings would leave 0x1000 - 48.
  EXPECT_EQ(fake::proc_record()[1], 0x1000u - 24);
  _V_task_close(0);
}

TEST_F(VmLifecycle, GatesGoInOnceOverTheHostsAndComeBackOut) {
  const nxe_desc host_gp{0x00101234, 0xc0008f00};  // a trap gate of the host
  nxe_set_idt_entry(13, &host_gp, nullptr);
  // Counted from here so that planting the host's gate above is left out of the difference.
  int before = fake::idt_sets();
  vm86* a = open_session(0);
  ASSERT_EQ(_V_makevmproc(a), 0);
  fake::set_process(101, 1000);
  vm86* b = open_session(1);
  ASSERT_EQ(_V_makevmproc(b), 0);
  EXPECT_EQ(fake::idt_sets() - before, VXL_NIDTFUNCS) << "the second process finds the gates in place";
  nxe_desc gp = fake::idt_gate(13);
  EXPECT_EQ(offset_of(gp), u32(reinterpret_cast<uintptr_t>(&_V_gp_trap)));
  EXPECT_EQ(gp.high & 0xffff, 0x8e00u) << "present, DPL 0, interrupt gate";
  EXPECT_EQ(_V_unix_idtfns[13].handler, 0xc0001234u);
  // The host's type bits are 0xf00, not the 0xe00 of an interrupt gate, so the record says 0 here.
  EXPECT_EQ(_V_unix_idtfns[13].intgate, 0);
  EXPECT_EQ(_V_unix_idtfns[2].handler, u32(reinterpret_cast<uintptr_t>(&_V_idt_err))) << "a vector left to the host";
  _V_task_close(1);
  fake::set_process(100, 1000);
  _V_task_close(0);
  // The unload puts the host's gates back.
  cleanup_module();
  // Only gates recorded with the present bit are written back; 0x8f00 has it, so both words return
  // unchanged.
  EXPECT_EQ(fake::idt_gate(13).low, host_gp.low);
  EXPECT_EQ(fake::idt_gate(13).high, host_gp.high);
  // The unload was part of the test, so the module is loaded again before the test ends.
  ASSERT_EQ(init_module(), 0);
}

// The guest's sleep word at 0x4e0 and its virtual IF decide whether the machine sleeps.
TEST_F(VmLifecycle, SleepByTheSleepWordAndTheVirtualInterruptFlag) {
  // _V_dos_base holds 32 bits, so the buffer's address must fit in them; 0x1000 bytes are enough
  // to cover the sleep word at 0x4e0.
  alignas(4) static u8 dos[0x1000];
  _V_dos_base = u32(reinterpret_cast<uintptr_t>(dos));
  const struct {
    const char* what;
    u16 word;
    u32 flags, irbits;
    bool sleeps, shut_down;
    u32 flags_after;
    // The yield case leaves before the interrupt flag is looked at, so flags of 0 neither change
    // nor cause a shutdown. In the first case bit 0x8 sets VF_IF before the machine sleeps, hence
    // 0x200 afterwards.
    int yields;
  } cases[] = {
      {"halted with interrupts off", 0x8, 0, 0, true, false, VF_IF, 0},
      {"interrupts on", 0, VF_IF, 0, true, false, VF_IF, 0},
      {"an interrupt already pending", 0, VF_IF, VI_IRQPND, false, false, VF_IF, 0},
      {"neither", 0, 0, 0, false, true, 0, 0},
      {"a yield only", 0x8000, 0, 0, false, false, 0, 1},
  };
  for (const auto& c : cases) {
    vm86* p = open_session(0);
    // Without this mark the sleep would be refused as an invalid state and every case would end in
    // a shutdown.
    nxe_mark_vm86();
    // _V_shutdown is handed only the saved frame, so the frame has to name the session for
    // VI_SHUTDOWN to show up in p.
    fake::regbase()->session = u32(reinterpret_cast<uintptr_t>(p));
    p->v_state = VS_RUNNING;
    p->v_flags = c.flags;
    p->v_irbits = c.irbits;
    std::memcpy(dos + 0x4e0, &c.word, sizeof c.word);
    int slept = 0;
    // The virtual PIC's wake-up while the machine sleeps.
    fake::on_sleep([&] {
      ++slept;
      EXPECT_EQ(p->v_state, VS_SLEEPING) << c.what;
      // A real wake-up sets the machine running itself; the sleeping side does so only when it
      // finds the state still VS_SLEEPING.
      p->v_state = VS_RUNNING;
    });
    int yields = fake::yields();
    fake::clear_log();
    _V_f86_sleepvm86(p);
    EXPECT_EQ(slept, c.sleeps ? 1 : 0) << c.what;
    // The timer is armed just before the wait, so the cases that return earlier leave timeout_id
    // at 0.
    EXPECT_EQ(p->timeout_id != 0, c.sleeps) << c.what << ": the clock is armed for the sleep";
    EXPECT_EQ(p->v_flags & VF_IF, c.flags_after) << c.what;
    // This holds for the shutdown case too: the request shows in v_irbits, not in the state.
    EXPECT_EQ(p->v_state, VS_RUNNING) << c.what;
    EXPECT_EQ(fake::log_count("!CLIHLT and !INTFLG in sleep"), c.shut_down ? 1 : 0) << c.what;
    EXPECT_EQ((p->v_irbits & VI_SHUTDOWN) != 0, c.shut_down) << c.what;
    EXPECT_EQ(fake::yields() - yields, c.yields) << c.what;
    // The callback refers to locals of this round and must be gone before they are.
    fake::on_sleep(nullptr);
    _V_task_close(0);
  }
  _V_dos_base = 0;
}

TEST_F(VmLifecycle, KernelCallWordsTheServerByteAndTheCmosRecord) {
  alignas(4) static u8 dos[0x1000];
  _V_dos_base = u32(reinterpret_cast<uintptr_t>(dos));
  vm86* p = open_session(0);
  const u16 not_a_call = 0x0200;
  std::memcpy(dos + 0x100, &not_a_call, sizeof not_a_call);
  int slept = 0;
  fake::on_sleep([&] { ++slept; });
  // The word at 0x100 is no kernel call; the sleep counter checked below shows that this did not
  // end up in the sleep function.
  EXPECT_EQ(_V_from86(p, 0x100, 0x00100000), 1);
  EXPECT_EQ(_V_f86_kfunc(p, 1), 1) << "display synchronisation without a display";
  EXPECT_EQ(slept, 0);
  fake::on_sleep(nullptr);

  // Static because the handler below must convert to a plain function pointer, which a lambda with
  // captures cannot do.
  static u32 passed;
  vpistruct server{};
  server.v_vpiexfunc = reinterpret_cast<void*>(+[](vpistruct*, const u32* data, int length, u32*) {
    passed = length == 4 ? *data : 0;
    return 1;
  });
  EXPECT_EQ(_V_f86_sendsvr(p, 2), -1) << "no server device yet";
  p->v_svrdev = &server;
  // Function 0 is refused even with a device present, while 2 reaches the handler as a four-byte
  // value and its answer 1 comes back.
  EXPECT_EQ(_V_f86_sendsvr(p, 0), -1);
  EXPECT_EQ(_V_f86_sendsvr(p, 2), 1);
  EXPECT_EQ(passed, 2u);
  // The device record lives on this stack frame, so the session lets go of it before closing.
  p->v_svrdev = nullptr;

  EXPECT_EQ(_V_find_cmos(p), nullptr);
  ASSERT_EQ(_V_add_default(p), 1);
  vcmos* cmos = _V_find_cmos(p);
  ASSERT_NE(cmos, nullptr);
  // Register 0x10 must agree with the floppy byte from which _V_patch_flop derives the drives
  // present.
  EXPECT_EQ(cmos->regs[0x10], _V_get_cmosflop_info());
  _V_task_close(0);
  _V_dos_base = 0;
}

}  // namespace
