// The guest's page walk: translation, page faults resolved from the guest's
// tables with their accessed and dirty bits, faults queued for the guest, and
// kernel copies that walk the guest's tables once per page.
#include "paging_fixture.h"

#include <cstring>

#include "memory/guest_copy.h"
#include "memory/guest_pagewalk.h"

namespace {

// Tests the guest's page walk with page tables that the tests fill in themselves. After a fault
// they compare the guest's entry with its accessed and dirty bits, the module's own mapping, and
// the fault queued in the session as v_cr2 and v_pgflt_err under VI_PGFAULT. Entries use the x86
// bits: 1 present, 2 writable, 4 user. Until paging_on is called, guest addresses lead straight
// into the image view.
constexpr u32 k4M = 0x400000;
// The write-protect bit of CR0: with it set, supervisor writes obey read-only pages too.
constexpr u32 kCr0Wp = 0x10000;

class GuestPagewalk : public PagingTest {
 protected:
  void SetUp() override {
    PagingTest::SetUp();
    frame.session = u32(reinterpret_cast<uintptr_t>(p));
  }
  nxe_regs frame{};
};

TEST_F(GuestPagewalk, TranslationWithoutAndWithGuestPaging) {
  u32 pages[4];
  // The range 0x1234 to 0x3233 touches the pages at 0x1000, 0x2000 and 0x3000, hence three
  // entries, each page aligned.
  EXPECT_EQ(_V_win_vir2phys(p, 0x1234, 0x2000, pages, 4), 3) << "the first page may start below the address";
  EXPECT_EQ(pages[0], kView + 0x1000);
  EXPECT_EQ(pages[2], kView + 0x3000);
  EXPECT_EQ(_V_win_vir2phys(p, 0x1234, 0x2000, pages, 2), -1) << "more pages than asked for";
  EXPECT_EQ(_V_win_vir2phys(p, 0x1000, 0, pages, 4), -1);
  EXPECT_EQ(_V_win_vir2phys(p, kGuestBytes, 1, pages, 4), -1) << "past guest memory";
  EXPECT_EQ(_V_win_vir2phys(p, 0xBF000000, 1, pages, 4), 1);
  EXPECT_EQ(pages[0], 0xBF000000u) << "above the guest's range an address is its own";

  paging_on();
  guest_map(k4M, 0x20000, 0x7);
  guest_map(k4M + 0x1000, 0x21000, 0x7);
  guest_map(k4M + 0x2000, 0x80000000u, 0x7);
  // From 0x400800 the range ends at 0x401800, so it needs two entries of the guest's table.
  EXPECT_EQ(_V_win_vir2phys(p, k4M + 0x800, 0x1000, pages, 4), 2);
  EXPECT_EQ(pages[0], kView + 0x20000);
  EXPECT_EQ(pages[1], kView + 0x21000);
  EXPECT_EQ(_V_win_vir2phys(p, k4M + 0x2000, 1, pages, 4), -1) << "a frame beyond guest memory";
  EXPECT_EQ(_V_win_vir2phys(p, 2 * k4M, 1, pages, 4), -1) << "no directory entry";
  guest_pde(3 * k4M) = 0x3000000 | 0x7;
  EXPECT_EQ(_V_win_vir2phys(p, 3 * k4M, 1, pages, 4), -1) << "a table beyond guest memory";
  p->v_cr3 = 0;
  EXPECT_EQ(_V_win_vir2phys(p, k4M, 1, pages, 4), -1) << "no directory";
}

TEST_F(GuestPagewalk, FaultsFollowTheGuestsTables) {
  paging_on();
  p->v_state = VS_RUNNING;
  // The bits leave one right out at a time: ro is not writable, sup is neither writable nor user,
  // and absent lacks only the present bit.
  const u32 a = k4M, ro = k4M + 0x1000, sup = k4M + 0x2000, absent = k4M + 0x3000;
  guest_map(a, 0x20000, 0x7);
  guest_map(ro, 0x21000, 0x5);
  guest_map(sup, 0x22000, 0x1);
  guest_map(absent, 0x23000, 0x6);
  // The rows build on each other and must keep their order. The first maps a writable page
  // read-only, so that the first write still faults and can set D in the second. The fourth
  // expects the accessed and dirty bits and the mapping that the third left. That mapping is
  // writable but not user, so user code gains no write access from the supervisor's write.
  struct {
    const char* what;
    u32 address, error, cr0;
    int result;
    u32 guest_bits;   // A and D of the guest's entry afterwards
    u32 module_bits;  // writable and user of the module's mapping (0x80 none)
    u32 queued;       // error code queued for the guest (0 none)
  } rows[] = {
      {"a user read maps a clean page read-only", a, PF_USER, 0, 0, 0x20, 0x4, 0},
      {"the next write sets D and maps it writable", a, PF_USER | PF_WRITE | PF_PROTECTION, 0, 0, 0x60, 0x6, 0},
      {"a supervisor write to a read-only page with WP clear", ro, PF_WRITE, 0, 0, 0x60, 0x2, 0},
      {"the same with WP set is the guest's", ro, PF_WRITE, kCr0Wp, 0, 0x60, 0x2, 0x3},
      {"a user read of a supervisor page", sup, PF_USER, 0, 0, 0x00, 0x80, 0x5},
      {"a page the guest has not", absent, PF_USER | PF_WRITE, 0, 0, 0x00, 0x80, 0x6},
  };
  for (const auto& row : rows) {
    p->v_cr0 = row.cr0;
    // Cleared for each row, because a fault still pending would hide the row's own.
    p->v_irbits = 0;
    EXPECT_EQ(_V_vpg_pgfault(p, row.error, row.address, 1), row.result) << row.what;
    EXPECT_EQ(guest_pte(row.address) & 0x60, row.guest_bits) << row.what;
    // The value 0x80 stands for no mapping, as masking an entry with 0x6 can never give it.
    u32 e = mapped(row.address);
    EXPECT_EQ(e ? e & 0x6 : 0x80, row.module_bits) << row.what;
    // The queued code describes the guest's entry, not just the incoming error: the fourth row
    // passes only the write bit, and the present page adds the protection bit, giving 0x3.
    EXPECT_EQ((p->v_irbits & VI_PGFAULT) ? p->v_pgflt_err : 0, row.queued) << row.what;
    if (row.queued) {
      EXPECT_EQ(p->v_cr2, row.address) << row.what;
    }
    check_layer(row.what);
  }
  EXPECT_EQ(guest_pde(a) & 0x20, 0x20u) << "the directory entry is accessed";
}

TEST_F(GuestPagewalk, OutsideGuestPagingTheHostResolves) {
  fake::set_upageflt(1);
  EXPECT_EQ(_V_vpg_pgfault(p, PF_USER, 0x1000, 1), 0);
  EXPECT_EQ(fake::upagefaults(), 1);
  fake::set_upageflt(0);
  EXPECT_EQ(_V_vpg_pgfault(p, PF_USER, 0x1000, 1), -1) << "without guest paging nothing is queued";
  EXPECT_FALSE(p->v_irbits & VI_PGFAULT);
  paging_on();
  EXPECT_EQ(_V_vpg_pgfault(p, PF_USER, 0xBF001000, 1), 0) << "above the guest's range: queued when the host cannot";
  EXPECT_TRUE(p->v_irbits & VI_PGFAULT);
  EXPECT_EQ(_V_vpg_pgfault(p, PF_USER, 0xC0001000, 0), -1);
}

TEST_F(GuestPagewalk, ASecondQueuedFaultIsLost) {
  paging_on();
  EXPECT_EQ(_V_win_pgfault(p, 0x401000, 6), 0);
  // The second fault still answers 0, but it only leaves a log line; the address and error code of
  // the first stay for the guest.
  EXPECT_EQ(_V_win_pgfault(p, 0x402000, 4), 0);
  EXPECT_EQ(fake::log_count("Vexal: _V_win_pgfault- lost fault addr 402000, err = 4, prevaddr 401000, preverr 6"), 1);
  EXPECT_EQ(p->v_cr2, 0x401000u);
  EXPECT_EQ(p->v_pgflt_err, 6);
  nxe_clear_vm86();
  EXPECT_EQ(_V_win_pgfault(p, 0x403000, 4), -1) << "only the session's virtual machine process";
  nxe_mark_vm86();
}

TEST_F(GuestPagewalk, EmulatedAccessesReflectTheirFault) {
  paging_on();
  guest_map(k4M, 0x20000, 0x7);
  guest_map(k4M + 0x1000, 0x21000, 0x6);
  guest_map(k4M + 0x2000, 0x22000, 0x5);
  guest_map(k4M + 0x3000, 0x23000, 0x3);
  // A result of -1 means the access may go ahead, 0 that a fault was queued. In the second row
  // four bytes from 0x400ffe reach 0x401001, so v_cr2 must hold the start of the absent page,
  // 0x401000, not the address of the access. Its code 0x6 is a user write to a page not present;
  // on the present read-only page it becomes 0x7.
  struct {
    const char* what;
    u32 address, length;
    int write, kernel, result;
    u32 cr2, error;
  } rows[] = {
      {"inside a present page", k4M + 0x10, 4, 0, 0, -1, 0, 0},
      {"a two-page access whose second page is absent", k4M + 0xffe, 4, 1, 0, 0, k4M + 0x1000, 0x6},
      {"a user write to a read-only page", k4M + 0x2010, 2, 1, 0, 0, k4M + 0x2010, 0x7},
      {"a user read of a supervisor page", k4M + 0x3000, 1, 0, 0, 0, k4M + 0x3000, 0x5},
      {"the kernel's own access to it", k4M + 0x3000, 1, 0, 1, -1, 0, 0},
  };
  for (const auto& row : rows) {
    p->v_irbits = 0;
    EXPECT_EQ(_V_vpg_pgflt_to_win(&frame, row.address, row.length, row.write, row.kernel), row.result) << row.what;
    if (row.result == 0) {
      EXPECT_EQ(p->v_cr2, row.cr2) << row.what;
      EXPECT_EQ(p->v_pgflt_err, row.error) << row.what;
    } else {
      EXPECT_FALSE(p->v_irbits & VI_PGFAULT) << row.what;
    }
  }
}

TEST_F(GuestPagewalk, KernelCopiesWalkTheGuestsTablesOncePerPage) {
  char buf[16] = {};
  EXPECT_EQ(_V_guest_copy_in(buf, k4M, 8), 8u) << "without guest paging a missing page stays missing";
  paging_on();
  guest_map(k4M, 0x20000, 0x7);
  guest_map(k4M + 0x1000, 0x21000, 0x7);
  // The two guest pages lie on neighbouring frames, so these eight bytes straddle them, four on
  // each side of 0x21000.
  std::memcpy(fake::image() + 0x20ffc, "abcdefgh", 8);
  u32 faults = _V_vpg_cnt_pgon_fault;
  EXPECT_EQ(_V_guest_copy_in(buf, k4M + 0xffc, 8), 0u) << "both pages looked up";
  EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
  EXPECT_EQ(_V_vpg_cnt_pgon_fault - faults, 2u);
  // The read above already walked this page; the write must still set the dirty bit in the guest's
  // entry.
  EXPECT_EQ(_V_guest_copy_out(k4M + 0x10, "xy", 2), 0u) << "the write maps the page writable and dirty";
  EXPECT_EQ(guest_pte(k4M) & 0x40, 0x40u);
  EXPECT_EQ(std::memcmp(fake::image() + 0x20010, "xy", 2), 0);
  faults = _V_vpg_cnt_pgon_fault;
  guest_pte(k4M + 0x2000) = 0;
  // The result counts the bytes not copied: four fit before 0x402000 and four remain. The page at
  // 0x401000 was mapped by the first copy, so only the missing page costs a walk.
  EXPECT_EQ(_V_guest_copy_in(buf, k4M + 0x1ffc, 8), 4u) << "a page the guest has not ends the copy";
  EXPECT_EQ(_V_vpg_cnt_pgon_fault - faults, 1u) << "one walk for the missing page";
  EXPECT_FALSE(p->v_irbits & VI_PGFAULT) << "a kernel copy queues nothing";
  // Unlike the copies above, this answers what was done: from 0x401ff8 eight bytes are left in the
  // page, which makes two elements of four.
  u32 elements = _V_vcopy(k4M + 0x1ff8, u32(reinterpret_cast<uintptr_t>(buf)), 4, 4, VCOPY_IN);
  EXPECT_EQ(elements, 2u) << "the elements before the missing page";
  check_layer("after the copies");
}

}  // namespace
