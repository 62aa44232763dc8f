// The resume's flags in both forms, and the frame it builds.
#include <gtest/gtest.h>

#include "dispatch/resume.h"
#include "dispatch_fixture.h"
#include "startup/em_state.h"

namespace {

TEST(ResumeFlags, ProtectedModeForm) {
  struct Row {
    const char* what;
    uint32_t flags;
    bool held, remapped, debug_step;
    uint32_t want;
  };
  // IOPL 0 goes out as 2, which adds 0x2000; holding clears IF (0x200) and sets TF (0x100). So
  // 0x0202 becomes 0x2202 when nothing is held, 0x2102 when held, and 0x2302 when merely remapped.
  // Held wins where both apply.
  const Row rows[] = {
      {"no NT of the guest's own, IF kept, IOPL 0 given as 2", 0x0202, false, false, false, 0x2202},
      {"the guest's own NT kept", 0x4202, false, false, false, 0x6202},
      {"held: one step with IF off", 0x0202, true, false, false, 0x2102},
      {"held with IF already off", 0x0002, true, false, false, 0x2102},
      {"held and remapped: IF off", 0x0202, true, true, false, 0x2102},
      {"remapped: stepped with the guest's IF", 0x0202, false, true, false, 0x2302},
      {"remapped with IF off", 0x0002, false, true, false, 0x2102},
      {"the guest's TF dropped", 0x0302, false, false, false, 0x2202},
      {"the guest's TF kept for the debug step", 0x0302, false, false, true, 0x2302},
      {"the debug step without the guest's TF", 0x0202, false, false, true, 0x2202},
      {"IOPL 3 kept", 0x3202, false, false, false, 0x3202},
      {"IOPL 1 kept", 0x1202, false, false, false, 0x1202},
  };
  for (const Row& r : rows)
    EXPECT_EQ(emPMResumeFlags(r.flags, r.held, r.remapped, r.debug_step), r.want) << r.what;
}

TEST(ResumeFlags, RealAndVirtual8086Form) {
  struct Row {
    const char* what;
    uint32_t flags;
    // pe set means a virtual-8086 task under protected mode; clear means real mode.
    bool fp_step, pe, debug_step;
    uint32_t want;
  };
  // Bit 0x20000 is VM. The same TF is kept with pe set (0x20302 gives 0x22302) and dropped without
  // it (0x0302 gives 0x2202), unless the debug step asks for it.
  const Row rows[] = {
      {"NT cleared, IOPL 0 given as 2", 0x4202, false, false, false, 0x2202},
      {"the coprocessor steps", 0x0202, true, false, false, 0x2302},
      {"real mode: the guest's TF is the module's", 0x0302, false, false, false, 0x2202},
      {"a virtual-8086 task keeps its TF", 0x20302, false, true, false, 0x22302},
      {"a virtual-8086 task without TF", 0x20202, false, true, false, 0x22202},
      {"the debug step with the guest's TF", 0x0302, false, false, true, 0x2302},
      {"IOPL 3 kept", 0x3202, false, false, false, 0x3202},
  };
  for (const Row& r : rows)
    EXPECT_EQ(emRealResumeFlags(r.flags, r.fp_step, r.pe, r.debug_step), r.want) << r.what;
}

class ResumeTest : public fixture::Dispatch {};

TEST_F(ResumeTest, ProtectedModeFrameFromTheShadows) {
  struct Row {
    const char* what;
    uint16_t ds_shadow;  // the host's DS selector
    uint32_t pending;
    uint32_t flags;
    bool if_forced;
  };
  // All rows start from flags 0x4202, and the IOPL adds 0x2000. The changed DS shadow adds TF for
  // 0x6302; the pending step adds TF and takes IF away for 0x6102.
  const Row rows[] = {
      {"nothing held", fixture::kData0 | 2, EM_STEP_NONE, 0x6202, false},
      {"a proxied register steps with the guest's IF", 0xfb7e, EM_STEP_NONE, 0x6302, false},
      {"a pending step holds", fixture::kData0 | 2, EM_STEP_SS_HELD, 0x6102, true},
  };
  for (const Row& r : rows) {
    fresh();
    vflags = 0x4202;  // the guest's own NT
    // Gives every register the usual host selector, the guest's with RPL 2, so that the row's DS
    // shadow is the one possible difference.
    for (int s = 0; s < EM_SEGMENT_REGISTERS; ++s) emShadowSel[s] = uint16_t((emSegs[s].selector & 0xfffc) | 2);
    emSegs[EM_DS].selector = fixture::kData0;
    emShadowSel[EM_DS] = r.ds_shadow;
    emDispatch.pending_step = r.pending;
    // The resume does not return to its caller in the ordinary way; the helper catches it and
    // leaves the built frame in resumed_frame.
    ASSERT_TRUE(fixture::resumed([] { emResume(&emFixedFrame()); })) << r.what;
    const EmEntryFrame& f = fixture::resumed_frame;
    EXPECT_EQ(f.kernel.eflags, r.flags) << r.what;
    EXPECT_EQ(f.ds, r.ds_shadow) << r.what;
    EXPECT_EQ(f.kernel.cs, fixture::kCode0 | 2u) << r.what;
    EXPECT_EQ(f.kernel.cr0, emCR0) << r.what;
    // Remembers that the guest's IF was on although the frame says off; the next event uses it to
    // give IF back.
    EXPECT_EQ(emDispatch.if_forced_off, r.if_forced) << r.what;
    EXPECT_TRUE(emDispatch.guest_nt) << r.what;
    EXPECT_TRUE(emDispatch.guest_iopl0) << r.what << ": IOPL 0 went out as 2";
    EXPECT_FALSE(emDispatch.not_pm_resume) << r.what;
  }
}

TEST_F(ResumeTest, RealModeFrameFromTheCaches) {
  real_mode();
  // NT, TF and IF are set. The first two must be gone from the frame, and the added IOPL 2 gives
  // 0x2202.
  vflags = 0x4302;
  frame().kernel.esp = 0x12345678;
  ASSERT_TRUE(fixture::resumed([] { emResume(&emFixedFrame()); }));
  const EmEntryFrame& f = fixture::resumed_frame;
  // A real-mode selector is the segment's base divided by 16, taken from the cache and not from a
  // shadow selector.
  EXPECT_EQ(f.kernel.cs, fixture::kCodeBase >> 4);
  EXPECT_EQ(f.kernel.ds, fixture::kDataBase >> 4);
  EXPECT_EQ(f.kernel.ss, fixture::kStackBase >> 4);
  EXPECT_EQ(f.kernel.esp, 0x5678u) << "ESP of 16 bits";
  EXPECT_EQ(f.kernel.eflags, 0x2202u);
  // Tells the next event that the last resume was not a protected-mode one; the test above expects
  // the opposite.
  EXPECT_TRUE(emDispatch.not_pm_resume);
  EXPECT_FALSE(emDispatch.guest_nt) << "real mode has no nesting";
  EXPECT_TRUE(emDispatch.guest_iopl0) << "IOPL 0 went out as 2";
}

}  // namespace
