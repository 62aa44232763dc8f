// The emulator's HLT patch table as the module reads it: points added with
// HltAddPatch, the table handed over with LOAD_HLT_PATCHES, and the module's
// protected-mode fast path playing the PUSHF and POPF a HLT replaced, moving
// the point to the front of its bucket for the emulator's own lookups.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "handover/hlt_patches.h"
#include "patching/hlt_table.h"
#include "test/trap_fixture.h"

namespace {

constexpr u32 kRing3Cs = 0x23, kRing3Ss = 0x2b;
constexpr uintptr_t kTableArea = 0xbf100000;  // in the emulator's image area, as the module requires
constexpr size_t kTableBytes = (sizeof(HltTable) + 0xfff) & ~size_t(0xfff);

alignas(16) u8 g_code[64];

class HltFastPath : public TrapTest {
 protected:
  void SetUp() override {
    TrapTest::SetUp();
    void* m = mmap(reinterpret_cast<void*>(kTableArea), kTableBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(m, reinterpret_cast<void*>(kTableArea));
    saved_ = emHltTable;
    emHltTable = static_cast<HltTable*>(m);
    HltInit();
    std::memset(g_code, 0xf4, sizeof g_code);  // HLT over the replaced instructions
  }
  void TearDown() override {
    emHltTable = saved_;
    munmap(reinterpret_cast<void*>(kTableArea), kTableBytes);
    TrapTest::TearDown();
  }
  void hand_over() {
    ASSERT_EQ(_V_load_hlt_patches(p, emHltTable->hlt_hsmask, addr(emHltTable->buckets), 0), 0);
  }
  // The HLT at `at` of ring-3 code, its stack in the fixture's memory.
  void hlt_at(u32 at) {
    fresh_frame();
    pm_guest(kRing3Cs, kRing3Ss);
    frame.regs.esp = addr(stack + 128);
    frame.regs.eip = at;
    set_trap(13);
    _V_gp_trap(r());
  }
  bool to_emulator() const { return frame.regs.cs == kEmCs && frame.regs.eip == kPmEntry; }
  u32 front_of(u32 location) const { return emHltTable->buckets[location & HLT_BUCKET_MASK].first; }

 private:
  HltTable* saved_ = nullptr;
};

TEST_F(HltFastPath, PushfPlayedFromTheEmulatorsTableMovesThePointToTheFront) {
  const u32 at = addr(g_code);
  hlt_patch* point = HltAddPatch(at, HLT_OP_PUSHF);
  ASSERT_NE(point, nullptr);
  ASSERT_NE(HltAddPatch(at + 128, HLT_OP_POPF), nullptr) << "a second point in the bucket, ahead of the first";
  hand_over();
  p->v_flags = 0x200;
  hlt_at(at);
  EXPECT_FALSE(to_emulator());
  EXPECT_EQ(r()->eip, at + 1);
  EXPECT_EQ(r()->esp, addr(stack + 127));
  EXPECT_EQ(stack[127] & 0x200, 0x200u) << "the pushed image holds the virtual IF";
  EXPECT_EQ(front_of(at), addr(point)) << "the module moved the point to the front";
  EXPECT_EQ(HltLookup(at), HLT_OP_PUSHF) << "and the emulator still finds it";
  EXPECT_EQ(point->depth, 1u) << "now first in its bucket";
  EXPECT_EQ(HltLookup(at + 128), HLT_OP_POPF);
}

TEST_F(HltFastPath, PopfPlayedFromTheEmulatorsTable) {
  const u32 at = addr(g_code) + 3;
  ASSERT_NE(HltAddPatch(at, HLT_OP_POPF), nullptr);
  hand_over();
  p->v_flags = 0x3200;  // IOPL 3: IF follows the popped word
  fresh_frame();
  stack[128] = 0x0;
  pm_guest(kRing3Cs, kRing3Ss);
  frame.regs.esp = addr(stack + 128);
  frame.regs.eip = at;
  set_trap(13);
  _V_gp_trap(r());
  EXPECT_FALSE(to_emulator());
  EXPECT_EQ(p->v_flags & 0x200, 0u);
  EXPECT_EQ(r()->esp, addr(stack + 129));
  EXPECT_EQ(r()->eip, at + 1);
}

TEST_F(HltFastPath, AnAddressThatIsNoPointAndAWithdrawnTableGoToTheEmulator) {
  const u32 at = addr(g_code) + 5;
  ASSERT_NE(HltAddPatch(at, HLT_OP_PUSHF), nullptr);
  hand_over();
  hlt_at(at + 1);
  EXPECT_TRUE(to_emulator()) << "no point at that address";
  ASSERT_EQ(_V_load_hlt_patches(p, 0, 0, 0), 0);
  hlt_at(at);
  EXPECT_TRUE(to_emulator()) << "the table was withdrawn";
  HltRemovePatch(at);
  hand_over();
  hlt_at(at);
  EXPECT_TRUE(to_emulator()) << "the point was removed";
}

}  // namespace
