// int 0x22 from the emulator: RESUME and the kernel functions 3 to 9.
#include <gtest/gtest.h>

#include "devices/iomon.h"
#include "devices/pic.h"
#include "handover/em_setup.h"
#include "test/trap_fixture.h"
#include "traps/em_kfuncs.h"

namespace {

// Runs _V_vxlpmkfunc as the emulator's int 0x22 would and checks the registers, session fields,
// TSS and host CR0 it leaves. call() sets the emulator's registers with the function number in EAX
// and enters the kernel function at once, so a test must fill resume_frame() and the session
// first. guest() gives the fields it fixes distinct values, so that a mixed-up field shows in the
// checks. The loops over RESUME cases begin with fresh_frame(), because a resume overwrites the
// registers of the frame.
class KfuncTest : public TrapTest {
 protected:
  static constexpr u32 kEmEflags = 0x1202;  // IOPL 1, IF: the emulator's own flags
  static constexpr u32 kInt22At = 0xbf003000;

  // The emulator at its int 0x22 with function fn; its ESP points 44 bytes below the resume frame.
  void call(u32 fn) {
    frame.regs.cs = kEmCs, frame.regs.ss = kEmSs;
    frame.regs.eip = kInt22At;
    frame.regs.esp = addr(stack + 64);
    frame.regs.eflags = kEmEflags;
    frame.regs.eax = fn;
    _V_vxlpmkfunc(r());
  }
  pmkf_resume& resume_frame() { return *reinterpret_cast<pmkf_resume*>(stack + 64 + 11); }
  pmkf_resume guest(u32 cr0, u32 eflags, u32 cs, u32 ss) {
    return pmkf_resume{0xaaaa5555, 0xc2c2, cr0, 13, 0, 0x1234, cs, eflags, 0x8000, ss, 0x11, 0x22, 0x33, 0x44};
  }
};

TEST_F(KfuncTest, ResumeCombinesFlagsForcesVmWithoutPeAndRingTwoForGuestPrivilegeZero) {
  // Protected-mode results carry IF, IOPL 1 and NT whatever the frame says: 0x3ed7 loses its IOPL
  // 3 and becomes 0x5ed7, and 0 becomes 0x5202. Virtual-8086 results carry VM in place of NT, so
  // 0x0246 becomes 0x21246.
  const struct {
    const char* what;
    u32 cr0, eflags, cs, ss;
    bool start_protected;  // the task had the protected-mode layout, descriptors swapped
    u32 real_eflags, real_cs, real_ss, mode_bits;
    u8 swapped;
  } cases[] = {
      {"protected mode, CS and SS of RPL 0 run at ring 2, with the real NT", 0x80000011, 0x3ed7, 0x28, 0x30, true,
       0x5ed7, 0x2a, 0x32, VM86MD_PROTECTED, 1},
      {"protected mode, RPL 3 stays", 0x11, 0x0202, 0x23, 0x2b, false, 0x5202, 0x23, 0x2b, 0, 1},
      {"the guest's own NT in the virtual flags", 0x11, 0x4202, 0x23, 0x2b, false, 0x5202, 0x23, 0x2b, 0, 1},
      {"PE clear enters virtual-8086 mode though the frame lacks VM", 0x10, 0x0246, 0x1000, 0x2000, true,
       0x21246, 0x1000, 0x2000, 0, 0},
      {"PE clear with TF: the real-mode guest single-steps", 0x10, 0x0346, 0x1000, 0x2000, true,
       0x21346, 0x1000, 0x2000, VM86MD_REAL_TF, 0},
      {"PE set with VM: the guest system's virtual-8086 task", 0x80000011, 0x23202, 0x1000, 0x2000, true,
       0x21202, 0x1000, 0x2000, 0, 0},
      {"IF and IOPL of the frame do not reach the real flags", 0x11, 0x0000, 0x1013, 0x101b, false,
       0x5202, 0x1013, 0x101b, 0, 1},
  };
  for (const auto& c : cases) {
    fresh_frame();
    // Gives the cases that leave protected mode a layout and swapped descriptors to undo. Without
    // it a protected-mode resume sets the swapped mark but leaves VM86MD_PROTECTED clear.
    if (c.start_protected) {
      _V_vxl_to_protected_mode(p);
      p->v_emdscr_swapped = 1;
    }
    resume_frame() = guest(c.cr0, c.eflags, c.cs, c.ss);
    call(PMKF_RESUME);
    EXPECT_EQ(r()->eflags, c.real_eflags) << c.what;
    EXPECT_EQ(r()->cs, c.real_cs) << c.what;
    EXPECT_EQ(r()->ss, c.real_ss) << c.what;
    EXPECT_EQ(p->vm86_mode & (VM86MD_PROTECTED | VM86MD_REAL_TF), c.mode_bits) << c.what;
    // A fault from virtual-8086 mode pushes four more segment words, 16 bytes, so the
    // protected-mode stack top lies that much lower.
    EXPECT_EQ(tss.esp0, (c.mode_bits & VM86MD_PROTECTED) ? 0x1000u - 16 : 0x1000u) << c.what;
    EXPECT_EQ(p->v_emdscr_swapped, c.swapped) << c.what;
    // The mask keeps IF, IOPL, NT, VM and AC: 0x3ed7 is held as 0x3200. The value comes from the
    // frame, so a VM bit forced into the real flags does not show here.
    EXPECT_EQ(p->v_flags, c.eflags & 0x67200) << c.what;
    EXPECT_EQ(p->v_cr0, c.cr0) << c.what;
    EXPECT_EQ(p->v_cr2, 0xc2c2u) << c.what;
    EXPECT_EQ(r()->eax, 0xaaaa5555u) << c.what;
    EXPECT_EQ(r()->eip, 0x1234u) << c.what;
    EXPECT_EQ(r()->esp, 0x8000u) << c.what;
    EXPECT_EQ(r()->v86_es, 0x11u) << c.what;
    EXPECT_EQ(r()->v86_ds, 0x22u) << c.what;
    EXPECT_EQ(r()->v86_fs, 0x33u) << c.what;
    EXPECT_EQ(r()->v86_gs, 0x44u) << c.what;
  }
}

TEST_F(KfuncTest, ResumeSetsTsWhenTheGuestTurnsTsOrEmOn) {
  const struct {
    const char* what;
    bool coproc;
    u32 old_cr0, new_cr0;
    bool ts;
  } cases[] = {
      {"TS turned on", true, 0x11, 0x19, true},
      {"EM turned on", true, 0x11, 0x15, true},
      {"TS already on", true, 0x19, 0x19, false},
      {"no coprocessor", false, 0x11, 0x19, false},
  };
  for (const auto& c : cases) {
    fresh_frame();
    // Host TS starts clear, so finding it set afterwards is the work of the resume.
    fake::cr0() &= ~0x8ul;
    // The two values differ in bit 1 alone, which tells whether there is a coprocessor.
    p->v_eqp_byte = c.coproc ? 0x3f : 0x3d;
    p->v_cr0 = c.old_cr0;
    resume_frame() = guest(c.new_cr0, 0x202, 0x23, 0x2b);
    call(PMKF_RESUME);
    EXPECT_EQ((fake::cr0() & 0x8) != 0, c.ts) << c.what;
  }
}

TEST_F(KfuncTest, AnUnreadableResumeFrameEndsTheMachine) {
  frame.regs.cs = kEmCs;
  frame.regs.eip = kInt22At;
  frame.regs.esp = 0xfff80000;
  frame.regs.eax = PMKF_RESUME;
  _V_vxlpmkfunc(r());
  EXPECT_TRUE(p->v_irbits & VI_SHUTDOWN);
  EXPECT_EQ(fake::signals_sent(), 1);
  EXPECT_EQ(r()->cs, kEmCs) << "nothing resumes from uninitialised words";
  // EIP has moved past the two-byte INT although the resume failed.
  EXPECT_EQ(r()->eip, kInt22At + 2);
}

TEST_F(KfuncTest, FunctionsThreeToNine) {
  ASSERT_EQ(_V_add_default(p), 1);
  p->v_eqp_byte = 0x3f;
  call(PMKF_FPU_IRQ);
  EXPECT_TRUE(reinterpret_cast<v8259_pair*>(_V_master_pic(p))->slave.irr & (1 << 5)) << "IRQ 13 raised";

  call(PMKF_FASTPM_ON);
  EXPECT_TRUE(p->v_irbits & VI_FASTPM);
  call(PMKF_FASTPM_OFF);
  EXPECT_FALSE(p->v_irbits & VI_FASTPM);

  fake::cr0() &= ~0x8ul;
  call(PMKF_SET_TS);
  EXPECT_TRUE(p->vm86_mode & VM86MD_SET_TS);
  EXPECT_TRUE(fake::cr0() & 0x8);

  // The host's TS may go only when the coprocessor is in use and the guest has neither TS (0x8)
  // nor EM (0x4) in its own CR0; the session's mark goes in each case.
  const struct {
    const char* what;
    u8 used;
    u32 v_cr0;
    bool ts_after;
  } clr[] = {
      {"coprocessor used, guest TS clear", 1, 0x11, false},
      {"not used yet", 0, 0x11, true},
      {"guest has TS", 1, 0x19, true},
      {"guest has EM", 1, 0x15, true},
  };
  for (const auto& c : clr) {
    fake::cr0() |= 0x8;
    p->vm86_mode |= VM86MD_SET_TS;
    p->v_fpu_used = c.used;
    p->v_cr0 = c.v_cr0;
    call(PMKF_CLR_TS);
    EXPECT_FALSE(p->vm86_mode & VM86MD_SET_TS) << c.what;
    EXPECT_EQ((fake::cr0() & 0x8) != 0, c.ts_after) << c.what;
  }

  call(PMKF_GET_FPSW);
  EXPECT_EQ(r()->eax, 0u) << "no coprocessor error yet";
  p->v_fpsw = 0x8081;
  frame.regs.eax = 0xffff0009;
  call(PMKF_GET_FPSW);
  EXPECT_EQ(r()->eax, 0x8081u);
}

TEST_F(KfuncTest, OtherFunctionNumbersOnlyStepOverTheInstruction) {
  for (u32 fn : {0u, 1u, 10u, 0x22u}) {
    fresh_frame();
    // All three words start at zero, so the single OR at the end shows a change in any of them.
    p->v_irbits = 0, p->vm86_mode = 0, p->v_flags = 0;
    call(fn);
    EXPECT_EQ(r()->eip, kInt22At + 2) << fn;
    EXPECT_EQ(r()->eax, fn) << fn;
    EXPECT_EQ(r()->cs, kEmCs) << fn;
    EXPECT_EQ(p->v_irbits | p->vm86_mode | p->v_flags, 0u) << fn;
  }
}

}  // namespace
