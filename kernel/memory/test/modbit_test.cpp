// Modified-page tracking: the two slots, writes recorded once per page, the
// check and its re-arming, on the flat view and under guest paging; the
// Windows display memory's tracking through SET_WIN_DSPVIRTBASE.
#include "paging_fixture.h"

#include "memory/guest_map.h"
#include "memory/modbit.h"

namespace {

constexpr u32 kWindow = 0xA0000;
// 32 pages of 4096 bytes, the most one record can track, since its written mask has one bit per
// page in 32 bits.
constexpr u32 k128K = 0x20000;

using Modbit = PagingTest;

// The last mprotect_k call: its range and protection.
bool protected_last(u32 start, u32 length, int prot) {
  // The search runs from the newest call back and judges the first mprotect_k it meets. An older
  // call that would match does not count, and with none at all the answer is false.
  for (auto it = fake::mappings().rbegin(); it != fake::mappings().rend(); ++it)
    if (it->protect) return it->address == start && it->length == length && it->prot == prot;
  return false;
}

TEST_F(Modbit, TwoSlotsAtMost) {
  modbit_rec* low = nxe_modbit_track(kWindow, k128K);
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(p->v_lowmod, u32(reinterpret_cast<uintptr_t>(low)));
  EXPECT_TRUE(protected_last(kWindow, k128K, 0xd)) << "read-only, still executable and ring 3's";
  EXPECT_TRUE(p->vm86_mode & VM86MD_MODBIT);
  modbit_rec* win = nxe_modbit_track(0x400000, k128K);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(nxe_modbit_track(0x800000, 0x1000), nullptr) << "a third request while both slots are in use";
  nxe_modbit_cancel(low, kWindow, k128K);
  EXPECT_EQ(p->v_lowmod, 0u);
  EXPECT_TRUE(protected_last(kWindow, k128K, 0xf));
  EXPECT_TRUE(p->vm86_mode & VM86MD_MODBIT) << "the other slot still tracks";
  // The low slot is free again by now, so the refusal comes from the length of 33 pages alone.
  EXPECT_EQ(nxe_modbit_track(0x800000, k128K + 0x1000), nullptr) << "more than 32 pages";
  nxe_modbit_cancel(win, 0x400000, k128K);
  EXPECT_FALSE(p->vm86_mode & VM86MD_MODBIT);
  long blocks = fake::live_blocks();
  // win points to a record that is already freed. The cancel has to find out by comparing the
  // pointer with the slots that no slot holds it, and leave it alone.
  nxe_modbit_cancel(win, 0x400000, k128K);
  EXPECT_EQ(fake::live_blocks(), blocks) << "a record no slot holds is not freed again";
}

TEST_F(Modbit, WritesAreRecordedOnceAndChecksReArm) {
  modbit_rec* r = nxe_modbit_track(kWindow, k128K);
  ASSERT_NE(r, nullptr);
  size_t calls = fake::mappings().size();
  _V_modbit_write_fault(p, kWindow + 0x3010, 0);
  EXPECT_TRUE(protected_last(kWindow + 0x3000, 0x1000, 0xf)) << "the page is writable again";
  _V_modbit_write_fault(p, kWindow + 0x3020, 0);
  EXPECT_EQ(fake::mappings().size(), calls + 1) << "the second write to the page runs at full speed";
  // The last argument says that the mapping is already writable: the write is still recorded, but
  // no protection call is needed.
  _V_modbit_write_fault(p, kWindow + 0x1f000, 1);
  EXPECT_EQ(fake::mappings().size(), calls + 1) << "a writable mapping already is one";
  _V_modbit_write_fault(p, 0x10000, 0);  // not tracked
  // The bit number is the page's offset in the window: 0x3010 is page 3, bit 0x8, and 0x1f000 is
  // page 31, bit 0x80000000. The write at 0x10000 leaves no bit.
  EXPECT_EQ(r->written, 0x80000008u);
  // The check replaces as many low bits of the caller's mask as the range has pages and keeps the
  // rest. For page 3 alone, 0xf0 becomes 0xf1. For pages 30 and 31 just the second was written,
  // giving 0x2. A range not wholly inside the record reports its pages as unwritten, so 0xff
  // becomes 0xfc for two pages.
  struct {
    const char* what;
    u32 start, length, mask_in;
    int reset;
    u32 mask, written;
  } rows[] = {
      {"the whole range", kWindow, k128K, 0, 0, 0x80000008u, 0x80000008u},
      {"32 pages replace the whole mask", kWindow, k128K, 0xffffffffu, 0, 0x80000008u, 0x80000008u},
      {"page 3 alone, with reset", kWindow + 0x3000, 0x1000, 0xf0, 1, 0xf1, 0x80000000u},
      {"pages 30 and 31", kWindow + 0x1e000, 0x2000, 0, 0, 0x2, 0x80000000u},
      {"a sub-range outside the record", 0x400000, 0x2000, 0xff, 1, 0xfc, 0x80000000u},
      {"a sub-range past its end", kWindow + 0x1f000, 0x2000, 0x3, 0, 0x0, 0x80000000u},
  };
  // The record is shared by the rows: the reset in the third clears bit 3, so the later ones
  // expect page 31 alone.
  for (const auto& row : rows) {
    u32 mask = row.mask_in;
    nxe_modbit_check(r, row.start, row.length, &mask, row.reset);
    EXPECT_EQ(mask, row.mask) << row.what;
    EXPECT_EQ(r->written, row.written) << row.what;
  }
  // The fifth row asks for a reset as well, but its range is outside the record, so the last
  // protection call is still the one for page 3.
  EXPECT_TRUE(protected_last(kWindow + 0x3000, 0x1000, 0xd)) << "the reset re-armed only that page";
  nxe_modbit_cancel(r, kWindow, k128K);
}

TEST_F(Modbit, UnderGuestPagingReArmingDropsThePagesFromEveryContext) {
  paging_on(1);
  // The same linear page is mapped writable in context 2 and then in context 1. Dropping it from
  // the active context alone would let a write through context 2 go unrecorded.
  ASSERT_EQ(_V_vpg_set_active(p, 1, 2), 0);
  ASSERT_EQ(_V_map_winpg(p, 0x400000, 0x20000, 0, 0x6), 0);
  ASSERT_EQ(_V_vpg_set_active(p, 1, 1), 0);
  ASSERT_EQ(_V_map_winpg(p, 0x400000, 0x20000, 0, 0x6), 0);
  modbit_rec* r = nxe_modbit_track(0x400000, 0x10000);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(fake::total_page_refs(), 0) << "both contexts lost the page";
  check_layer("tracked");
  ASSERT_EQ(_V_map_winpg(p, 0x400000, 0x20000, 0, 0x4), 0) << "read again";
  EXPECT_EQ(r->written, 0u);
  // Under guest paging a page is recorded when it is mapped with write access (0x6), not when it
  // is mapped for reading (0x4). The bit follows the linear address: 0x401000 is page 1 of the
  // range, so 0x2.
  ASSERT_EQ(_V_map_winpg(p, 0x401000, 0x21000, 0, 0x6), 0) << "mapped writable: recorded";
  EXPECT_EQ(r->written, 0x2u);
  u32 mask = 0;
  nxe_modbit_check(r, 0x400000, 0x10000, &mask, 1);
  EXPECT_EQ(mask, 0x2u);
  EXPECT_EQ(mapped(0x401000), 0u) << "re-armed: the next write faults again";
  check_layer("re-armed");
  nxe_modbit_cancel(r, 0x400000, 0x10000);
}

TEST_F(Modbit, WindowsDisplayMemory) {
  EXPECT_EQ(_V_set_dsp_virtbase(p, 0), 0);
  EXPECT_EQ(p->v_dspbase, 0u) << "nothing tracked: only the base is cleared";
  EXPECT_EQ(_V_set_dsp_virtbase(p, 0x4a0010), EINVAL) << "not page aligned";
  // The display range is 128 KB long, so this base would end at 0xB1010000. The next one,
  // 0xB0FE0000, ends exactly at 0xB1000000 and is accepted.
  EXPECT_EQ(_V_set_dsp_virtbase(p, 0xB0FF0000), EINVAL) << "ends past the guest's range";
  EXPECT_EQ(_V_set_dsp_virtbase(p, 0xB0FE0000), 0);
  EXPECT_EQ(_V_set_dsp_virtbase(p, 0x4a0000), 0);
  EXPECT_EQ(p->v_lowmod, 0u) << "the low window's slot stays free";
  ASSERT_NE(p->v_winmod, 0u);
  EXPECT_EQ(p->v_dspbase, 0x4a0000u);
  // Moving the base frees one record and allocates another, so the number of live blocks must stay
  // the same.
  long blocks = fake::live_blocks();
  EXPECT_EQ(_V_set_dsp_virtbase(p, 0x5a0000), 0);
  EXPECT_EQ(fake::live_blocks(), blocks) << "the old record went";
  EXPECT_TRUE(protected_last(0x5a0000, k128K, 0xd));
  EXPECT_EQ(_V_chk_dirty(p, 0x500000, 4), 0u) << "not the tracked range";
  _V_modbit_write_fault(p, 0x5a2000, 0);
  // 0x5a2000 is page 2 of the range, so bit 2 is set, giving 0x4. The call also resets what it
  // reports, which is why asking again gives 0.
  EXPECT_EQ(_V_chk_dirty(p, 0x5a0000, 32), 0x4u);
  EXPECT_EQ(_V_chk_dirty(p, 0x5a0000, 32), 0u) << "the check re-armed it";
  EXPECT_EQ(_V_chk_dirty(p, kWindow, 32), 0u) << "the low window is not tracked";
  EXPECT_EQ(_V_set_dsp_virtbase(p, 0), 0);
  EXPECT_EQ(p->v_winmod, 0u);
  EXPECT_FALSE(p->vm86_mode & VM86MD_MODBIT);
  EXPECT_EQ(_V_clr_dirty(), 0);
  EXPECT_EQ(_V_getvm86vaddr(), 0xB1000000u);
  EXPECT_EQ(_V_find_attach_addr(), 0u);
}

TEST_F(Modbit, TrackingOfASessionWhoseMachineNeverRanEndsWithTheSession) {
  nxe_clear_vm86();  // no machine process: its exit never runs
  _V_task_close(0);
  p = open_session(0);
  // The count is taken with a session already open, so the session's own blocks are part of it.
  // The comparison at the end is therefore made after opening another session, not right after the
  // close.
  const long plain = fake::live_blocks();  // a fresh session, nothing tracked
  ASSERT_EQ(_V_set_dsp_virtbase(p, 0x4a0000), 0);
  ASSERT_NE(p->v_winmod, 0u);
  ASSERT_NE(nxe_modbit_track(kWindow, k128K), nullptr);
  EXPECT_EQ(fake::live_blocks(), plain + 2);
  _V_task_close(0);
  p = open_session(0);
  EXPECT_EQ(fake::live_blocks(), plain) << "both records went with the session structure";
}

}  // namespace
