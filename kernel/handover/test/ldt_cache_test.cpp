// The guest LDT cache: slots and their mappings, the least recently used
// entry reused, the idle release, the errors, and what the processor may
// load of the guest's descriptors when the LDT is loaded and after the guest
// rewrites it.
#include <cstring>
#include <iterator>
#include <vector>

#include "memory/test/paging_fixture.h"

#include "core/module.h"
#include "handover/ldt_cache.h"
#include "memory/guest_pagewalk.h"
#include "traps/trap_dispatch.h"

namespace {

// These tests run the LDT cache against a fake host that logs mappings, timers and the private
// LDT. A test puts descriptors into the guest image, loads an LDT with set(), then compares the
// log, the cache record li and the loaded table. mark() has to come before the call under test,
// because slot_maps() counts from there. The LdtRewrite tests go on to change entries of a loaded
// LDT and follow them from waiting, through the segment fault that checks them, to being watched
// again.
constexpr u32 kSlot0 = LDT_SLOT_BASE, kSlot1 = kSlot0 + LDT_SLOT_BYTES, kSlot2 = kSlot1 + LDT_SLOT_BYTES;

struct dscr {
  u32 base, limit;
  u8 access, flags;
};

// Packs base, limit, access byte and flags into the processor's split layout. Base 0x10000, limit
// 0xffff, access 0xf2 and flags 0x4 give low 0x0000ffff and high 0x0040f201. The limit is stored
// as given, so with flag 0x8 it counts 4 KB units.
nxe_desc make(const dscr& d) {
  return nxe_desc{(d.limit & 0xffff) | d.base << 16, ((d.base >> 16) & 0xff) | u32(d.access) << 8 |
                                                         (d.limit & 0xf0000) | u32(d.flags) << 20 |
                                                         (d.base & 0xff000000u)};
}
// Bit 15 of the high word is bit 7 of the access byte, the present bit; without it a load of the
// selector faults.
bool present(const nxe_desc& d) { return d.high & 0x8000; }

class LdtCache : public PagingTest {
 protected:
  void SetUp() override {
    PagingTest::SetUp();
    ASSERT_EQ(_V_mldt_alloc_ldtinfo(p), 1);
    li = p->v_ldtinfo;
  }
  // The access level goes back to 2 whatever the test left in it. The record is freed before the
  // base fixture goes, so that a timer still pending can be blamed on the cache.
  void TearDown() override {
    _V_ldt_aflag = 2;
    _V_mldt_free_ldtinfo(p, nullptr);
    EXPECT_EQ(fake::pending_timers(), 0) << "the release timer is cancelled with the record";
    PagingTest::TearDown();
  }
  int set(u32 base, u32 limit) { return _V_set_unix_ldt_dscr(p, base, limit); }
  // The maps (or unmaps) of slot addresses since mark().
  void mark() { seen = fake::mappings().size(); }
  // Protection changes are logged in the same list and are skipped here. A mapping counts by its
  // start address alone, so a run of many pages is one element.
  std::vector<fake::mapping> slot_maps(bool unmap) const {
    std::vector<fake::mapping> v;
    for (size_t i = seen; i < fake::mappings().size(); ++i) {
      const auto& m = fake::mappings()[i];
      if (!m.protect && m.unmap == unmap && m.address >= kSlot0 && m.address < kSlot2 + LDT_SLOT_BYTES) v.push_back(m);
    }
    return v;
  }
  // Counts the current entry too, unlike li->count, which covers only the entries on the list.
  int mapped_slots() const {
    int n = 0;
    for (const auto& e : li->entry) n += e.map_addr != 0;
    return n;
  }
  // The base is an offset in the guest image, so under guest paging it takes the frame, not the
  // linear address. A write through this reference raises no fault; a test must report the write
  // fault or writable mapping itself.
  nxe_desc& guest_dscr(u32 base, u32 index) { return *reinterpret_cast<nxe_desc*>(fake::image() + base + index * 8); }
  // Needs a loaded LDT: after base 0 or a release the fake's table is null.
  const nxe_desc& loaded(u32 index) const { return fake::private_ldt()[index]; }

  vm_ldtinfo* li = nullptr;
  size_t seen = 0;
};

// An entry matches only when both base and size agree. Limit 0xfff gives 0x1000 / 8 = 0x200
// descriptors; limit 0x7ff at the same base gives 0x100 and has to be mapped anew.
TEST_F(LdtCache, TheSameLdtTwiceMapsNothing) {
  mark();
  ASSERT_EQ(set(0x20000, 0xfff), 0);
  auto first = slot_maps(false);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].address, kSlot2) << "the tail entry first";
  EXPECT_EQ(first[0].length, 0x1000u);
  EXPECT_EQ(first[0].offset, 0x20000u) << "the file offset of the guest page";
  EXPECT_EQ(first[0].prot, 0xf);
  EXPECT_EQ(first[0].flags, 0x11);
  EXPECT_EQ(fake::private_ldt(), li->shadow);
  EXPECT_EQ(fake::private_ldt_count(), 0x200u) << "(limit + 1) / 8 entries";
  mark();
  ASSERT_EQ(set(0x20000, 0xfff), 0);
  EXPECT_TRUE(slot_maps(false).empty());
  EXPECT_TRUE(slot_maps(true).empty());
  // The one mapped entry is current, and the current entry is not on the list.
  EXPECT_EQ(li->count, 0u);
  EXPECT_EQ(fake::pending_timers(), 0) << "nothing listed, no timer";
  mark();
  ASSERT_EQ(set(0x20000, 0x7ff), 0) << "same base, another size";
  EXPECT_EQ(slot_maps(true).size(), 1u);
  EXPECT_EQ(slot_maps(false).size(), 1u);
  EXPECT_EQ(slot_maps(false)[0].address, kSlot2) << "the entry is reused";
  EXPECT_EQ(fake::private_ldt_count(), 0x100u);
}

// Three LDTs fill slots 2, 1 and 0; the fourth takes slot 2 from the first, the longest unused.
// Then 0x50000 is current, with 0x40000 and 0x30000 on the list.
TEST_F(LdtCache, FourLdtsReuseTheLeastRecentlyUsedSlot) {
  const u32 bases[] = {0x20000, 0x30000, 0x40000, 0x50000};
  std::vector<u32> slots;
  for (u32 base : bases) {
    mark();
    ASSERT_EQ(set(base, 0xfff), 0);
    ASSERT_EQ(slot_maps(false).size(), 1u);
    slots.push_back(u32(slot_maps(false)[0].address));
  }
  EXPECT_EQ(slots, (std::vector<u32>{kSlot2, kSlot1, kSlot0, kSlot2}));
  // Still counted from the last mark(), so this is what the fourth load alone unmapped.
  auto unmaps = slot_maps(true);
  ASSERT_EQ(unmaps.size(), 1u);
  EXPECT_EQ(unmaps[0].address, kSlot2) << "the first LDT's mapping went";
  EXPECT_EQ(li->count, 2u);
  mark();
  ASSERT_EQ(set(0x30000, 0xfff), 0) << "the second, still listed";
  EXPECT_TRUE(slot_maps(false).empty()) << "found on the list: nothing mapped";
  EXPECT_EQ(li->current_entry->base, 0x30000u);
  EXPECT_EQ(li->head->base, 0x50000u) << "the one it replaced first on the list";
}

// 64 KB starting at 0x30800 ends at 0x407ff, so it touches the pages 0x30000 to 0x40000: 17, one
// more than an aligned LDT of that size.
TEST_F(LdtCache, AFullLdtAtOffset0x800SpansSeventeenPages) {
  ASSERT_EQ(set(0x30800, 0xffff), 0);
  EXPECT_EQ(li->current_entry->pages, 17u);
  EXPECT_EQ(li->current_entry->offset, 0x800u);
  EXPECT_EQ(li->current_entry->page[16], kView + 0x40000);
  EXPECT_EQ(fake::private_ldt_count(), 0x2000u);
  mark();
  ASSERT_EQ(set(-1u, 0), 0);
  ASSERT_EQ(slot_maps(true).size(), 1u);
  EXPECT_EQ(slot_maps(true)[0].length, 17u * 4096) << "one run of consecutive pages";
}

// The second load makes 0x20000 idle and starts the timer. The timer only raises a request; the
// unmapping happens in _V_mldt_cleanup, which the test calls itself.
TEST_F(LdtCache, IdleEntriesGoAtTheCleanUpButNeverTheCurrentOne) {
  ASSERT_EQ(set(0x20000, 0xfff), 0);
  ASSERT_EQ(set(0x30000, 0xfff), 0);
  EXPECT_EQ(li->count, 1u);
  EXPECT_EQ(fake::pending_timers(), 1);
  fake::tick(LDT_IDLE_TICKS);
  EXPECT_TRUE(p->v_irbits & VI_LDT_CLEANUP) << "the timer asks for the clean-up";
  EXPECT_TRUE(li->flags & LDTI_RELEASE_DUE);
  // The request bit is dropped by hand because the clean-up is called directly here.
  p->v_irbits &= ~VI_LDT_CLEANUP;
  mark();
  _V_mldt_cleanup(p);
  EXPECT_TRUE(slot_maps(true).empty()) << "idle exactly 9000 ticks: kept";
  EXPECT_FALSE(li->flags & LDTI_RELEASE_DUE);
  EXPECT_EQ(fake::pending_timers(), 1) << "restarted";
  // Now the entry has been idle for 18000 ticks, past the limit that the first clean-up only just
  // reached.
  fake::tick(LDT_IDLE_TICKS);
  _V_mldt_cleanup(p);
  ASSERT_EQ(slot_maps(true).size(), 1u);
  EXPECT_EQ(slot_maps(true)[0].address, kSlot2);
  EXPECT_EQ(li->count, 0u);
  EXPECT_EQ(mapped_slots(), 1) << "the current entry stays";
  EXPECT_EQ(fake::pending_timers(), 0) << "nothing left to release";
  EXPECT_NE(fake::private_ldt(), nullptr);
}

// A suspended machine must be woken, or the release request would wait for as long as it sleeps.
TEST_F(LdtCache, TheTimerWakesASuspendedMachine) {
  ASSERT_EQ(set(0x20000, 0xfff), 0);
  ASSERT_EQ(set(0x30000, 0xfff), 0);
  p->v_irbits |= VI_SUSPENDED;
  int wakeups = fake::wakeups();
  fake::tick(LDT_IDLE_TICKS);
  EXPECT_GT(fake::wakeups(), wakeups);
}

// Base 0 unloads the LDT but keeps its mapping for a later load, while base -1 unmaps every slot
// and empties the record.
TEST_F(LdtCache, BaseMinusOneReleasesEverythingAndBaseZeroLoadsNone) {
  ASSERT_EQ(set(0x20000, 0xfff), 0);
  ASSERT_EQ(set(0, 0), 0);
  EXPECT_EQ(fake::private_ldt(), nullptr) << "base 0: no private LDT";
  EXPECT_EQ(li->count, 1u) << "the entry stays mapped on the list";
  ASSERT_EQ(set(0x30000, 0xfff), 0);
  ASSERT_EQ(set(0x40000, 0xfff), 0);
  // The entry set aside by base 0 still holds its slot, and the two new LDTs took the free ones.
  EXPECT_EQ(mapped_slots(), 3);
  mark();
  ASSERT_EQ(set(-1u, 0), 0);
  EXPECT_EQ(fake::private_ldt(), nullptr);
  EXPECT_EQ(slot_maps(true).size(), 3u);
  EXPECT_EQ(mapped_slots(), 0);
  EXPECT_EQ(li->count, 0u);
  EXPECT_EQ(li->current_entry, nullptr);
  for (const auto& e : li->entry) EXPECT_EQ(e.size, 0u);
}

TEST_F(LdtCache, Errors) {
  // mmap_error is what the fake host's mmap is told to fail with, 0 for no failure. The last row
  // shows that a mapping failure is reported as 18 and not as the host's ENOMEM. The wrapping row
  // ends at 0x7ff after overflow, and the image view row ends at 0xB10007ff.
  struct {
    const char* what;
    int aflag;
    bool session;
    u32 base, limit;
    int mmap_error;
    int want;
  } rows[] = {
      {"LDT access level 1", 1, true, 0x20000, 0xfff, 0, EACCES},
      {"no session", 2, false, 0x20000, 0xfff, 0, ESRCH},
      {"beyond guest memory", 2, true, kGuestBytes, 0xfff, 0, EFAULT},
      {"wrapping", 2, true, 0xfffff800, 0xfff, 0, EFAULT},
      {"reaching the image view", 2, true, 0xB0FFF800, 0xfff, 0, EFAULT},
      {"the slot cannot be mapped", 2, true, 0x20000, 0xfff, ENOMEM, 18},
  };
  for (const auto& row : rows) {
    _V_ldt_aflag = row.aflag;
    fake::fail_mmap(row.mmap_error);
    mark();
    EXPECT_EQ(_V_set_unix_ldt_dscr(row.session ? p : nullptr, row.base, row.limit), row.want) << row.what;
    // The injected failure holds until it is cleared, so it is switched off before the next row. A
    // failed load must leave no slot mapped and no current entry.
    fake::fail_mmap(0);
    EXPECT_EQ(fake::private_ldt(), nullptr) << row.what;
    EXPECT_EQ(mapped_slots(), 0) << row.what;
    EXPECT_EQ(li->current_entry, nullptr) << row.what;
  }
  _V_ldt_aflag = 2;
  // The mapping has already succeeded when the host refuses the table, so the entry is kept on the
  // list, and the retry takes it from there, bringing the count back to 0.
  fake::fail_private_ldt(EINVAL);
  EXPECT_EQ(set(0x20000, 0xfff), EINVAL) << "the host's answer";
  fake::fail_private_ldt(0);
  EXPECT_EQ(li->current_entry, nullptr);
  EXPECT_EQ(li->count, 1u) << "kept mapped on the list";
  ASSERT_EQ(set(0x20000, 0xfff), 0);
  EXPECT_EQ(li->count, 0u);
}

// Guest descriptors and what the processor may load of each.
struct dscr_case {
  const char* what;
  dscr d;
  bool loadable;
};
// The privilege level is bits 5 and 6 of the access byte: 0x92 is 0, 0xb2 is 1, 0xd2 is 2, 0xf2 is
// 3, and levels 0 and 1 are refused. A segment may reach 0xB0FFFFFF but not 0xB1000000. An
// expand-down segment covers the offsets above its limit, up to 4 GB when 32-bit but only to
// 0xffff when 16-bit, so just the latter passes. Gates and TSS descriptors are refused even at
// level 3.
const dscr_case kDescriptors[] = {
    {"DPL 0 data", {0x10000, 0xffff, 0x92, 0x4}, false},
    {"DPL 1 data", {0x10000, 0xffff, 0xb2, 0x4}, false},
    {"a call gate", {0x10000, 0x1000, 0xec, 0x0}, false},
    {"a TSS", {0x10000, 0x67, 0xe9, 0x0}, false},
    {"a segment ending at 0xB1000000", {0xB0FFF000, 0x1000, 0xf2, 0x4}, false},
    {"a segment ending just below", {0xB0FFF000, 0xfff, 0xf2, 0x4}, true},
    {"a flat 4 GB ring-2 segment", {0, 0xfffff, 0xd2, 0xc}, false},
    {"a 32-bit expand-down segment", {0x10000, 0xfff, 0xf6, 0x4}, false},
    {"a 16-bit expand-down segment", {0x10000, 0xfff, 0xf6, 0x0}, true},
    {"a valid DPL 3 data segment", {0x10000, 0xffff, 0xf2, 0x4}, true},
    {"DPL 2 code", {0x20000, 0xffff, 0xda, 0x4}, true},
};
constexpr u32 kLdt = 0x20000, kFirst = 4;  // the rows from entry 4 on

TEST_F(LdtCache, WhatTheProcessorMayLoadWhenTheLdtIsLoaded) {
  u32 i = kFirst;
  for (const auto& c : kDescriptors) guest_dscr(kLdt, i++) = make(c.d);
  // 0x72 is 0xf2 without the present bit.
  guest_dscr(kLdt, 1) = make({0x1000, 0xfff, 0x72, 0x4});  // not present: left as it is
  ASSERT_EQ(set(kLdt, 0xfff), 0);
  i = kFirst;
  for (const auto& c : kDescriptors) {
    nxe_desc want = make(c.d);
    // A refused descriptor loses its present bit and nothing else, so the guest's other bits can
    // still be compared.
    if (!c.loadable) want.high &= ~0x8000u;
    EXPECT_EQ(loaded(i).low, want.low) << c.what;
    EXPECT_EQ(loaded(i).high, want.high) << c.what;
    ++i;
  }
  EXPECT_EQ(loaded(1).high, guest_dscr(kLdt, 1).high);
}

// Selector 0x35 is entry 6 of the LDT (0x35 >> 3) with privilege 1, and 0x3d is entry 7. An own
// entry wins whether it is placed before the load or after it.
TEST_F(LdtCache, TheProcessOwnEntriesStandOverTheGuests) {
  nxe_desc own = make({0, 0xbffff, 0xba, 0xc});  // the emulator's ring-1 code
  _V_mldt_own_entry(p, 0x35, own);
  guest_dscr(kLdt, 6) = make({0, 0xfffff, 0x9a, 0xc});
  ASSERT_EQ(set(kLdt, 0xfff), 0);
  EXPECT_EQ(loaded(6).high, own.high);
  nxe_desc later = make({0, 0xbffff, 0xb2, 0xc});
  _V_mldt_own_entry(p, 0x3d, later);
  EXPECT_EQ(loaded(7).high, later.high) << "placed while the LDT is loaded";
}

// The guest rewrites entries of the loaded LDT: until their check they cannot be loaded.
class LdtRewrite : public LdtCache {
 protected:
  // Stands for the guest's rewrite. It must follow the fault that makes the page stale, since
  // writing here tells the cache nothing.
  void plant() {
    u32 i = kFirst;
    for (const auto& c : kDescriptors) guest_dscr(kLdt, i++) = make(c.d);
  }
  void expect_checked(const char* after) {
    u32 i = kFirst;
    for (const auto& c : kDescriptors) {
      EXPECT_EQ(present(loaded(i)), c.loadable) << after << ": " << c.what;
      EXPECT_EQ(loaded(i).low, make(c.d).low) << after << ": " << c.what;
      ++i;
    }
  }
  static constexpr u32 kValid = 0x10000 | 0xffff;
  // Starts with descriptors that are all loadable, so a missing present bit later means an entry
  // is waiting and not that it was refused.
  void valid_everywhere() {
    for (u32 i = kFirst; i < kFirst + std::size(kDescriptors); ++i) guest_dscr(kLdt, i) = make({0x5000, 0xfff, 0xf2, 0x4});
  }
  // A load of entry index faulting as the processor reports it.
  int segment_fault(u32 index) { return _V_mldt_segment_fault(p, index << 3 | 0x4); }
};

// The full cycle without guest paging: the loaded page is read-only, a write fault opens it and
// makes its entries wait, and the first segment fault checks them and closes it again.
TEST_F(LdtRewrite, OnTheFlatView) {
  valid_everywhere();
  ASSERT_EQ(set(kLdt, 0xfff), 0);
  EXPECT_TRUE(p->vm86_mode & VM86MD_LDT_WATCH);
  const auto& protect = fake::mappings().back();
  EXPECT_TRUE(protect.protect && protect.address == kLdt && !(protect.prot & VXL_PROT_WRITE)) << "its page read-only";
  EXPECT_EQ(segment_fault(kFirst), 0) << "nothing written: a fault of the guest's own";
  fake::set_upageflt(1);
  // Offset 0x40 lies in entry 8, yet entries 4 to 14 all become unloadable below: the watch works
  // by whole pages.
  EXPECT_EQ(_V_vpg_pgfault(p, PF_WRITE | PF_USER | PF_PROTECTION, kLdt + 0x40, 1), 0) << "the write fault is ours";
  EXPECT_EQ(fake::upagefaults(), 1) << "the unprotected page faulted in by the host (else the write faults forever)";
  fake::set_upageflt(0);
  EXPECT_TRUE(fake::mappings().back().protect && (fake::mappings().back().prot & VXL_PROT_WRITE));
  for (u32 i = kFirst; i < kFirst + std::size(kDescriptors); ++i)
    EXPECT_FALSE(present(loaded(i))) << "waiting for its check: " << i;
  plant();
  // Entry 0x400 is beyond the 0x200 loaded ones. Neither this fault nor the GDT one may use up the
  // pending check, which the next call still has to find.
  EXPECT_EQ(segment_fault(0x400), 0) << "past the LDT";
  EXPECT_EQ(_V_mldt_segment_fault(p, kFirst << 3), 0) << "a GDT selector";
  EXPECT_EQ(segment_fault(kFirst), 1) << "checked, the instruction runs again";
  expect_checked("after the rewrite");
  EXPECT_FALSE(fake::mappings().back().prot & VXL_PROT_WRITE) << "protected again";
  EXPECT_EQ(li->stale, 0u);
  EXPECT_EQ(_V_vpg_pgfault(p, PF_WRITE | PF_USER, kLdt + 0x2000, 0), -1) << "another page is the host's";
}

TEST_F(LdtRewrite, TheProcessOwnEntriesStayLoadableWhileTheirPageWaits) {
  const nxe_desc own = make({0, 0xbffff, 0xba, 0xc});  // the emulator's ring-1 code
  _V_mldt_own_entry(p, 0x35, own);
  valid_everywhere();
  ASSERT_EQ(set(kLdt, 0xfff), 0);
  // A write into the LDT's page from ring 1, as the emulator's descriptor services make it.
  fake::set_upageflt(1);
  // The error code lacks PF_USER because ring 1 is a supervisor access for paging; such a write
  // must be noticed as well.
  ASSERT_EQ(_V_vpg_pgfault(p, PF_WRITE | PF_PROTECTION, kLdt + kFirst * 8, 1), 0);
  EXPECT_FALSE(present(loaded(kFirst))) << "the guest's entry waits for its check";
  EXPECT_EQ(loaded(6).low, own.low);
  EXPECT_EQ(loaded(6).high, own.high) << "the emulator's own entry stays loadable";
}

// Under guest paging the LDT page is watched through its frame, since the guest can write to it at
// any linear address that maps the frame.
TEST_F(LdtRewrite, UnderGuestPaging) {
  constexpr u32 kLinear = 0x400000, kFrame = 0x50000;
  paging_on();
  guest_map(kLinear, kFrame, 0x7);
  guest_map(0x800000, kFrame, 0x7);  // an alias of the same frame
  for (u32 i = kFirst; i < kFirst + std::size(kDescriptors); ++i) guest_dscr(kFrame, i) = make({0x5000, 0xfff, 0xf2, 0x4});
  ASSERT_EQ(set(kLinear, 0xfff), 0);
  // The entry holds the image view address of the frame, the same form in which _V_map_winpg
  // reports each new mapping.
  EXPECT_EQ(li->current_entry->page[0], kView + kFrame);
  ASSERT_EQ(_V_map_winpg(p, kLinear, kFrame, 0, 0x4), 0) << "read-only: nothing to watch";
  EXPECT_EQ(li->stale, 0u);
  // Protection 0x6 has the write bit 0x2, which 0x4 above lacks. Entries stop being loadable when
  // the writable mapping appears, before any write.
  ASSERT_EQ(_V_map_winpg(p, 0x800000, kFrame, 0, 0x6), 0) << "writable through the alias";
  EXPECT_EQ(li->stale, 1u);
  for (u32 i = kFirst; i < kFirst + std::size(kDescriptors); ++i) EXPECT_FALSE(present(loaded(i))) << i;
  u32 i = kFirst;
  for (const auto& c : kDescriptors) guest_dscr(kFrame, i++) = make(c.d);
  // Entry 6 is the call gate, which stays unloadable, yet the answer is 1 because a check was
  // pending. When the instruction faults again nothing is stale, and the fault is the guest's own.
  EXPECT_EQ(segment_fault(kFirst + 2), 1);
  i = kFirst;
  for (const auto& c : kDescriptors) EXPECT_EQ(present(loaded(i++)), c.loadable) << c.what;
  EXPECT_EQ(mapped(0x800000), 0u) << "the writable alias is gone: the next write is seen";
  check_layer("after the check");
  // The same through the dispatch of a segment-not-present fault.
  ASSERT_EQ(_V_map_winpg(p, kLinear, kFrame, 0, 0x6), 0);
  nxe_regs* r = fake::regbase();
  *r = nxe_regs{};
  r->session = u32(reinterpret_cast<uintptr_t>(p));
  r->cs = 0x23, r->eflags = 0x202, r->error = (kFirst << 3) | 0x4;
  // The word below the register frame holds the trap number; 0xb is segment not present.
  reinterpret_cast<u32*>(r)[-1] = 0xb;
  EXPECT_EQ(_V_vm86_trap(r), VXL_TRAP_DONE);
  EXPECT_EQ(li->stale, 0u);
  EXPECT_EQ(mapped(kLinear), 0u);
  // Once paging is off there are no guest mappings to watch, so the watch moves to the frame's
  // page on the flat view.
  ASSERT_EQ(_V_win_page(p, 0, 0, 0), 0);
  const auto& protect = fake::mappings().back();
  EXPECT_TRUE(protect.protect && protect.address == kFrame && protect.length == 4096 &&
              !(protect.prot & VXL_PROT_WRITE))
      << "paging off: its page on the flat view read-only";
  fake::set_upageflt(1);
  EXPECT_EQ(_V_vpg_pgfault(p, PF_WRITE, kFrame + 8, 1), 0) << "and a write to it seen";
  EXPECT_EQ(li->stale, 1u);
}

}  // namespace
