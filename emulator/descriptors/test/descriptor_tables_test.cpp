// The shadow tables and their puts: through the LDT alias or the module's
// requests, the GDT bitmaps, biggestLimit and the alias, the proxies read
// back, the LDT relocation by access level, the whole-GDT load, freeing,
// invalidation and its dirty marks.
#include <gtest/gtest.h>

#include <cstring>

#include "descriptor_fixture.h"
#include "descriptors/descriptor_tables.h"
#include "descriptors/guest_tables.h"
#include "descriptors/map_selector.h"
#include "descriptors/segment_registers.h"
#include "patching/pm_patching.h"
#include "runtime/build_kind.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

using fixture::descriptor;
using fixture::gate;
using fixture::kLdtBase;
using fixture::kLdtLimit;
using testing::KilledBySignal;

// The unpacking result is ignored, so a descriptor of an invalid type would come back as an
// all-zero cache, without even its selector. RPL and TI stay as passed in.
SegmentCache cache_of(uint16_t selector, uint64_t d) {
  uint8_t raw[8];
  std::memcpy(raw, &d, 8);
  SegmentCache c{};
  emUnpackDescriptor(raw, selector, &c);
  return c;
}

class DescriptorTablesTest : public fixture::Descriptors {};

// Without an alias at level 0, each of the 3114 entries is emptied by its own request before the
// flat selector is put. Levels 1 and 2 build one alias instead and need just a few requests. The
// flat selector comes last at every level, which is why the loop looks at back().
TEST_F(DescriptorTablesTest, StartUpClearsTheLdtAndPutsTheFlatSelector) {
  const struct {
    uint32_t level;
    size_t ldt_requests;  // SET_LDT_DSCR
    size_t aliases;       // MAKE_LDTDSCR
  } rows[] = {{0, 3114 + 1, 0}, {1, 2, 1}, {2, 3, 1}};
  for (const auto& r : rows) {
    requests.clear();
    vxl_security = r.level;
    InitGDTLDT(0xc1234000);
    EXPECT_EQ(requests_of(SET_LDT_DSCR).size(), r.ldt_requests) << r.level;
    EXPECT_EQ(requests_of(MAKE_LDTDSCR).size(), r.aliases) << r.level;
    const dscr_req flat = requests_of(SET_LDT_DSCR).back().dscr;
    // Selector 0x1f is LDT entry 3 at RPL 3. Access 0xf2 is present, writable data of DPL 3, and
    // limit 0xbffff in 4 KiB units reaches 0xbfffffff.
    EXPECT_EQ(flat.selector, 0x1fu);
    EXPECT_EQ(flat.limit, 0xbffffu);
    EXPECT_EQ(flat.access, 0xf2u);
    EXPECT_EQ(flat.flags, 0x8u);
  }
  // Level 2: the flags window twice, the second with the kernel's address.
  const auto ldt = requests_of(SET_LDT_DSCR);
  // The loop clears the requests on each pass, so those left are from level 2. Selector 0x8d is
  // LDT entry 17 at RPL 1, and limit 3 makes the window four bytes long.
  EXPECT_EQ(ldt[0].dscr.selector, 0x8du);
  EXPECT_EQ(ldt[0].dscr.base, 0u);
  EXPECT_EQ(ldt[1].dscr.base, 0xc1234000u);
  EXPECT_EQ(ldt[1].dscr.access, 0xb1u);
  EXPECT_EQ(ldt[1].dscr.limit, 3u);
}

// Follows one put above biggestLimit and then several below it. Entry 0x7007 >> 3 is 3584, above
// 3131, so it needs the module and a new alias. That raises the limit, and entries 1024 and 513
// are then written without any request.
TEST_F(DescriptorTablesTest, LdtPutsGoThroughTheAliasWithinBiggestLimit) {
  const SegmentCache high = cache_of(0x2007, descriptor(0x40000, 0xffff, 0xf3));
  const SegmentCache low = cache_of(0x100f, descriptor(0x50000, 0xffff, 0xf3));
  // Level 1 after start-up: biggestLimit is 3131.
  ASSERT_EQ(PutDescriptor(cache_of(0x7007, descriptor(0x40000, 0xffff, 0xf3))), 0);
  EXPECT_EQ(requests_of(SET_LDT_DSCR).size(), 1u) << "above biggestLimit: a request";
  ASSERT_EQ(requests_of(MAKE_LDTDSCR).size(), 1u) << "and the alias rebuilt";
  EXPECT_EQ(requests_of(MAKE_LDTDSCR)[0].a1, 0x75u);
  EXPECT_EQ(emTables.biggest_limit, 0x7007u >> 3);
  requests.clear();
  ASSERT_EQ(PutDescriptor(high), 0);
  ASSERT_EQ(PutDescriptor(low), 0);
  EXPECT_TRUE(requests.empty()) << "within it: through the alias";
  EXPECT_EQ(script::host().ldt[0x2007 >> 3], descriptor(0x40000, 0xffff, 0xf3));
  EXPECT_EQ(emTables.ldt_shadow[0x100f >> 3], descriptor(0x50000, 0xffff, 0xf3));
  // What the alias may not take goes to the module, whose checks decide.
  const SegmentCache dpl1 = cache_of(0x2017, descriptor(0x40000, 0xffff, 0xb3));
  // A system descriptor cannot stand in the host's LDT. The DPL-1 segment before it is a code or
  // data segment, which the module may still accept, so it is sent on unchanged.
  const SegmentCache gate_like = cache_of(0x201f, gate(0x08, 0x00100000, 0xec));
  ASSERT_EQ(PutDescriptor(dpl1), 0);
  ASSERT_EQ(requests_of(SET_LDT_DSCR).size(), 1u);
  EXPECT_EQ(requests_of(SET_LDT_DSCR)[0].dscr.access, 0xb3u);
  requests.clear();
  // A nonzero value planted in the host entry shows that the put really wrote zero there, since
  // the request list does not record writes through the alias.
  script::host().ldt[0x201f >> 3] = 0x1234;
  ASSERT_EQ(PutDescriptor(gate_like), 0);
  EXPECT_EQ(script::host().ldt[0x201f >> 3], 0u) << "a gate goes as an empty entry";
  EXPECT_EQ(emTables.ldt_shadow[0x201f >> 3], 0u);
}

// Entry 1024 goes through the alias at level 1; at level 0 the same put must reach the module and
// must not build an alias.
TEST_F(DescriptorTablesTest, AtLevelZeroEveryPutIsARequest) {
  start(0);
  ASSERT_EQ(PutDescriptor(cache_of(0x2007, descriptor(0x40000, 0xffff, 0xf3))), 0);
  EXPECT_EQ(requests_of(SET_LDT_DSCR).size(), 1u);
  EXPECT_TRUE(requests_of(MAKE_LDTDSCR).empty());
}

// Selector 0x7007 lies above biggestLimit, so the put has to rebuild the alias, and the scripted
// failure ends the process with SIGTERM. EXPECT_EXIT runs the statement in a child process, so the
// test program itself survives.
TEST_F(DescriptorTablesTest, AFailedAliasIsFatal) {
  answers[MAKE_LDTDSCR] = -1;
  EXPECT_EXIT(PutDescriptor(cache_of(0x7007, descriptor(0x40000, 0xffff, 0xf3))), KilledBySignal(SIGTERM), "");
}

// Selector 0x0a is GDT entry 1 at RPL 2, and 0x12 is entry 2. A successful put sets avl_gdt and
// raises its count; a refused one clears the entry's installable bit and logs the error.
TEST_F(DescriptorTablesTest, GdtPutsSetTheInstalledBitAndAFailureClearsTheInstallableOne) {
  const SegmentCache code = cache_of(0x0a, descriptor(0x20000, 0xffff, 0xdb));
  ASSERT_EQ(PutDescriptor(code), 0);
  ASSERT_EQ(requests_of(SET_GDT_DSCR).size(), 1u);
  const dscr_req r = requests_of(SET_GDT_DSCR)[0].dscr;
  EXPECT_EQ(r.selector, 0x0au);
  EXPECT_EQ(r.base, 0x20000u);
  EXPECT_EQ(r.limit, 0xffffu);
  EXPECT_EQ(r.access, 0xdbu);
  EXPECT_TRUE(emBitSet(emTables.avl_gdt, 1));
  EXPECT_EQ(emTables.avl_gdt_count, 1u);
  answers[SET_GDT_DSCR] = -1;
  EXPECT_EQ(PutDescriptor(cache_of(0x12, descriptor(0x20000, 0xffff, 0xd3))), -1);
  EXPECT_FALSE(emBitSet(emTables.installable, 2));
  EXPECT_NE(log_text().find("ERROR: Set GDT dscr 12, errno"), std::string::npos);
  requests.clear();
  // The module would now accept the entry, so the second -1 can come just from the cleared
  // installable bit.
  answers[SET_GDT_DSCR] = 0;
  EXPECT_EQ(PutDescriptor(cache_of(0x12, descriptor(0x20000, 0xffff, 0xd3))), -1);
  EXPECT_TRUE(requests.empty()) << "an entry the module refused is not asked for again";
}

// GDT proxies start at 0xfc00 in the LDT: 0xfc0c less 0xfc00, without TI, is GDT selector 0x08,
// and 0xfc0e keeps its RPL 2 as 0x0a. The LDT proxy 0xfb7f lies 0xfb70 above 0x0f. Selector 0x107
// is used at its own index and comes back unchanged.
TEST_F(DescriptorTablesTest, GetDescriptorTranslatesTheProxiesBack) {
  gdt(0x08, descriptor(0x20000, 0xffff, 0x9b));
  ldt(0x0f, descriptor(0x30000, 0xffff, 0xf3));
  ldt(0x107, descriptor(0x31000, 0xfff, 0xf3));
  const struct {
    uint16_t selector, guest;
    uint32_t base;
  } rows[] = {{0xfc0c, 0x08, 0x20000}, {0xfc0e, 0x0a, 0x20000}, {0xfb7f, 0x0f, 0x30000}, {0x107, 0x107, 0x31000}};
  for (const auto& r : rows) {
    SegmentCache c{};
    EXPECT_EQ(GetDescriptor(&c, r.selector), 0) << std::hex << r.selector;
    EXPECT_EQ(c.selector, r.guest) << std::hex << r.selector;
    EXPECT_EQ(c.base, r.base) << std::hex << r.selector;
  }
  // Every field starts nonzero, so a cache left untouched would show.
  SegmentCache c{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(GetDescriptor(&c, 0), 0);
  EXPECT_EQ(c.attr, 0) << "selector 0: an empty cache";
}

TEST_F(DescriptorTablesTest, GetDescriptorFallsBackOnTheShadow) {
  // Beyond the guest's LDT limit: only the shadow knows the entry.
  emTables.ldt_shadow[0x2007 >> 3] = descriptor(0x44000, 0xfff, 0xf3);
  // Offset 0x2000 is past the LDT limit 0xfff, so the guest's table cannot supply the entry. The
  // cache is filled from the shadow, yet the result is still -1; a caller cannot tell from the
  // result alone whether the cache holds a descriptor.
  ASSERT_EQ(GetDescriptor(&emSegs[EM_DS], 0x2007), -1);
  EXPECT_EQ(emSegs[EM_DS].selector, 0x2007);
  EXPECT_EQ(emSegs[EM_DS].base, 0x44000u);
  SegmentCache c{1, 2, 3, 4, 5, 6};
  // Entry 0x3007 is in neither the guest's table nor the shadow, so the old contents of the cache
  // must be cleared.
  ASSERT_EQ(GetDescriptor(&c, 0x3007), -1);
  EXPECT_EQ(c.attr, 0);
  EXPECT_EQ(c.base, 0u);
  const std::string log = log_text();
  if (kTraceBuild) {
    fixture::expect_in_order(log, std::vector<std::string>{
        "GetDescriptor: Fetched shadow descriptor: map 2007, unmap 2007\n", "GetDescriptor: dst = DS\n",
        "GetDescriptor: Failed descriptor fetch, map 3007, unmap 3007\n"});
  } else {
    EXPECT_NE(log.find("GetDescriptor: Failed descriptor fetch, map 3007, unmap 3007\n"), std::string::npos);
  }
}

// While the host LDT is the guest's (level 2), the processor reads the
// module's checked copy of the guest's LDT, not the process's own LDT the
// alias 0x75 shows: the emulator's own entries go through the module's
// request, and the host entries above them are the guest's as the module's
// check leaves them.
TEST_F(DescriptorTablesTest, TheRelocatedLdtIsTheGuestsAsTheModuleChecksIt) {
  start(2);
  emLDTR.base = kLdtBase;
  emLDTR.highest = kLdtLimit;
  // The three samples differ in what the module's check looks at: DPL 3 passes, DPL 0 does not,
  // and the last one has DPL 3 but a flat 4 GiB limit that runs past EM_GUEST_TOP. A failing entry
  // keeps its other bits and loses the present bit, bit 7 of byte 5.
  const uint64_t level3_data = fixture::descriptor(0x2000, 0xffff, 0xf2);
  const uint64_t level0_data = fixture::descriptor(0x2000, 0xffff, 0x92);
  const uint64_t reaching_image = fixture::descriptor(0, 0xfffff, 0xf2, 0xc0);
  ldt(20 * 8, level3_data);
  ldt(21 * 8, level0_data);
  ldt(22 * 8, reaching_image);
  script::host().ldt[20] = 0x1234;  // the process's own LDT says otherwise
  SetUnixLDTDescriptor(kLdtBase, kLdtLimit);
  const struct {
    const char* what;
    uint32_t index;
    uint64_t want;
  } rows[] = {
      {"a level-3 segment", 20, level3_data},
      {"a level-0 segment: not present", 21, level0_data & ~(uint64_t(0x80) << 40)},
      {"a segment reaching the image: not present", 22, reaching_image & ~(uint64_t(0x80) << 40)},
      {"beyond the LDT's limit", kLdtLimit / 8 + 1, 0},
  };
  for (const auto& r : rows) {
    // Starting from all ones makes the expected 0 beyond the limit visible. The last valid index
    // is 0xfff / 8 = 511, so that row asks for 512.
    uint64_t raw = ~0ull;
    emHostLdtEntry(r.index, reinterpret_cast<uint8_t*>(&raw));
    EXPECT_EQ(raw, r.want) << r.what;
  }
  uint64_t own = 0;
  // Entry 10 is below the guest's part of the table, so its value comes from the process's LDT
  // even while the guest's is in place.
  script::host().ldt[10] = 0x5678;
  emHostLdtEntry(10, reinterpret_cast<uint8_t*>(&own));
  EXPECT_EQ(own, 0x5678u) << "the emulator's own entries are the process's";
  requests.clear();
  const uint64_t scratch = fixture::descriptor(0x3000, 0xffff, 0xb3);
  // Selector 0x57 is entry 10 at RPL 3. The put must leave by request here although its index is
  // well within biggestLimit.
  ASSERT_EQ(PutLdtDescriptorBytes(0x57, reinterpret_cast<const uint8_t*>(&scratch)), 0);
  ASSERT_EQ(requests_of(SET_LDT_DSCR).size(), 1u) << "through the module, not the alias";
  EXPECT_EQ(requests_of(SET_LDT_DSCR)[0].dscr.selector, 0x57u);
}

// Below level 2 all three forms of the call, two with base 0xffffffff or 0 and one with a real
// table, must do nothing. At level 2 each makes one request with base and limit passed on
// unchanged.
TEST_F(DescriptorTablesTest, TheUnixLdtMovesOnlyAtLevelTwo) {
  for (uint32_t level : {0u, 1u}) {
    start(level);
    SetUnixLDTDescriptor(0xffffffffu, 0);
    SetUnixLDTDescriptor(0, 0);
    SetUnixLDTDescriptor(kLdtBase, kLdtLimit);
    EXPECT_TRUE(requests.empty()) << level;
  }
  start(2);
  SetUnixLDTDescriptor(0x12000, 0xfff);
  EXPECT_TRUE(emTables.ldt_relocated);
  // The bound follows the guest's table while it is in place: limit 0xfff gives a last index of
  // 0x1ff.
  EXPECT_EQ(emTables.biggest_limit, 0x1ffu);
  SetUnixLDTDescriptor(0, 0);
  EXPECT_FALSE(emTables.ldt_relocated);
  SetUnixLDTDescriptor(0xffffffffu, 0);
  ASSERT_EQ(requests.size(), 3u);
  const uint32_t want[3][2] = {{0x12000, 0xfff}, {0, 0}, {0xffffffff, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].command, 0x28u);
    EXPECT_EQ(requests[i].a1, want[i][0]);
    EXPECT_EQ(requests[i].a2, want[i][1]);
  }
  // Failure is fatal here as it is for the alias, and is again checked in a child process.
  answers[0x28] = -1;
  EXPECT_EXIT(SetUnixLDTDescriptor(0x12000, 0xfff), KilledBySignal(SIGTERM), "");
}

// The first call names one selector but loads the table from its start: limit 0x47f covers 0x90
// entries. Three of them reach the module. The gate, the TSS, the reserved selector 0x400 and the
// empty entries are passed over.
TEST_F(DescriptorTablesTest, PutGdtDescriptorsLoadsTheWholeGdtFirst) {
  emGDTR.limit = 0x47f;  // entries 0-0x8f
  gdt(0x08, descriptor(0x20000, 0xffff, 0x9b));
  gdt(0x10, descriptor(0x40000, 0xffff, 0x93));
  // Offset bit 20 lands in bit 4 of byte 6, where a segment keeps AVL. The gate must be passed
  // over all the same, because its type decides and not that bit.
  gdt(0x18, gate(0x08, 0x00101000, 0xec, 2));   // a call gate, offset bit 20 set
  gdt(0x20, descriptor(0x30000, 0x67, 0x89));    // a TSS
  gdt(0x28, descriptor(0x40000, 0xffff, 0xf3));  // DPL 3 stays 3
  gdt(0x400, descriptor(0x40000, 0xffff, 0x93));
  PutGdtDescriptors(0x28, 1);
  const auto puts = requests_of(SET_GDT_DSCR);
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[0].dscr.selector, 0x08u);
  EXPECT_EQ(puts[0].dscr.access, 0xdbu) << "DPL 0 becomes 2";
  EXPECT_EQ(puts[1].dscr.selector, 0x10u);
  EXPECT_EQ(puts[1].dscr.access, 0xd3u);
  EXPECT_EQ(puts[2].dscr.selector, 0x28u);
  EXPECT_EQ(puts[2].dscr.access, 0xf3u);
  // The log texts are checked in the trace build alone. Their numbers are hexadecimal, so 90
  // stands for 144 entries.
  if (kTraceBuild) {
    const std::string log = log_text();
    fixture::expect_in_order(log, std::vector<std::string>{
        "PutGdtDescriptors: Sel = 28, NumSels = 1\n", "PutGdtDescriptors: Loading Whole GDT: NumSels = 90\n",
        "PutGdtDescriptors: Selector 400 reserved for Unix\n"});
  }
  requests.clear();
  // The new entry is written after the whole load, so a single request for 0x30 shows that the
  // load is not repeated.
  gdt(0x30, descriptor(0x50000, 0xffff, 0x93));
  PutGdtDescriptors(0x30, 1);
  ASSERT_EQ(requests_of(SET_GDT_DSCR).size(), 1u) << "later calls put what they name";
  EXPECT_EQ(requests_of(SET_GDT_DSCR)[0].dscr.selector, 0x30u);
}

// The entry is a valid code segment and this is the first call, which would otherwise load the
// whole GDT, so the absence of requests comes from the patch state.
TEST_F(DescriptorTablesTest, Windows95BeforePagingPutsNothing) {
  gdt(0x08, descriptor(0x20000, 0xffff, 0x9b));
  emPatchState = EM_PATCH_WIN95;
  PutGdtDescriptors(0x08, 1);
  // The patch state is a global, so it is put back before the test ends.
  emPatchState = 0;
  EXPECT_TRUE(requests.empty());
}

// Three selectors from 0 install two entries, as entry 0 is empty. Freeing one sends a record with
// access 0, clears its installed bit and lowers the count.
TEST_F(DescriptorTablesTest, FreeingAndReleasingInstalledEntries) {
  gdt(0x08, descriptor(0x20000, 0xffff, 0x9b));
  gdt(0x10, descriptor(0x40000, 0xffff, 0x93));
  PutGdtDescriptors(0, 3);
  ASSERT_EQ(emTables.avl_gdt_count, 2u);
  requests.clear();
  // Selector 0x0b is entry 1 with RPL 3; the RPL plays no part in finding the entry, and the
  // request carries 0x08.
  emFreeGDTSel(0x0b);
  ASSERT_EQ(requests_of(SET_GDT_DSCR).size(), 1u);
  EXPECT_EQ(requests_of(SET_GDT_DSCR)[0].dscr.selector, 0x08u);
  EXPECT_EQ(requests_of(SET_GDT_DSCR)[0].dscr.access, 0u);
  EXPECT_FALSE(emBitSet(emTables.avl_gdt, 1));
  EXPECT_EQ(emTables.avl_gdt_count, 1u);
  emFreeGDTSel(0x08);
  EXPECT_EQ(requests_of(SET_GDT_DSCR).size(), 1u) << "not installed: nothing";
  // Entry 2 is the one still installed, so the release adds a single request. It also resets
  // whole_gdt_loaded.
  emReleaseGdtSels();
  EXPECT_EQ(emTables.avl_gdt_count, 0u);
  EXPECT_FALSE(emTables.whole_gdt_loaded);
  EXPECT_EQ(requests_of(SET_GDT_DSCR).size(), 2u);
  EXPECT_EQ(AllocGdtSelsReservedForUnix(), 0);
}

// The registers are chosen around GDT entries 2 and 3. ES and DS hold entry 2 with different RPLs
// and GS holds entry 3. CS and SS hold the neighbours 1 and 4, and FS has the same index 2 but in
// the LDT.
TEST_F(DescriptorTablesTest, InvalidationMarksExactlyTheRegistersHoldingTheSelectors) {
  emSegs[EM_ES].selector = 0x13;
  emSegs[EM_DS].selector = 0x10;
  emSegs[EM_FS].selector = 0x14;  // the LDT's entry 2
  emSegs[EM_GS].selector = 0x18;
  emSegs[EM_SS].selector = 0x20;
  emSegs[EM_CS].selector = 0x08;
  // GDT entry 2 at its own index, entry 3 through its proxy.
  ASSERT_EQ(PutDescriptor(cache_of(0x10, descriptor(0x40000, 0xffff, 0xd3))), 0);
  // Selector 0xfc1c is host LDT entry 8067, that is 8064 + 3, the proxy of GDT entry 3.
  ASSERT_EQ(PutDescriptor(cache_of(0xfc1c, descriptor(0x40000, 0xffff, 0xd3))), 0);
  requests.clear();
  // Both ends of the range are included, and table 1 is the GDT. Entry 2 is emptied by a GDT
  // request, while entry 3 exists just as an LDT proxy and needs none.
  emInvalidateDescriptors(2, 3, 1);
  const bool want[EM_SEGMENT_REGISTERS] = {true, false, false, true, false, true};
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) EXPECT_EQ(emRemapped[r], want[r]) << r;
  EXPECT_EQ(emTables.gdt_shadow[2], 0u);
  EXPECT_EQ(emTables.ldt_shadow[8064 + 3], 0u) << "the proxy of entry 3 emptied";
  ASSERT_EQ(requests_of(SET_GDT_DSCR).size(), 1u);
  // A write to the guest's LDT entry 2 marks FS.
  emRemapped[EM_FS] = false;
  // A two-byte write at offset 0x14 falls inside entry 2, which spans 0x10-0x17. Changing part of
  // a descriptor is enough to mark the registers that hold it.
  emInvalidateWrittenRange(kLdtBase + 0x14, 2);
  EXPECT_TRUE(emRemapped[EM_FS]);
}

// The dirty marks: set by every put of a guest entry's host form (at its
// own index or a proxy, never for the emulator's own entries), read and
// cleared by invalidation, cleared with the 32-bit segments when patched
// real-mode code is entered.
class DirtyMarksTest : public DescriptorTablesTest {
 protected:
  // Prepares guest entries for the three routes to the host: an LDT entry at its own index, a low
  // LDT entry through the LDT proxy, and a GDT entry through the GDT proxy. Nothing is put yet.
  void SetUp() override {
    DescriptorTablesTest::SetUp();
    ldt(0x107, descriptor(0x40000, 0xffff, 0xf3, 0x40));  // 32-bit data, at its index
    ldt(0x0f, descriptor(0x50000, 0xffff, 0xf3));         // 16-bit data, through its proxy
    gdt(0x10, descriptor(0x60000, 0xffff, 0x93, 0x40));   // proxied while the GDT entry is not installed
  }
  // Loads a register as the guest would, cache first and host form second, because MapSelector
  // builds from emSegs. A failing ASSERT leaves this helper but not the calling test, which goes
  // on.
  void load(int segreg, uint16_t selector) {
    ASSERT_EQ(GetDescriptor(&emSegs[segreg], selector), 0);
    ASSERT_EQ(MapSelector(segreg, 0), 0) << std::hex << selector;
  }
};

// Marks are filed under the guest's table and index and not under the host entry used, so a caller
// asking about a guest selector need not know whether it was proxied.
TEST_F(DirtyMarksTest, EveryPutOfAGuestEntryMarksIt) {
  EXPECT_FALSE(emDescriptorDirty(EM_TABLE_LDT, 0x1f >> 3)) << "the emulator's flat selector is its own";
  EXPECT_FALSE(emDescriptorDirty(EM_TABLE_LDT, 0x107 >> 3)) << "start-up's empty entries";
  load(EM_DS, 0x107);
  load(EM_ES, 0x0f);
  load(EM_FS, 0x10);
  EXPECT_TRUE(emDescriptorDirty(EM_TABLE_LDT, 0x107 >> 3));
  EXPECT_TRUE(emDescriptorDirty(EM_TABLE_LDT, 0x0f >> 3)) << "through the proxy";
  EXPECT_TRUE(emDescriptorDirty(EM_TABLE_GDT, 0x10 >> 3)) << "through the proxy";
  // Entry 1 of the LDT is marked through 0x0f; entry 1 of the GDT must not be.
  EXPECT_FALSE(emDescriptorDirty(EM_TABLE_GDT, 0x0f >> 3)) << "the tables are apart";
}

// Invalidating a range empties the host forms of its marked entries, clears the marks and flags
// the registers for rebuilding. The marks keep a wide range cheap, since unmarked entries are
// passed over.
TEST_F(DirtyMarksTest, InvalidationEmptiesTheMarkedEntriesOnce) {
  load(EM_DS, 0x107);
  load(EM_ES, 0x0f);
  load(EM_FS, 0x10);
  ASSERT_NE(script::host().ldt[0x107 >> 3], 0u);
  ASSERT_NE(emTables.ldt_shadow[(0x0f + EM_LDT_PROXY) >> 3], 0u);
  requests.clear();
  // The LDT range ends at entry 64 and so takes in entries 32 (0x107) and 1 (0x0f). The GDT range
  // takes in entry 2.
  emInvalidateDescriptors(0, 0x200 >> 3, EM_TABLE_LDT);
  emInvalidateDescriptors(0, 0x7f, EM_TABLE_GDT);
  EXPECT_EQ(script::host().ldt[0x107 >> 3], 0u);
  EXPECT_EQ(emTables.ldt_shadow[(0x0f + EM_LDT_PROXY) >> 3], 0u);
  EXPECT_EQ(emTables.ldt_shadow[(0x10 + EM_GDT_PROXY) >> 3], 0u);
  for (uint16_t s : {0x107, 0x0f}) EXPECT_FALSE(emDescriptorDirty(EM_TABLE_LDT, s >> 3)) << s;
  EXPECT_FALSE(emDescriptorDirty(EM_TABLE_GDT, 2));
  for (int r : {EM_DS, EM_ES, EM_FS}) EXPECT_TRUE(emRemapped[r]) << r;
  // Nothing marked is left: a second invalidation puts nothing.
  const size_t puts = requests.size();
  // A put through the alias makes no request, so the request count alone would miss it. The
  // planted value would be overwritten if the entry were emptied a second time.
  script::host().ldt[0x107 >> 3] = 0x1234;
  emInvalidateDescriptors(0, 0x200 >> 3, EM_TABLE_LDT);
  emInvalidateDescriptors(0, 0x7f, EM_TABLE_GDT);
  EXPECT_EQ(requests.size(), puts);
  EXPECT_EQ(script::host().ldt[0x107 >> 3], 0x1234u);
}

// MapSelector skips the put when the shadow already equals the new descriptor. If a refused put
// were recorded in the shadow, the second call would report success although the host holds
// nothing.
TEST_F(DirtyMarksTest, ARefusedPutLeavesNoMarkAndIsTriedAgain) {
  start(0);  // every put a request
  answers[SET_LDT_DSCR] = -1;
  ASSERT_EQ(GetDescriptor(&emSegs[EM_DS], 0x107), 0);
  EXPECT_EQ(MapSelector(EM_DS, 0), -1);
  EXPECT_FALSE(emDescriptorDirty(EM_TABLE_LDT, 0x107 >> 3));
  EXPECT_EQ(emTables.ldt_shadow[0x107 >> 3], 0u) << "the shadow holds what the host holds";
  answers[SET_LDT_DSCR] = 0;
  requests.clear();
  EXPECT_EQ(MapSelector(EM_DS, 0), 0);
  EXPECT_EQ(requests_of(SET_LDT_DSCR).size(), 1u) << "put again";
  EXPECT_TRUE(emDescriptorDirty(EM_TABLE_LDT, 0x107 >> 3));
}

// Loads one 32-bit and one 16-bit data segment, which differ in the D/B flag 0x40. Clearing must
// empty the first together with its mark and leave the second, with its proxy entry and mark, as
// it was.
TEST_F(DirtyMarksTest, EnteringPatchedRealModeCodeClearsThe32BitSegments) {
  load(EM_DS, 0x107);
  load(EM_ES, 0x0f);
  emClearPresent32Segments();
  EXPECT_EQ(script::host().ldt[0x107 >> 3], 0u);
  EXPECT_FALSE(emDescriptorDirty(EM_TABLE_LDT, 0x107 >> 3));
  EXPECT_NE(emTables.ldt_shadow[(0x0f + EM_LDT_PROXY) >> 3], 0u) << "a 16-bit segment stays";
  EXPECT_TRUE(emDescriptorDirty(EM_TABLE_LDT, 0x0f >> 3));
}

}  // namespace
