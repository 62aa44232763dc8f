// MapSelector: the host form of each segment register (privilege
// compression, conforming code, the cap, the write watch), the proxies of
// both tables by access level, the shadow comparison, and the descriptors
// that never reach the host.
#include <gtest/gtest.h>

#include <cstdio>

#include "descriptor_fixture.h"
#include "descriptors/descriptor_tables.h"
#include "descriptors/map_selector.h"
#include "descriptors/segment_registers.h"
#include "descriptors/write_watch.h"
#include "patching/windows_version.h"
#include "script_host.h"
#include "synthetic_tables.h"
#include "startup/em_state.h"

namespace {

using fixture::descriptor;
using fixture::gate;

// A test writes a guest descriptor with ldt() or gdt(), maps it, and then looks at three results:
// the selector in emShadowSel, the entry in the host's LDT, and the requests sent on the way.
class MapSelectorTest : public fixture::Descriptors {
 protected:
  // Loads the guest selector into segreg and maps it: the result.
  int map(int segreg, uint16_t selector, int mode = 0) {
    // EXPECT, not ASSERT: the ASSERT macros return without a value, which a function returning int
    // cannot do. A failed load is therefore reported, and the mapping still runs on whatever the
    // cache holds.
    EXPECT_EQ(GetDescriptor(&emSegs[segreg], selector), 0) << std::hex << selector;
    return MapSelector(segreg, mode);
  }
  // The shift drops the RPL and the table bit, so 0x124 and 0x126 both read entry 0x24 and a
  // changed RPL does not move the lookup.
  uint64_t host_ldt(uint16_t selector) { return script::host().ldt[selector >> 3]; }
};

// Segments must end below 0xb1000000. From base 0x80000000 that leaves 0x31000 pages, hence the
// limit 0x30fff; from 0x100000 it leaves 0xb0f00 pages, hence 0xb0eff. The expand-down stack
// becomes expand-up (0x97 to 0xd3: DPL 2, expand-down bit cleared), since its offsets run to the
// top of 4 GB. The empty form is a 16-bit expand-down segment with limit 0xffff, which has no
// valid offset.
TEST_F(MapSelectorTest, TheHostFormOfGuestSegments) {
  const struct {
    const char* what;
    int segreg;
    uint16_t selector;
    uint64_t guest;
    // The RPL moves with the DPL: DPL-0 code asked for with 0x124 comes out as 0x126, and
    // conforming code read through DS becomes DPL 3 with 0x12f.
    uint16_t host_selector;
    uint64_t host;
  } rows[] = {
      {"base 0xb0000000, 4 GB ends at 0xb0ffffff", EM_DS, 0x107, descriptor(0xb0000000, 0xfffff, 0xf3, 0xc0), 0x107,
       descriptor(0xb0000000, 0xfff, 0xf3, 0xc0)},
      {"base 0x80000000, 4 GB", EM_ES, 0x10f, descriptor(0x80000000, 0xfffff, 0xf3, 0xc0), 0x10f,
       descriptor(0x80000000, 0x30fff, 0xf3, 0xc0)},
      {"base 0xb8000000: empty", EM_FS, 0x117, descriptor(0xb8000000, 0xffff, 0xf3), 0x117, descriptor(0, 0xffff, 0xf7)},
      {"a 32-bit expand-down stack", EM_SS, 0x11e, descriptor(0x100000, 0x10, 0x97, 0xc0), 0x11e,
       descriptor(0x100000, 0xb0eff, 0xd3, 0xc0)},
      {"DPL-0 code: DPL 2, RPL 2", EM_CS, 0x124, descriptor(0x20000, 0xffff, 0x9b), 0x126,
       descriptor(0x20000, 0xffff, 0xdb)},
      {"conforming readable code in DS: read-only data, DPL 3", EM_DS, 0x12c, descriptor(0x20000, 0xffff, 0x9f), 0x12f,
       descriptor(0x20000, 0xffff, 0xf1)},
      {"DPL-0 readable code in GS at level 0 stays code", EM_GS, 0x134, descriptor(0x20000, 0xffff, 0x9b), 0x136,
       descriptor(0x20000, 0xffff, 0xdb)},
      {"writable data over the GDT: read-only", EM_DS, 0x13f, descriptor(fixture::kGdtBase, 0xffff, 0xf3), 0x13f,
       descriptor(fixture::kGdtBase, 0xffff, 0xf1)},
      {"over the LDT too", EM_ES, 0x147, descriptor(fixture::kLdtBase + 0x800, 0xff, 0xf3), 0x147,
       descriptor(fixture::kLdtBase + 0x800, 0xff, 0xf1)},
      {"SS over the GDT stays writable", EM_SS, 0x14e, descriptor(fixture::kGdtBase, 0xffff, 0x93), 0x14e,
       descriptor(fixture::kGdtBase, 0xffff, 0xd3)},
  };
  for (const auto& r : rows) {
    ldt(r.selector, r.guest);
    ASSERT_EQ(map(r.segreg, r.selector), 0) << r.what;
    EXPECT_EQ(emShadowSel[r.segreg], r.host_selector) << r.what;
    EXPECT_EQ(host_ldt(r.selector), r.host) << r.what << std::hex << " got " << host_ldt(r.selector);
  }
  EXPECT_TRUE(requests.empty()) << "all within the alias";
  // The warning belongs to the row based at 0xb8000000, the one whose base already lies above the
  // cap.
  EXPECT_NE(log_text().find("WARNING: Emulator address space: bot=b8000000 top="), std::string::npos);
}

// SS and a data register on one selector share one host entry: the write
// watch must not take SS's writable form away, whichever is mapped first.
TEST_F(MapSelectorTest, ADataRegisterOnTheStacksEntryKeepsItWritable) {
  constexpr uint16_t kFlat = 0x14e;
  // 0xd3 keeps the write bit at DPL 2. The watched form would lose it, as 0xf3 becomes 0xf1 for a
  // data register over the GDT.
  const uint64_t writable = descriptor(fixture::kGdtBase, 0xffff, 0xd3);
  ldt(kFlat, descriptor(fixture::kGdtBase, 0xffff, 0x93));
  for (int first : {EM_SS, EM_DS}) {
    const int second = first == EM_SS ? EM_DS : EM_SS;
    // SS still holds kFlat from the first round. With it cleared, the second round really maps DS
    // while no stack uses the entry, and SS comes to it afterwards.
    emSegs[EM_SS] = SegmentCache{};
    ASSERT_EQ(map(first, kFlat), 0);
    ASSERT_EQ(map(second, kFlat), 0);
    // A third load after either order: ES must leave the entry writable as well while SS is on it.
    ASSERT_EQ(map(EM_ES, kFlat), 0);
    EXPECT_EQ(host_ldt(kFlat), writable) << "SS and DS mapped from " << (first == EM_SS ? "SS" : "DS");
  }
}

TEST_F(MapSelectorTest, ReservedLdtSelectorsGoToTheirProxies) {
  ldt(0x0f, descriptor(0x30000, 0xffff, 0xf3));
  // 0x0f is LDT entry 1. DS gets 0xfb7f in its place, also an LDT selector with RPL 3, and the
  // guest's descriptor goes there by request.
  ASSERT_EQ(map(EM_DS, 0x0f), 0);
  EXPECT_EQ(emShadowSel[EM_DS], 0xfb7f);
  ASSERT_EQ(requests_of(SET_LDT_DSCR).size(), 1u);
  EXPECT_EQ(requests_of(SET_LDT_DSCR)[0].dscr.selector, 0xfb7fu);
  requests.clear();
  ASSERT_EQ(MapSelector(EM_DS, 0), 0);
  EXPECT_TRUE(requests.empty()) << "the shadow holds it already";
  ASSERT_EQ(MapSelector(EM_DS, 1), 0);
  EXPECT_EQ(emShadowSel[EM_DS], 0x0f) << "written back to the frame: not proxied";
}

TEST_F(MapSelectorTest, GdtSelectorsWithoutAnInstalledEntryAreProxiedAtLevelOne) {
  gdt(0x10, descriptor(0x40000, 0xffff, 0x93));
  // 0xfc16 has the table bit set: the GDT segment is served from an LDT slot, with RPL 2 for its
  // DPL-0 data.
  ASSERT_EQ(map(EM_DS, 0x10), 0);
  EXPECT_EQ(emShadowSel[EM_DS], 0xfc16);
  EXPECT_NE(log_text().find("WARNING: Mapping sel=0010 because avlGDT not set.\n"), std::string::npos);
  // Installed: at its own index.
  PutGdtDescriptors(0, 8);
  // The same guest selector now stays in the GDT: 0x12 is 0x10 with RPL 2.
  ASSERT_EQ(map(EM_DS, 0x10), 0);
  EXPECT_EQ(emShadowSel[EM_DS], 0x12);
}

TEST_F(MapSelectorTest, LevelTwoRefusesWhatNeedsAProxy) {
  start(2);
  ldt(0x0f, descriptor(0x30000, 0xffff, 0xf3));
  // Entry 1 needs the proxy that level 1 gives it, and level 2 fails the mapping instead. The
  // message prints 0x0f without its RPL, hence c.
  EXPECT_EQ(map(EM_ES, 0x0f), -1);
  EXPECT_NE(log_text().find("MapSelector: Failed LDT remap - sel = c, vxl_security = 2\n"), std::string::npos);
  EXPECT_TRUE(requests.empty());
}

// At level 2 a GDT entry the host does not hold goes to its own index while
// it may be installed; one whose install failed before, or that lies beyond
// the guest's GDT selectors, stays unmapped.
TEST_F(MapSelectorTest, LevelTwoInstallsGdtEntriesAtTheirOwnIndex) {
  const struct {
    const char* what;
    uint16_t selector;
    bool installable;
    int result;
  } rows[] = {
      {"an entry the host does not hold yet", 0x40, true, 0},
      {"its install failed before", 0x40, false, -1},
      {"beyond the guest's GDT selectors", EM_GDT_GUEST_LAST + 1, true, -1},
  };
  for (const auto& r : rows) {
    start(2);
    gdt(r.selector, descriptor(0x40000, 0xffff, 0x93));
    const uint32_t index = r.selector >> 3;
    // % binds before <<, so selector 0x40, index 8, clears bit 8 of word 0.
    if (!r.installable) emTables.installable[index / 32] &= ~(1u << index % 32);
    // Requests from before this point would be counted with those of the mapping.
    requests.clear();
    EXPECT_EQ(map(EM_DS, r.selector), r.result) << r.what;
    if (r.result == 0) {
      EXPECT_EQ(emShadowSel[EM_DS], r.selector | 2) << r.what;
      ASSERT_EQ(requests_of(SET_GDT_DSCR).size(), 1u) << r.what;
      EXPECT_EQ(requests_of(SET_GDT_DSCR)[0].dscr.selector, r.selector | 2u) << r.what;
      // The install is also recorded in avl_gdt, the map whose clear bit leads to a proxy at level
      // 1.
      EXPECT_TRUE(emBitSet(emTables.avl_gdt, index)) << r.what;
    } else {
      EXPECT_TRUE(requests.empty()) << r.what;
      char line[64];
      std::snprintf(line, sizeof line, "MapSelector: Failed GDT remap - sel = %x, vxl_security = 2\n", r.selector);
      EXPECT_NE(log_text().find(line), std::string::npos) << r.what;
    }
  }
}

// The four are a 32-bit call gate, a 16-bit call gate, a TSS and an LDT descriptor. All have DPL
// 3, so it is their type and not their privilege that gets them refused. Bit 20 of a gate's offset
// falls on descriptor bit 52, which is AVL in a segment descriptor, so that bit must not make a
// gate pass for a segment.
TEST_F(MapSelectorTest, GatesAndSystemDescriptorsNeverReachTheHost) {
  const uint64_t rows[] = {gate(0x08, 0x00100000, 0xec, 0),  // offset bit 20 in the AVL place
                           gate(0x08, 0x00101000, 0xe4), descriptor(0x30000, 0x67, 0xe9),
                           descriptor(0x31000, 0xfff, 0xe2)};
  for (uint64_t d : rows) {
    ldt(0x157, d);
    // Cleared so that a zero afterwards shows that this mapping wrote nothing.
    script::host().ldt[0x157 >> 3] = 0;
    // The load itself succeeds, so the refusal is MapSelector's own.
    ASSERT_EQ(GetDescriptor(&emSegs[EM_DS], 0x157), 0);
    EXPECT_EQ(MapSelector(EM_DS, 0), -1);
    EXPECT_EQ(host_ldt(0x157), 0u);
  }
  EXPECT_TRUE(requests.empty());
}

TEST_F(MapSelectorTest, TheFirstUseOfACodeSelectorIsHandedToThePatching) {
  // The patching shows each hand-over by correcting the language to the one
  // whose PM segment 53 has the segment's length (0x10000).
  fixture::SyntheticTables tables;
  // The code segment below has limit 0xffff, so its length is 0x10000 and language 1 matches it.
  tables.languages[1].pm53_length = 0x10000;
  tables.install();
  ldt(0x124, descriptor(0x20000, 0xffff, 0x9b));
  ASSERT_EQ(map(EM_CS, 0x124), 0);
  EXPECT_EQ(emCurrentLanguage, 1u);
  EXPECT_EQ(tables.shared_pm[EM_PM_SIZE53].length, 0x10000u);
  // Both visible effects are undone before the second mapping; another hand-over would set the
  // language to 1 again.
  emCurrentLanguage = 0;
  tables.shared_pm[EM_PM_SIZE53].length = 0;
  ASSERT_EQ(map(EM_CS, 0x124), 0);
  EXPECT_EQ(emCurrentLanguage, 0u) << "handed over once";
}

TEST_F(MapSelectorTest, NullSelectorsLoadAsTheyAre) {
  emSegs[EM_DS] = SegmentCache{};
  // Index 0 in the GDT is a null selector whatever its RPL. The shadow takes the 3 unchanged,
  // without the RPL being adjusted.
  emSegs[EM_DS].selector = 3;
  ASSERT_EQ(MapSelector(EM_DS, 0), 0);
  EXPECT_EQ(emShadowSel[EM_DS], 3);
  EXPECT_TRUE(requests.empty());
}

TEST_F(MapSelectorTest, TheWriteWatchStepOpensTheSegmentForOneWrite) {
  ldt(0x13f, descriptor(fixture::kGdtBase, 0xffff, 0xf3));
  ASSERT_EQ(map(EM_DS, 0x13f), 0);
  const uint64_t read_only = descriptor(fixture::kGdtBase, 0xffff, 0xf1);
  ASSERT_EQ(host_ldt(0x13f), read_only);
  // ES names GDT entry 2, bytes 0x10 to 0x17, and GS entry 5, from 0x28. Because DS starts at the
  // GDT, the 8-byte write at offset 0x10 hits the entry of ES and misses that of GS.
  emSegs[EM_ES].selector = 0x10;
  emSegs[EM_GS].selector = 0x28;
  // Four bytes from 0xfffe end at 0x10001, past the limit 0xffff.
  EXPECT_FALSE(emWriteWatchInstall(EM_DS, 0xfffe, 4)) << "outside the segment";
  ASSERT_TRUE(emWriteWatchInstall(EM_DS, 0x10, 8));
  EXPECT_TRUE(emWriteWatchActive());
  EXPECT_EQ(host_ldt(0x13f), descriptor(fixture::kGdtBase, 0xffff, 0xf3)) << "writable for the step";
  // A successful install needs this call after the write; until then the table stays writable
  // through DS.
  emWriteWatchRestore();
  EXPECT_FALSE(emWriteWatchActive());
  EXPECT_EQ(host_ldt(0x13f), read_only) << "read-only again";
  EXPECT_TRUE(emRemapped[EM_ES]) << "the GDT entry written is invalidated";
  EXPECT_FALSE(emRemapped[EM_GS]);
}

}  // namespace
