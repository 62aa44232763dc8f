// The walk on a change of level: 32-bit conforming code put again for the
// new level, everything else left, nothing at access level 2; the level put
// back by the guest's restore walks back.
#include <gtest/gtest.h>

#include "descriptor_fixture.h"
#include "descriptors/descriptor_tables.h"
#include "descriptors/guest_tables.h"
#include "descriptors/map_selector.h"
#include "descriptors/privilege_walk.h"
#include "descriptors/segment_registers.h"
#include "exceptions/guest_snapshot.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

using fixture::descriptor;

// The conforming pair differs in the size flag as well as the base, and the walk puts just the
// 32-bit one again. kCode3 is non-conforming code already at DPL 3.
constexpr uint16_t kConforming32 = 0x107, kConforming16 = 0x10f, kData = 0x117, kCode3 = 0x11f;

class PrivilegeWalkTest : public fixture::Descriptors {
 protected:
  void SetUp() override {
    // GoogleTest calls this override alone, so the base fixture has to be set up from here, before
    // the entries are written.
    Descriptors::SetUp();
    ldt(kConforming32, descriptor(0x20000, 0xffff, 0x9f, 0x40));
    ldt(kConforming16, descriptor(0x30000, 0xffff, 0x9f));
    ldt(kData, descriptor(0x40000, 0xffff, 0x93, 0x40));
    ldt(kCode3, descriptor(0x50000, 0xffff, 0xfb, 0x40));
  }
  // Each selector mapped at level 0 (CS on the conforming code).
  void map_all() {
    // Set directly, not through emSetCPL, so that no walk runs before the segments are mapped.
    emCPL = 0;
    const struct {
      int segreg;
      uint16_t selector;
    } loads[] = {{EM_CS, kConforming32}, {EM_DS, kData}, {EM_ES, kConforming16}, {EM_FS, kCode3}};
    for (const auto& l : loads) {
      // A failed ASSERT leaves map_all but not the calling test, which goes on.
      ASSERT_EQ(GetDescriptor(&emSegs[l.segreg], l.selector), 0);
      ASSERT_EQ(MapSelector(l.segreg, 0), 0) << std::hex << l.selector;
      // Cleared so that a flag seen later comes from the change of level, not from this load.
      emRemapped[l.segreg] = false;
    }
  }
  // The DPL is bits 45 and 46 of a descriptor. It is read from the shadow, not from the host's own
  // table: access 0xdf gives 2, 0xff gives 3.
  uint32_t host_dpl(uint16_t selector) { return uint32_t(emTables.ldt_shadow[selector >> 3] >> 45) & 3; }
};

TEST_F(PrivilegeWalkTest, ConformingCodeFollowsTheLevel) {
  map_all();
  const uint64_t data = script::host().ldt[kData >> 3], conforming16 = emTables.ldt_shadow[kConforming16 >> 3];
  ASSERT_EQ(host_dpl(kConforming32), 2u);
  emSetCPL(3);
  EXPECT_EQ(emCPL, 3u);
  EXPECT_EQ(host_dpl(kConforming32), 3u);
  EXPECT_EQ(script::host().ldt[kConforming32 >> 3], descriptor(0x20000, 0xffff, 0xff, 0x40)) << "through the alias";
  EXPECT_TRUE(emRemapped[EM_CS]) << "CS takes the new RPL";
  EXPECT_EQ(script::host().ldt[kData >> 3], data) << "a DPL-2 data segment stays";
  EXPECT_EQ(emTables.ldt_shadow[kConforming16 >> 3], conforming16) << "conforming code ES reads as data stays";
  EXPECT_EQ(host_dpl(kCode3), 3u);
  for (int r : {EM_DS, EM_ES, EM_FS}) EXPECT_FALSE(emRemapped[r]) << r;
  // The same level again walks nothing; back to level 0, DPL 2.
  script::host().ldt[kConforming32 >> 3] = 0x1234;
  // A walk would overwrite the planted 0x1234, so its survival shows that setting the current
  // level again does no work.
  emSetCPL(3);
  EXPECT_EQ(script::host().ldt[kConforming32 >> 3], 0x1234u);
  emSetCPL(0);
  EXPECT_EQ(host_dpl(kConforming32), 2u);
  // The walk back writes the whole descriptor and so replaces the planted value; 0xdf is 0x9f with
  // DPL 2.
  EXPECT_EQ(script::host().ldt[kConforming32 >> 3], descriptor(0x20000, 0xffff, 0xdf, 0x40));
  // Emptied by invalidation: nothing left to walk.
  emInvalidateDescriptors(kConforming32 >> 3, kConforming32 >> 3, EM_TABLE_LDT);
  emSetCPL(3);
  EXPECT_EQ(script::host().ldt[kConforming32 >> 3], 0u);
}

TEST_F(PrivilegeWalkTest, AtLevelZeroTheWalkPutsByRequest) {
  start(0);
  map_all();
  // Requests left from the mapping would be counted with the walk's.
  requests.clear();
  emSetCPL(3);
  ASSERT_EQ(requests_of(SET_LDT_DSCR).size(), 1u);
  // 0x107 without its RPL is 0x104, and the new level 3 makes it 0x107 again. Access 0xff is
  // likewise 0x9f with DPL 3.
  EXPECT_EQ(requests_of(SET_LDT_DSCR)[0].dscr.selector, uint32_t(kConforming32 & ~3u) | 3);
  EXPECT_EQ(requests_of(SET_LDT_DSCR)[0].dscr.access, 0xffu);
}

TEST_F(PrivilegeWalkTest, AtLevelTwoNothingIsWalked) {
  start(2);
  map_all();
  requests.clear();
  emSetCPL(3);
  EXPECT_EQ(emCPL, 3u);
  EXPECT_TRUE(requests.empty());
  // The level has changed, but the conforming code keeps the DPL 2 it got when it was mapped.
  EXPECT_EQ(host_dpl(kConforming32), 2u);
}

TEST_F(PrivilegeWalkTest, TheGuestsRestoreWalksBack) {
  map_all();
  emSnapshotGuest();
  emSetCPL(3);
  ASSERT_EQ(host_dpl(kConforming32), 3u);
  // The snapshot was taken at level 0. Restoring must do more than set emCPL back: the conforming
  // code has DPL 3 by now and has to be put again with DPL 2.
  emRestoreGuest();
  emDropGuestSnapshot();
  EXPECT_EQ(emCPL, 0u);
  EXPECT_EQ(host_dpl(kConforming32), 2u);
}

}  // namespace
