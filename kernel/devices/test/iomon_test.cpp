// The device switch and the dispatch of port accesses.
#include <vector>

#include "test/device_fixture.h"
#include "vm/hooks.h"

namespace {

// Tests how port accesses find their device and what happens when none answers, using a probe
// device that records each call in g_probe. Requests go through _V_port_dispatch to the first
// matching range in the session's table; unclaimed or failed accesses get the default answer.
// String transfers use static guest memory and report the number of elements done. The remaining
// tests cover address range checks, guest memory accessors, the exit notice to each range and the
// choice of the server device.
struct Probe {
  std::vector<u32> ports;
  std::vector<u32> written;
  int fail_after = -1;  // answer failure from this call on
  u8 next_in = 0x40;
};
Probe g_probe;
// Guest memory: static data lies below the guest limit (and below the test double's unmapped top).
u8 g_guest[16];

int probe(devrequest* r, void*) {
  // The exit notice is recorded as 0xdead ahead of the failure test, so a probe set to fail still
  // hears it.
  if (r->dv_cmd == DV_EXIT) {
    g_probe.ports.push_back(0xdead);
    return VPI_SUCCESS;
  }
  if (g_probe.fail_after == 0) return VPI_FAIL;
  // The count stops at 0 and failure then persists; a negative value never fails.
  if (g_probe.fail_after > 0) --g_probe.fail_after;
  g_probe.ports.push_back(r->dv_port);
  auto* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  if (r->dv_cmd == DV_OUT)
    g_probe.written.push_back(*data);
  else
    *data = g_probe.next_in++;
  return VPI_SUCCESS;
}

class IomonTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The probe is global, so its records and failure setting must not carry over from an earlier
    // test.
    g_probe = Probe{};
  }
  vpistruct* attach(u32 lo, u32 hi) { return _V_attach_range(p, probe, &g_probe, lo, hi); }
  // A string transfer through guest memory.
  int string(u32 cmd, u32 port, void* at, u32 count, u32 size = 1, u32 flags = 0) {
    devrequest r{cmd, u32(reinterpret_cast<uintptr_t>(at)), port, size, count, DVF_UV_ADDR | flags, nullptr, nullptr};
    int result = _V_port_dispatch(p, &r, nullptr);
    // Dispatch replaces dv_count with the number of elements transferred.
    done = r.dv_count;
    return result;
  }
  u32 done = 0;
};

TEST_F(IomonTest, APortGoesToItsDevice) {
  ASSERT_NE(attach(0x300, 0x303), nullptr);
  out(0x302, 0x5a);
  EXPECT_EQ(in(0x303), 0x40u);
  EXPECT_EQ(g_probe.ports, (std::vector<u32>{0x302, 0x303}));
  EXPECT_EQ(g_probe.written, std::vector<u32>{0x5a});
  // The lookup leaves the range it found in the session's cache.
  EXPECT_EQ(p->devsw_cache_p->df_loport, 0x300u);
}

TEST_F(IomonTest, UnclaimedPortsReadAllOnesAndSwallowWrites) {
  struct {
    u32 size, value;
  } cases[] = {{1, 0xff}, {2, 0xffff}, {4, 0xffffffff}};
  for (const auto& c : cases) EXPECT_EQ(in(0x2f0, c.size), c.value) << c.size;
  out(0x2f0, 0x12);
  EXPECT_EQ(_V_get_dfunc(p, 0x2f0), nullptr);
  u32 eax = 0x12345678;
  EXPECT_EQ(access(DV_IN, 0x2f0, 1, &eax), VPI_SUCCESS);
  EXPECT_EQ(eax, 0x123456ffu) << "a byte IN changes AL only";
  EXPECT_EQ(access(DV_IN, 0x2f0, 2, &eax), VPI_SUCCESS);
  EXPECT_EQ(eax, 0x1234ffffu);
}

// Table order decides, not the narrower range: 0x318 stays with the first entry until that is
// deleted. After that the second entry answers for 0x318, and 0x311 belongs to nobody.
TEST_F(IomonTest, TheFirstRangeInTableOrderWinsAndDeletedRangesAreFree) {
  ASSERT_NE(attach(0x310, 0x31f), nullptr);
  devfunc* first = _V_get_dfunc(p, 0x318);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(attach(0x318, 0x318), nullptr);
  EXPECT_EQ(_V_get_dfunc(p, 0x318), first);
  _vddi_delete_vpi(first);
  EXPECT_EQ(first->df_loport, DF_FREE_PORT);
  EXPECT_EQ(_V_get_dfunc(p, 0x318)->df_loport, 0x318u);
  EXPECT_EQ(_V_get_dfunc(p, 0x311), nullptr);
  _vddi_delete_vpi(nullptr);
}

TEST_F(IomonTest, AFullSwitchRefusesTheNextRange) {
  // The default devices already occupy some entries, so filling starts from the current count.
  u32 used = p->devsw_count;
  for (u32 i = used; i < _V_max_io_ranges; ++i) ASSERT_NE(attach(0x400 + i, 0x400 + i), nullptr) << i;
  EXPECT_EQ(attach(0x500, 0x500), nullptr);
  EXPECT_EQ(fake::log_count("Vexal: _vddi_add_vpi table overflow"), 1);
  EXPECT_EQ(fake::log_count("Vexal: Patch _V_max_io_ranges to be larger\n"), 1);
}

TEST_F(IomonTest, AFailingDeviceLeavesTheAccessToTheDefault) {
  ASSERT_NE(attach(0x00, 0x00), nullptr);
  g_probe.fail_after = 0;
  EXPECT_EQ(in(0x00), 0xffu);
  u8* buffer = g_guest;
  // Two elements succeed and the third fails. The default finishes the transfer, so the caller
  // still sees success and all four elements done.
  g_probe.fail_after = 2;
  EXPECT_EQ(string(DV_IN, 0x00, buffer, 4), VPI_SUCCESS) << "REP INSB on port 0";
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(buffer[0], 0x40);
  EXPECT_EQ(buffer[1], 0x41);
  EXPECT_EQ(buffer[2], 0xff) << "the rest from the default";
  EXPECT_EQ(buffer[3], 0xff);
}

TEST_F(IomonTest, StringTransfersElementByElement) {
  ASSERT_NE(attach(0x320, 0x320), nullptr);
  u8* data = g_guest;
  data[0] = 7, data[1] = 8, data[2] = 9;
  EXPECT_EQ(string(DV_OUT, 0x320, data, 3), VPI_SUCCESS);
  EXPECT_EQ(g_probe.written, (std::vector<u32>{7, 8, 9}));
  EXPECT_EQ(done, 3u);
  g_probe.written.clear();
  // A downward transfer starts at the highest element, hence the address of data[2].
  EXPECT_EQ(string(DV_OUT, 0x320, &data[2], 3, 1, DVF_DIRECTION), VPI_SUCCESS);
  EXPECT_EQ(g_probe.written, (std::vector<u32>{9, 8, 7})) << "downwards under DF";
  EXPECT_EQ(string(DV_OUT, 0x320, data, 0), VPI_SUCCESS);
  EXPECT_EQ(done, 0u);
}

// Four dwords starting 16 bytes below the limit end exactly on it, and a fifth crosses it.
// Downward words from 0x10 reach address 0 with the ninth, so a tenth would wrap below zero. An
// empty range passes even at the limit itself.
TEST_F(IomonTest, GuestRangesStayBelowTheLimitAndDoNotWrap) {
  struct {
    u32 addr, size, count;
    bool down, ok;
  } cases[] = {
      {0x1000, 1, 16, false, true},
      {VXL_GUEST_LIMIT - 16, 4, 4, false, true},
      {VXL_GUEST_LIMIT - 16, 4, 5, false, false},
      {0xfffffff0, 1, 0x20, false, false},
      {0x10, 2, 9, true, true},
      {0x10, 2, 10, true, false},
      {0xb0fffffe, 2, 1, true, true},
      {VXL_GUEST_LIMIT, 1, 0, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_V_io_range_ok(c.addr, c.size, c.count, c.down), c.ok) << std::hex << c.addr << " " << c.count;
  ASSERT_NE(attach(0x330, 0x330), nullptr);
  EXPECT_EQ(string(DV_IN, 0x330, reinterpret_cast<void*>(uintptr_t(0xb0fffff0)), 0x20), VPI_FAIL);
  // The range is refused before the device is called, so no element is transferred at all.
  EXPECT_TRUE(g_probe.ports.empty());
}

TEST_F(IomonTest, GuestAccessorsReportFaults) {
  u32& word = *reinterpret_cast<u32*>(g_guest);
  EXPECT_EQ(_V_vpi_vmputdword(u32(reinterpret_cast<uintptr_t>(&word)), 0x11223344), VPI_SUCCESS);
  EXPECT_EQ(word, 0x11223344u);
  u16 half = 0;
  // Reading a word at the dword's address gives its low half, the byte order being little-endian.
  EXPECT_EQ(_V_vpi_vmgetword(u32(reinterpret_cast<uintptr_t>(&word)), &half), VPI_SUCCESS);
  EXPECT_EQ(half, 0x3344);
  u8 byte;
  EXPECT_EQ(_V_vpi_vmgetbyte(0xfff00000, &byte), VPI_FAIL);
  // With the paging bit set, a fault asks for a restart, so the guest can bring in the page and
  // repeat the instruction; without it, the fault is a plain failure.
  p->vm86_mode |= 0x4;
  EXPECT_EQ(_V_vpi_vmputbyte(0xfff00000, 1), VPI_RESTART) << "under guest paging";
}

TEST_F(IomonTest, EveryRangeHearsTheExit) {
  vpistruct* v = attach(0x340, 0x341);
  ASSERT_NE(v, nullptr);
  // Both ranges share one device record, yet the notice arrives twice: it goes out per range, not
  // per device.
  devfunc second{0x348, 0x348, v};
  ASSERT_NE(_vddi_add_vpi(p, &second), nullptr);
  _V_vm86task_cmn_exit(p);  // the machine's end tells every range
  EXPECT_EQ(g_probe.ports, (std::vector<u32>{0xdead, 0xdead}));
}

TEST_F(IomonTest, TheServerDeviceIsNamedOnce) {
  vpistruct* v = attach(0x600, 0x603);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(_V_set_vm86_vpi(p, 1, 0x600), EINVAL);
  EXPECT_EQ(_V_set_vm86_vpi(p, 0, 0x610), ESRCH);
  // A port inside the range is enough to name its device. Once one is set, naming it again is
  // refused, even through the same device's ports.
  EXPECT_EQ(_V_set_vm86_vpi(p, 0, 0x602), 0);
  EXPECT_EQ(p->v_svrdev, v);
  EXPECT_EQ(_V_set_vm86_vpi(p, 0, 0x600), EPERM);
}

}  // namespace
