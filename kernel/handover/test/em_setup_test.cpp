// The emulator's set-up commands, the memory-image layout and the guest's mappings.
#include <cstring>

#include "test/module_fixture.h"

#include "core/cpu_class.h"
#include "devices/cmos.h"
#include "handover/descriptors.h"
#include "handover/em_records.h"
#include "handover/em_setup.h"
#include "handover/hlt_patches.h"
#include "memory/guest_map.h"
#include "memory/memimg_layout.h"

namespace {

// Runs the emulator's set-up commands against a session with a private TSS and checks the session
// fields, the TSS and the calls recorded by the test double. Set-up comes in two stages: a ring-3
// emulator is recorded first, then a ring-1 one, which needs its code descriptor in the LDT and a
// TSS to hold the ring-1 stack. Refused commands are checked for leaving the earlier state alone.
// The remaining tests cover the parameter exchange, the ring-0 stack layout, the memory image,
// guest mappings and the HLT patch table.
constexpr u32 kUnmapped = 0xfff00000;
// Requests live in static memory: the test double takes the top of the address space (the stack) as unmapped.
nxe_tss g_tss;
em_setup g_setup;
dscr_req g_code;
em_load_args g_args;
em_kernel_info g_info;
memimg g_memimg;

u32 at(const void* p) { return u32(reinterpret_cast<uintptr_t>(p)); }

class EmSetupTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    p = open_session(0);
    // The TSS is static and outlives a test, so ss1 and esp1 from an earlier one must be wiped.
    // The 0x1000 set next is the virtual-8086 value of esp0 that the mode switch test starts from.
    std::memset(&g_tss, 0, sizeof g_tss);
    g_tss.esp0 = 0x1000;
    p->v_tss = &g_tss;
  }
  void TearDown() override {
    _V_task_close(0);
    ModuleTest::TearDown();
  }
  int setup(em_setup s) {
    g_setup = s;
    return _V_setup_em(p, at(&g_setup));
  }
  void place_emulator_code() {
    g_code = dscr_req{0x35, 0, 0xbffff, 0xba, 0xc};
    ASSERT_EQ(_V_set_ldt_dscr(p, at(&g_code)), 0);
  }
  vm86* p = nullptr;
};

// The order is code selector, virtual-8086 entry, protected-mode entry, stack selector, stack top.
// Here the selectors are GDT ones at ring 3; kRing1 uses LDT ones at ring 1.
constexpr em_setup kFirst = {0x1013, 0xbf002044, 0xbf002054, 0x101b, 0xbf002040};
constexpr em_setup kRing1 = {0x35, 0xbf00206c, 0xbf002084, 0x3d, 0xbf002040};

TEST_F(EmSetupTest, OnlyAUsableEmulatorIsRecorded) {
  // Selector 0x3 is null despite its privilege bits, since its index is 0. A stack top of 0x20
  // leaves 32 bytes, less than the 52 an event takes.
  struct {
    const char* what;
    em_setup s;
    int err;
  } cases[] = {
      {"null code selector", {0x3, 0xbf002044, 0xbf002054, 0x101b, 0xbf002040}, EINVAL},
      {"null stack selector", {0x1013, 0xbf002044, 0xbf002054, 0x3, 0xbf002040}, EINVAL},
      {"ring 0", {0x10, 0xbf002044, 0xbf002054, 0x18, 0xbf002040}, EINVAL},
      {"code and stack at different rings", {0x1013, 0xbf002044, 0xbf002054, 0x3d, 0xbf002040}, EINVAL},
      {"entry in the kernel", {0x1013, 0xc0001000, 0xbf002054, 0x101b, 0xbf002040}, EINVAL},
      {"protected-mode entry in the kernel", {0x1013, 0xbf002044, 0xc0000000, 0x101b, 0xbf002040}, EINVAL},
      {"stack above the kernel's start", {0x1013, 0xbf002044, 0xbf002054, 0x101b, 0xc0000010}, EINVAL},
      {"no room for a frame", {0x1013, 0xbf002044, 0xbf002054, 0x101b, 0x20}, EINVAL},
      {"ring 1 before the emulator placed its code", kRing1, EINVAL},
  };
  // No case may leave part of its record behind, so the fields are checked after each one and not
  // once at the end.
  for (const auto& c : cases) {
    EXPECT_EQ(setup(c.s), c.err) << c.what;
    EXPECT_EQ(p->v_emcs_pm, 0) << c.what;
    EXPECT_EQ(p->v_emstack, 0u) << c.what;
    EXPECT_EQ(fake::syscall_cs(), 0u) << c.what << ": the host's system calls stay open";
  }
  ASSERT_EQ(setup(kFirst), 0);
  EXPECT_EQ(fake::syscall_cs(), 0x1013u) << "only the emulator's code makes host system calls";
  EXPECT_EQ(p->v_emcs_v86, 0x1013);
  EXPECT_EQ(p->v_emcs_pm, 0x1013);
  EXPECT_EQ(p->v_ementry_v86, 0xbf002044u);
  EXPECT_EQ(p->v_ementry_pm, 0xbf002054u);
  EXPECT_EQ(p->v_emss, 0x101b);
  EXPECT_EQ(p->v_emstack, 0xbf002040u);
  EXPECT_EQ(fake::regbase()->cs, 0u) << "ring 3: the process's registers stay";
  EXPECT_EQ(g_tss.ss1, 0u);

  place_emulator_code();
  // These refusals follow a successful set-up, so they also show that a bad request does not
  // disturb the ring-3 record. Selector 0x45 is entry 8, not the emulator's 6, and 0x1019 has the
  // table bit clear, which makes it a GDT selector.
  EXPECT_EQ(setup({0x45, 0xbf00206c, 0xbf002084, 0x3d, 0xbf002040}), EINVAL) << "not the emulator's code";
  EXPECT_EQ(setup({0x35, 0xbf00206c, 0xbf002084, 0x1019, 0xbf002040}), EINVAL) << "stack in the GDT";
  EXPECT_EQ(p->v_emcs_pm, 0x1013);
  EXPECT_EQ(fake::syscall_cs(), 0x1013u);
  EXPECT_EQ(_V_setup_em(p, kUnmapped), EFAULT);
}

TEST_F(EmSetupTest, RingOneMovesTheProcessOntoTheEmulatorsSelectors) {
  place_emulator_code();
  nxe_regs* r = fake::regbase();
  r->eip = 0x1234;
  r->esp = 0x5678;
  // The code is already placed, so the missing TSS is the one obstacle, and the refusal must come
  // before anything is recorded.
  p->v_tss = nullptr;
  EXPECT_EQ(setup(kRing1), EPERM) << "no private TSS";
  EXPECT_EQ(p->v_emcs_pm, 0);
  p->v_tss = &g_tss;
  ASSERT_EQ(setup(kRing1), 0);
  EXPECT_EQ(r->cs, 0x35u);
  EXPECT_EQ(r->ss, 0x3du);
  // Only the selectors change under the running process: it goes on at the same instruction and
  // stack address, now at ring 1.
  EXPECT_EQ(r->eip, 0x1234u);
  EXPECT_EQ(r->esp, 0x5678u);
  EXPECT_EQ(g_tss.ss1, 0x3du);
  // The ring-1 stack starts 16 bytes below the top, the same room that protected-mode events leave
  // for the segment words.
  EXPECT_EQ(g_tss.esp1, 0xbf002040u - 16);
  EXPECT_EQ(p->v_ementry_v86, 0xbf00206cu);
  EXPECT_EQ(fake::syscall_cs(), 0x35u);
}

TEST_F(EmSetupTest, LoadEmParamsExchangesBothRecords) {
  em_load_args& in = g_args;
  in = {0x9c9c, 0xbf001000, 0xbf001010, 0xbf001020, 0xbf001030, 1};
  em_kernel_info& out = g_info;
  // The fill makes a field the call forgets visible: the zero fields would read 0xee instead of 0.
  std::memset(&out, 0xee, sizeof out);
  p->v_eqp_byte = 0x3f;
  s32 result = 0;
  ASSERT_EQ(_V_load_em_params(p, at(&in), at(&out), &result), 0);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(p->v_patch, 0x9c9cu);
  EXPECT_EQ(p->pm_emvflag, 0xbf001000u);
  EXPECT_EQ(p->pm_emidtr, 0xbf001010u);
  EXPECT_EQ(p->pm_emtr, 0xbf001020u);
  EXPECT_EQ(p->pm_emgdtr, 0xbf001030u);
  EXPECT_EQ(out.ldt_aflag, u32(_V_ldt_aflag));
  EXPECT_EQ(out.vflags_addr, 0u) << "not in kernel memory the processes see";
  fake::set_kernel_linear(&p->v_flags, 0xc0004010);
  ASSERT_EQ(_V_load_em_params(p, at(&in), at(&out), &result), 0);
  EXPECT_EQ(out.vflags_addr, 0xc0004010u);
  EXPECT_EQ(out.hosting_cpu, u8(_V_hosting_cpu));
  EXPECT_EQ(out.have_fpu, 1);
  EXPECT_EQ(out.zero[0] | out.zero[1], 0);
  // 0x3f and 0x3d differ in bit 1 alone, the coprocessor bit of the equipment byte, and have_fpu
  // follows it.
  p->v_eqp_byte = 0x3d;
  ASSERT_EQ(_V_load_em_params(p, at(&in), at(&out), &result), 0);
  EXPECT_EQ(out.have_fpu, 0);
  // Cleared so that a failing call that still stored its 5 would show.
  result = 0;
  EXPECT_EQ(_V_load_em_params(p, kUnmapped, at(&out), &result), EFAULT);
  EXPECT_EQ(_V_load_em_params(p, at(&in), kUnmapped, &result), EFAULT);
  EXPECT_EQ(result, 0);
}

TEST_F(EmSetupTest, ModeSwitchMovesTheRingZeroStackOnce) {
  _V_vxl_to_vm86_mode(p);
  EXPECT_EQ(g_tss.esp0, 0x1000u) << "already in virtual-8086 layout";
  _V_vxl_to_protected_mode(p);
  // The second call must find the layout already changed; moving again would give 0x1000 - 32. The
  // way back is doubled for the same reason.
  _V_vxl_to_protected_mode(p);
  EXPECT_EQ(g_tss.esp0, 0x1000u - 16);
  EXPECT_EQ(p->vm86_mode & VM86MD_PROTECTED, VM86MD_PROTECTED);
  _V_vxl_to_vm86_mode(p);
  _V_vxl_to_vm86_mode(p);
  EXPECT_EQ(g_tss.esp0, 0x1000u);
  EXPECT_EQ(p->vm86_mode & VM86MD_PROTECTED, 0u);
}

TEST_F(EmSetupTest, SmallSettings) {
  p->vm86_flags = 0x5;
  // Any bit pattern of the argument must not leak into the flags: 7 sets just 0x10, and 0 clears
  // it while 0x5 stays.
  _V_set_win_enh_mode(p, 7);
  EXPECT_EQ(p->vm86_flags, 0x15u);
  _V_set_win_enh_mode(p, 0);
  EXPECT_EQ(p->vm86_flags, 0x5u);
  _V_set_win_highvmbase(p, 0x80000000);
  EXPECT_EQ(p->win_highvmbase, 0x80000000u);
  s32 floppy = -1;
  EXPECT_EQ(_V_get_flopinfo(&floppy), 0);
  EXPECT_EQ(floppy, _V_cmosdata[0x10]);
}

TEST_F(EmSetupTest, MapMemimgKeepsTheLayoutWords) {
  memimg& m = g_memimg;
  u32* w = reinterpret_cast<u32*>(&m);
  // Each word holds its own index plus 0x100, so a field filled from the wrong place gives itself
  // away.
  for (u32 i = 0; i < 16; ++i) w[i] = 0x100 + i;
  s32 result = -1;
  ASSERT_EQ(_V_map_memimg(p, at(&m), &result), 0);
  EXPECT_EQ(result, 0);
  const vm86_memimg& l = p->v_memimg;
  const u32 kept[13] = {u32(l.sysfd), u32(l.memfd), l.dos_size, l.ems_size, l.ems_off, l.emsgap_size, l.emsgap_off,
                        l.video_size, l.video_off, l.font_size, l.font_off, l.spare_size, l.spare_off};
  // The source word of each field above. The first two are crossed, sysfd from word 1 and memfd
  // from word 0, and words 3, 10 and 11 are not kept; font_size, for example, must be 0x10c.
  const u32 words[13] = {1, 0, 2, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(kept[i], 0x100 + words[i]) << "word " << words[i];
  EXPECT_EQ(_V_map_memimg(p, kUnmapped, &result), EFAULT);
}

TEST_F(EmSetupTest, GuestMappings) {
  p->v_memimg.memfd = 9;
  EXPECT_EQ(_V_map_wrap(p), 0);
  _V_vm86_gatea20(p, 1);
  // The double records failing calls as well, so the list below has six entries, two of them for
  // calls that failed.
  fake::fail_mmap(EBADF);
  EXPECT_EQ(_V_map_wrap(p), 0) << "the wrap's mapping result is not the command's";
  // The low bits of the address argument carry the protection: 0x12345003 maps 0x12345000 with
  // protection 3.
  EXPECT_EQ(_V_vxl_mmap(p, 4, 0x12345003, 0x2000, 0x7000), EBADF);
  fake::fail_mmap(0);
  EXPECT_EQ(_V_vxl_mmap(p, 4, 0x12345003, 0x2000, 0x7000), 0);
  EXPECT_EQ(_V_vxl_munmap(p, 0x12345000, 0x2000), 0);
  // With the wrap on, the 64 KB at 1 MB show the image from offset 0; opening gate A20 puts offset
  // 0x100000 there instead.
  const fake::mapping expect[] = {
      {0x100000, 0x10000, 0xf, 0x11, 9, 0, false},         {0x100000, 0x10000, 0xf, 0x11, 9, 0x100000, false},
      {0x100000, 0x10000, 0xf, 0x11, 9, 0, false},         {0x12345000, 0x2000, 3, 0x11, 4, 0x7000, false},
      {0x12345000, 0x2000, 3, 0x11, 4, 0x7000, false},     {0x12345000, 0x2000, 0, 0, -1, 0, true},
  };
  const auto& got = fake::mappings();
  ASSERT_EQ(got.size(), std::size(expect));
  for (size_t i = 0; i < got.size(); ++i) {
    const fake::mapping &g = got[i], &e = expect[i];
    EXPECT_TRUE(g.address == e.address && g.length == e.length && g.prot == e.prot && g.flags == e.flags &&
                g.fd == e.fd && g.offset == e.offset && g.unmap == e.unmap)
        << "mapping " << i;
  }
}

TEST_F(EmSetupTest, HltPatchTableLiesInTheEmulator) {
  // The mask must be one less than a power of two, and 0x1fff is too large. The table must also
  // end below 0xc0000000: for 128 buckets, 0xbffff600 leaves 20 bytes each and passes, 0xbffff800
  // leaves 16 and fails. Mask 0 with address 0 is accepted.
  struct {
    u32 mask, buckets;
    int err;
  } cases[] = {
      {0x7f, 0xbf010000, 0},       {0x7e, 0xbf010000, EINVAL}, {0x2000 - 1, 0xbf010000, EINVAL},
      {0x7f, 0x00400000, EINVAL},  {0x7f, 0xbffff800, EINVAL}, {0x7f, 0xbffff600, 0},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    // Cases run on one session, so a refusal is compared with the mask the previous case left.
    u32 mask_before = p->pm_numhpatches;
    EXPECT_EQ(_V_load_hlt_patches(p, c.mask, c.buckets, 0), c.err) << std::hex << c.mask << " " << c.buckets;
    if (c.err) {
      EXPECT_EQ(p->pm_numhpatches, mask_before);
    } else {
      EXPECT_EQ(p->pm_numhpatches, c.mask);
      EXPECT_EQ(at(p->pm_hpatchaddrs), c.buckets);
    }
  }
}

}  // namespace
