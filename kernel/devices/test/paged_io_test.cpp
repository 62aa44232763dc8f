// Port I/O on the host's real ports, block copies for devices, and port
// instructions whose guest memory is missing under guest paging.
#include <cstring>

#include "test/device_fixture.h"

#include "memory/guest_contexts.h"
#include "memory/guest_paging.h"
#include "v86/v86mon.h"

namespace {

// Offsets into the guest image for one page directory and one page table, each 4 KB long. Both lie
// below frame 0x20000, which the tests use for data, so writing page entries cannot disturb the
// bytes they check.
constexpr u32 kGuestBytes = 0x100000, kDir = 0x10000, kTable = 0x11000;
constexpr u32 kDosBase = 0x400000;  // the test double pages user addresses from 4 MB
constexpr u32 kSeg = 0x1000;        // its linear address kDosBase + 0x10000

// Keeps the low 32 bits of a host pointer, so the object must lie below 4 GB for the address to
// come back whole.
u32 flat(const void* at) { return u32(reinterpret_cast<uintptr_t>(at)); }

int g_device_elements;
// Numbers the elements it is asked for: the first call stores 0x30, the second 0x31 if both are
// inputs. A byte in guest memory therefore tells which call filled it. Outputs are counted but
// their data is ignored.
int count_device(devrequest* r, void*) {
  if (r->dv_cmd == DV_IN) *reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr)) = u8(0x30 + g_device_elements);
  ++g_device_elements;
  return VPI_SUCCESS;
}

// Runs port instructions against a 1 MB guest image with one counting device at port 0x300. Guest
// paging is off after SetUp; a test that needs it calls paging(), which also moves the DOS base to
// kDosBase. run() then enters the port monitor with the registers in r.
class PagedIo : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    g_device_elements = 0;
    fake::set_image(kGuestBytes);
    p->v_memimg = vm86_memimg{8, 9, kGuestBytes, 0, 0, 0, 0, 0, 0, 0, 0, 0x1000, kGuestBytes - 0x1000};
    nxe_set_vm86p(p);
    nxe_mark_vm86();
    ASSERT_NE(_V_attach_range(p, count_device, nullptr, 0x300, 0x300), nullptr);
    r = nxe_regs{};
    r.session = flat(p);
    r.cs = r.v86_ds = r.v86_es = kSeg;
    // Virtual-8086 flag 0x20000, interrupt flag 0x200 and the bit 0x2 that x86 keeps set.
    r.eflags = 0x20202;
    r.edx = 0x300;
  }
  void TearDown() override {
    _V_vpg_cleanup(p);
    // The DOS base and the current machine are shared by the whole process, so they are cleared
    // here; otherwise the next test would start with this session's values.
    _V_dos_base = 0;
    nxe_clear_vm86();
    nxe_set_vm86p(nullptr);
    DeviceTest::TearDown();
  }
  // Guest paging on with linear page `page` of the guest's tables at frame, or absent.
  void paging(std::initializer_list<std::pair<u32, u32>> pages) {
    auto word = [](u32 at) -> u32& { return *reinterpret_cast<u32*>(fake::image() + at); };
    // Only directory entry 1 is filled (0x400000 >> 22), so the pages passed in must lie from
    // 0x400000 to 0x7fffff. The low bits 0x7 mean present, writable and user.
    word(kDir + (kDosBase >> 22) * 4) = kTable | 0x7;
    // Page 0x410000 has table index 0x10, so its entry is at 0x11040. A frame of 0 writes an entry
    // without the present bit.
    for (const auto& [linear, frame] : pages) word(kTable + ((linear >> 12) & 0x3ff) * 4) = frame ? frame | 0x7 : 0;
    ASSERT_EQ(_V_win_page(p, 1, 1, kDir), 0);
    _V_dos_base = kDosBase;
  }
  // Bypasses the decoder: the caller passes the prefixes and the instruction's linear address
  // itself. The repeat count is the low 16 bits of ECX with a 0xf3 prefix and 0 without.
  int run(u8 opcode, u32 at, std::initializer_list<u8> prefixes) {
    io_prefixes px{};
    for (u8 b : prefixes) px.bytes[px.count++] = b;
    for (u8 b : prefixes)
      if (b == 0xf3) px.repcount = r.ecx & 0xffff;
    return _V_iomon(IOMON_DEVICES, opcode, at, &r, &px);
  }
  nxe_regs r;
};

TEST_F(PagedIo, TheHostsPortsOneElementAtATime) {
  fake::set_port(0x61, 0x12345678);
  const struct {
    u32 size, in;
  } ins[] = {{1, 0x78}, {2, 0x5678}, {4, 0x12345678}, {3, 0x78}};
  for (const auto& c : ins) {
    u32 value = 0xaaaaaaaa;
    devrequest req{DV_IN, flat(&value), 0x61, c.size, 1, 0, nullptr, p};
    EXPECT_EQ(_V_direct_io(&req, nullptr), VPI_SUCCESS);
    // An input replaces only the bytes of its element. Size 1 gives 0xaaaaaa78 and size 2 gives
    // 0xaaaa5678; the odd size 3 is treated as a single byte.
    u32 kept = c.size >= 4 ? 0 : c.size == 2 ? 0xaaaa0000u : 0xaaaaaa00u;
    EXPECT_EQ(value, kept | c.in) << c.size;
  }
  // Static because DVF_UV_ADDR makes this a user address, and the stack may lie where the test
  // double has no user memory.
  static u16 guest_word = 0xbeef;
  devrequest out{DV_OUT, flat(&guest_word), 0x62, 2, 1, DVF_UV_ADDR, nullptr, p};
  EXPECT_EQ(_V_direct_io(&out, nullptr), VPI_SUCCESS);
  devrequest unreadable{DV_OUT, 0xfff00000, 0x63, 1, 1, DVF_UV_ADDR, nullptr, p};
  EXPECT_EQ(_V_direct_io(&unreadable, nullptr), VPI_SUCCESS);
  ASSERT_EQ(fake::port_writes().size(), 2u);
  EXPECT_EQ(fake::port_writes()[0].value, 0xbeefu);
  EXPECT_EQ(fake::port_writes()[1].value, 0xffu) << "an unreadable guest address sends all ones";
}

TEST_F(PagedIo, BlockCopiesForDevices) {
  static u8 guest[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  u8 kernel[8] = {};
  u32 done = 0;
  devrequest kmem{DV_OUT, 0, 0x300, 1, 8, 0, nullptr, p};
  // Four elements of 2 bytes each: done counts elements, so 4 stands for the 8 bytes compared
  // below.
  EXPECT_EQ(_V_vpi_copyin(&kmem, flat(guest), flat(kernel), 2, 4, &done), VPI_SUCCESS);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::memcmp(kernel, guest, 8), 0);
  devrequest umem{DV_OUT, 0, 0x300, 1, 8, DVF_UV_ADDR, nullptr, p};
  // This has to come before paging(): once guest paging is on, a missing page gives VPI_RESTART
  // instead of VPI_FAIL.
  EXPECT_EQ(_V_vpi_copyin(&umem, 0xfff00000, flat(kernel), 1, 8, &done), VPI_FAIL) << "a fault without guest paging";
  paging({{0x410000, 0x20000}, {0x411000, 0}});
  std::memset(fake::image() + 0x20ff8, 0x5a, 8);
  // Of the 16 bytes asked for, 8 lie before 0x411000. Two 4-byte elements are copied, which is all
  // that kernel has room for, and the caller learns from done where to resume.
  EXPECT_EQ(_V_vpi_copyin(&umem, 0x410ff8, flat(kernel), 4, 4, &done), VPI_RESTART);
  EXPECT_EQ(done, 2u) << "the elements before the missing page";
  EXPECT_EQ(kernel[7], 0x5a);
  EXPECT_EQ(_V_vpi_copyout(&umem, flat(guest), 0x410ff8, 4, 4, &done), VPI_RESTART);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(std::memcmp(fake::image() + 0x20ff8, guest, 8), 0) << "the page became writable for the copy";
}

TEST_F(PagedIo, AStringTransferStopsAtAMissingPageAndTheGuestGetsTheFault) {
  paging({{0x410000, 0x20000}, {0x411000, 0}});
  // ES:DI is 1000:0ff0, linear 0x410ff0, 16 bytes before the absent page. Half of the 0x20
  // elements fit, which leaves 0x10 in CX and 0x1000 in DI.
  r.edi = 0xff0;
  r.ecx = 0x20;
  r.eip = 0x101;  // past the REP prefix, as the monitor leaves it
  EXPECT_EQ(run(0x6c, kDosBase + 0x10000 + 0x101, {0xf3}), 1) << "rep insb";
  EXPECT_EQ(g_device_elements, 0x10) << "the elements up to the page's end";
  EXPECT_EQ(r.edi & 0xffff, 0x1000u);
  EXPECT_EQ(r.ecx & 0xffff, 0x10u);
  EXPECT_EQ(r.eip, 0x100u) << "back at the prefix: the guest repeats the rest";
  EXPECT_EQ(fake::image()[0x20ff0], 0x30);
  EXPECT_TRUE(p->v_irbits & VI_PGFAULT);
  EXPECT_EQ(p->v_cr2, 0x411000u);
  EXPECT_EQ(p->v_pgflt_err, 0x6) << "a user write to an absent page";
}

// The monitor's decoder meets an instruction byte on a page the guest has not
// mapped: under guest paging the guest gets the fault, back at the prefix.
TEST_F(PagedIo, AnInstructionByteOnAMissingPage) {
  // CS:IP is linear 0x410fff, the last byte of the mapped page.
  r.eip = 0xfff;
  paging({{0x410000, 0x20000}, {0x411000, 0}});
  fake::image()[0x20fff] = 0x66;  // a prefix at the page's last byte, the opcode beyond
  vmon_result res = _V_vmon_decode(p, &r);
  EXPECT_EQ(res.outcome, VMON_PENDING);
  EXPECT_EQ(r.eip, 0xfffu) << "back at the prefix";
  EXPECT_TRUE(p->v_irbits & VI_PGFAULT);
  EXPECT_EQ(p->v_cr2, 0x411000u);
}

TEST_F(PagedIo, APortByteOnAMissingPage) {
  paging({{0x410000, 0x20000}, {0x411000, 0}});
  fake::image()[0x20fff] = 0xe4;  // IN AL, imm8 with its port on the next page
  r.eip = 0xfff;
  // The result 1 means the instruction was dealt with, here by giving the guest a page fault. The
  // port number is still unknown at that point, so no device may be called.
  EXPECT_EQ(run(0xe4, kDosBase + 0x10000 + 0xfff, {}), 1);
  EXPECT_EQ(r.eip, 0xfffu);
  EXPECT_EQ(p->v_cr2, 0x411000u);
  EXPECT_EQ(p->v_pgflt_err, 0x4) << "a user read";
  EXPECT_EQ(g_device_elements, 0);
  // Ends guest paging and drops the fault left pending, so the second call starts clean and has no
  // guest page tables to blame.
  _V_vpg_cleanup(p);
  p->v_irbits = 0;
  EXPECT_EQ(run(0xe4, 0xfff00000, {}), 0) << "without guest paging the instruction is unhandled";
}

TEST_F(PagedIo, RealPortStringsElementByElement) {
  static u8 data[4] = {1, 2, 3, 4};
  _V_dos_base = flat(data) & ~0xffffu;  // DS:SI = 0000:(the data's low 16 bits)
  r.v86_ds = 0;
  r.esi = flat(data) & 0xffff;
  r.ecx = 4;
  r.edx = 0x80;
  // Built by hand because run() passes IOMON_DEVICES, while IOMON_DIRECT sends the elements to the
  // host's port.
  io_prefixes px{};
  px.bytes[px.count++] = 0xf3;
  px.repcount = 4;
  EXPECT_EQ(_V_iomon(IOMON_DIRECT, 0x6e, flat(data), &r, &px), 1) << "rep outsb on the host's port";
  ASSERT_EQ(fake::port_writes().size(), 4u);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(fake::port_writes()[i].value, i + 1);
  EXPECT_EQ(g_device_elements, 0) << "not the device switch";
  EXPECT_EQ(r.ecx & 0xffff, 0u);
}

}  // namespace
