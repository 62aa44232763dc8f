// The CMOS memory: default image, ports, the running clock and the node's requests.
#include <cstring>

#include "test/device_fixture.h"
#include "devices/cmos.h"

namespace {

// 2026-12-21 18:30:00 UTC, a Monday.
constexpr long kWall = 1797877800;

// Requests in static memory: the test double takes the top of the address space, where the
// stack may be, as unmapped user memory.
cmos_req g_req, g_back;

// Drives the CMOS device through ports 0x70 and 0x71, its ioctl entry point and its helper
// functions, with a fake kernel supplying wall clock, ticks and host ports. Setup fixes the wall
// clock before the module loads and the session attaches its default devices, because the clock
// registers start from it. The image _V_cmosdata is global and some tests rewrite it, so it is
// saved before the module loads and put back after each test. Clock registers hold BCD, and the
// fake clock runs at 100 ticks a second.
class CmosTest : public DeviceTest {
 protected:
  void SetUp() override {
    saved_ = std::vector<u8>(_V_cmosdata, _V_cmosdata + CMOS_BYTES);
    fake::reset();
    fake::set_wall_clock(kWall);
    ASSERT_EQ(init_module(), 0);
    watch_lock_order();
    p = open_session(0);
    ASSERT_EQ(_V_add_default(p), 1);
  }
  void TearDown() override {
    DeviceTest::TearDown();
    std::memcpy(_V_cmosdata, saved_.data(), CMOS_BYTES);
  }
  u32 reg(u32 index) {
    out(0x70, index);
    return in(0x71);
  }
  // The arguments are BCD, so 0x23 means 23 hours. The weekday and century registers are left as
  // they were.
  void set_time(u8 year, u8 month, u8 day, u8 hour, u8 min, u8 sec) {
    outs({{0x70, 9}, {0x71, year}, {0x70, 8}, {0x71, month}, {0x70, 7}, {0x71, day},
          {0x70, 4}, {0x71, hour}, {0x70, 2}, {0x71, min}, {0x70, 0}, {0x71, sec}});
  }
  std::vector<u8> saved_;
};

// The checksum covers registers 0x10 to 0x2d with its high byte in 0x2e. Here 0x20 + 0x21 + 0x80 +
// 0x02 = 0xc3, so the other registers in that range are zero.
TEST_F(CmosTest, TheDefaultImage) {
  struct {
    u32 reg;
    u8 value;
  } cases[] = {{0x0a, 0x26}, {0x0b, 0x02}, {0x0d, 0x80}, {0x10, 0x20}, {0x14, 0x21},
               {0x15, 0x80}, {0x16, 0x02}, {0x2e, 0x00}, {0x2f, 0xc3}, {0x3f, 0x7d}};
  for (const auto& c : cases) EXPECT_EQ(reg(c.reg), c.value) << std::hex << c.reg;
  // The sum is recomputed on a copy because _V_vcmos_chksum writes its result into the buffer it
  // is given.
  u8 copy[CMOS_BYTES];
  std::memcpy(copy, _V_cmosdata, CMOS_BYTES);
  _V_vcmos_chksum(copy);
  EXPECT_EQ(copy[0x2e], 0x00);
  EXPECT_EQ(copy[0x2f], 0xc3) << "the image's checksum is its own";
}

TEST_F(CmosTest, TheClockStartsAtTheHostTime) {
  EXPECT_EQ(reg(9), 0x26u);
  EXPECT_EQ(reg(8), 0x12u);
  EXPECT_EQ(reg(7), 0x21u);
  EXPECT_EQ(reg(4), 0x18u);
  EXPECT_EQ(reg(2), 0x30u);
  EXPECT_EQ(reg(0), 0x00u);
  // Weekdays count from Sunday as 1, which makes Monday 2.
  EXPECT_EQ(reg(6), 0x02u) << "Monday";
  EXPECT_EQ(reg(0x32), 0x20u);
  fake::tick(50);
  EXPECT_EQ(reg(0), 0x00u) << "within the same second";
  // Together with the 50 ticks before, 6100 ticks have passed, or 61 seconds: 18:30:00 becomes
  // 18:31:01.
  fake::tick(6050);
  EXPECT_EQ(reg(0), 0x01u);
  EXPECT_EQ(reg(2), 0x31u);
}

// The clock is the host's local time: east of UTC into the next day, west of it earlier the same day.
TEST_F(CmosTest, TheClockStartsAtTheHostsLocalTime) {
  // Minutes count westward, so zones east of UTC are negative. 18:30 UTC plus 5:30 is midnight on
  // Tuesday the 22nd, and minus 7 hours it is 11:30 on Monday the 21st.
  struct {
    const char* zone;
    int minutes_west;
    u8 mday, hour, min, wday;
  } cases[] = {
      {"UTC+5:30", -330, 0x22, 0x00, 0x00, 0x03},
      {"UTC-7", 420, 0x21, 0x11, 0x30, 0x02},
  };
  // Each zone needs a fresh module and session, since the time is taken when the clock starts. The
  // session closes before the module is cleaned up, and the block count then proves that both
  // released their memory.
  for (const auto& c : cases) {
    _V_task_close(0);
    cleanup_module();
    EXPECT_EQ(fake::live_blocks(), 0);
    fake::reset();
    fake::set_wall_clock(kWall);
    fake::set_time_zone(c.minutes_west);
    ASSERT_EQ(init_module(), 0);
    watch_lock_order();
    p = open_session(0);
    ASSERT_EQ(_V_add_default(p), 1);
    EXPECT_EQ(reg(7), c.mday) << c.zone;
    EXPECT_EQ(reg(4), c.hour) << c.zone;
    EXPECT_EQ(reg(2), c.min) << c.zone;
    EXPECT_EQ(reg(6), c.wday) << c.zone;
  }
}

TEST_F(CmosTest, IndexPortDropsTheNmiBit) {
  out(0x70, 0x8e);
  EXPECT_EQ(in(0x70), 0x0eu);
  out(0x71, 0x5a);
  // Selecting 0x0e without the top bit shows that the earlier write through 0x8e reached the same
  // register.
  out(0x70, 0x0e);
  EXPECT_EQ(in(0x71), 0x5au);
}

TEST_F(CmosTest, DaysMonthsAndLeapYears) {
  struct {
    const char* name;
    u8 year, month, day;
    u32 wday_before;
    u8 want_year, want_month, want_day;
    u32 want_wday;
  } cases[] = {
      {"leap day 2000", 0x00, 0x02, 0x28, 2, 0x00, 0x02, 0x29, 3},
      {"no leap day 1999", 0x99, 0x02, 0x28, 1, 0x99, 0x03, 0x01, 2},
      {"end of the year 1970", 0x70, 0x12, 0x31, 7, 0x71, 0x01, 0x01, 1},
      {"end of a 30-day month", 0x26, 0x04, 0x30, 5, 0x26, 0x05, 0x01, 6},
  };
  for (const auto& c : cases) {
    // The weekday is written separately because it advances on its own and isn't computed from the
    // date. The 1970 case starts at 7 to show the wrap to 1.
    outs({{0x70, 6}, {0x71, c.wday_before}});
    set_time(c.year, c.month, c.day, 0x23, 0x59, 0x59);
    // Two seconds from 23:59:59 lead to 00:00:01 on the next day, so every field has to carry.
    fake::tick(200);
    EXPECT_EQ(reg(0), 0x01u) << c.name;
    EXPECT_EQ(reg(2), 0x00u) << c.name;
    EXPECT_EQ(reg(4), 0x00u) << c.name;
    EXPECT_EQ(reg(7), c.want_day) << c.name;
    EXPECT_EQ(reg(8), c.want_month) << c.name;
    EXPECT_EQ(reg(9), c.want_year) << c.name;
    EXPECT_EQ(reg(6), c.want_wday) << c.name;
  }
  EXPECT_TRUE(_V_is_leapyear(2000));
  // 1900 divides by 100 but not by 400, unlike 2000.
  EXPECT_FALSE(_V_is_leapyear(1900));
  EXPECT_TRUE(_V_is_leapyear(2024));
  EXPECT_FALSE(_V_is_leapyear(2023));
}

TEST_F(CmosTest, LongRunsKeepCounting) {
  set_time(0x26, 0x01, 0x01, 0x00, 0x00, 0x00);
  fake::tick(100u * 86400 * 3 + 100);  // three days and a second
  EXPECT_EQ(reg(7), 0x04u);
  EXPECT_EQ(reg(0), 0x01u);
  vcmos* c = static_cast<vcmos*>(_V_get_dfunc(p, 0x70)->df_vpistr->v_vdev);
  c->regs[7] = 0x01;
  // Moving base back imitates elapsed time. From 1 January 2026, 365 days lead to 1 January 2027
  // and the other 35 to 5 February. The 3,456,000,000 ticks exceed a signed 32-bit value but still
  // fit in u32.
  c->base -= 100u * 86400 * 400;  // 400 days behind
  _V_upd_cmos_datetime(c);
  EXPECT_EQ(c->regs[9], 0x27u);
  EXPECT_EQ(c->regs[8], 0x02u);
  EXPECT_EQ(c->regs[7], 0x05u);
}

TEST_F(CmosTest, SetAndGetThroughTheNode) {
  cmos_req& req = g_req;
  req = cmos_req{};
  for (u32 i = 0; i < CMOS_BYTES; ++i) req.cmos[i] = u8(i);
  s32 result = 0;
  EXPECT_EQ(_V_vcmosioctl(VIOC_SETCMOS, reinterpret_cast<unsigned long>(&req), &result), 0);
  EXPECT_EQ(result, 1);
  cmos_req& back = g_back;
  back = cmos_req{};
  result = 0;
  EXPECT_EQ(_V_vcmosioctl(VIOC_GETCMOS, reinterpret_cast<unsigned long>(&back), &result), 0);
  EXPECT_EQ(result, 1);
  u16 sum = 0;
  // The numbers 0x10 to 0x2d add up to 915, or 0x393, so 0x2e must read 0x03 and 0x2f 0x93 in
  // place of the bytes sent.
  for (u32 i = 0x10; i <= 0x2d; ++i) sum = u16(sum + i);
  EXPECT_EQ(back.cmos[0x2e], sum >> 8);
  EXPECT_EQ(back.cmos[0x2f], sum & 0xff);
  // Registers below 0x0a are skipped because the running clock keeps its time and date there.
  for (u32 i = 0x0a; i < 0x2e; ++i) EXPECT_EQ(back.cmos[i], i) << i;
  EXPECT_EQ(back.cmos[0x30], 0x30);
}

TEST_F(CmosTest, NodeErrors) {
  cmos_req& req = g_req;
  req = cmos_req{};
  s32 result = 0;
  EXPECT_EQ(_V_vcmosioctl(0x4d07, reinterpret_cast<unsigned long>(&req), &result), EINVAL);
  EXPECT_EQ(_V_vcmosioctl(VIOC_GETCMOS, 0xfff00000, &result), EFAULT);
  req.task_id = 5;
  EXPECT_EQ(_V_vcmosioctl(VIOC_GETCMOS, reinterpret_cast<unsigned long>(&req), &result), EBADF);
  req.task_id = 0;
  fake::set_process(300, 1000);
  EXPECT_EQ(_V_vcmosioctl(VIOC_SETCMOS, reinterpret_cast<unsigned long>(&req), &result), EPERM)
      << "only a process of the session";
  fake::set_process(100, 1000);
  u8 bytes[4];
  // Four bytes from offset 62 would end at 66, past the registers; from offset 60 they end exactly
  // at 64.
  EXPECT_EQ(_V_rdwr_vcmos(p, 0, 62, bytes, 4), 0);
  EXPECT_EQ(_V_rdwr_vcmos(p, 0, 60, bytes, 4), 1);
  EXPECT_EQ(result, 0);
}

// A zero high nibble, meaning no first drive, becomes type 4, even when the low nibble is set as
// in 0x0f. A second drive in the low nibble raises the equipment byte from 0x21 to 0x61, and the
// last case shows that bit being cleared again.
TEST_F(CmosTest, FloppyAdjustment) {
  struct {
    u8 host, floppy, equip;
  } cases[] = {{0x00, 0x40, 0x21}, {0x0f, 0x40, 0x21}, {0x44, 0x44, 0x61}, {0x20, 0x20, 0x21}};
  for (const auto& c : cases) {
    _V_set_fd_vcmos(c.host);
    EXPECT_EQ(_V_get_cmosflop_info(), c.floppy) << int(c.host);
    EXPECT_EQ(_V_cmosdata[0x14], c.equip) << int(c.host);
  }
  // The last case left 0x20 in the global image, and a session opened afterwards must start from
  // it.
  _V_task_close(0);
  p = open_session(0);
  ASSERT_EQ(_V_add_default(p), 1);
  EXPECT_EQ(reg(0x10), 0x20u) << "every new session";
}

TEST_F(CmosTest, TheHostsFloppyTypesAtLoad) {
  struct {
    u8 host, floppy, equip;
    u16 sum;
  } cases[] = {{0x00, 0x40, 0x21, 0xe3}, {0x40, 0x40, 0x21, 0xe3}, {0x44, 0x44, 0x61, 0x127}, {0x24, 0x24, 0x61, 0x107}};
  for (const auto& c : cases) {
    // The fake host port 0x71 supplies the floppy byte that _V_init_fd_vcmos reads.
    fake::set_port(0x71, c.host);
    _V_init_fd_vcmos();
    EXPECT_EQ(_V_get_cmosflop_info(), c.floppy) << int(c.host);
    EXPECT_EQ(_V_cmosdata[0x14], c.equip) << int(c.host);
    // The checksum has to follow the adjusted bytes: 0x44 + 0x61 + 0x80 + 0x02 = 0x127, which
    // carries into the high byte at 0x2e.
    EXPECT_EQ(_V_cmosdata[0x2e] << 8 | _V_cmosdata[0x2f], c.sum) << int(c.host);
  }
  const auto& writes = fake::port_writes();
  // At least three entries are needed, or the indexes counted back from the end would underflow.
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[writes.size() - 3].port, 0x70u);
  EXPECT_EQ(writes[writes.size() - 3].value, 0x10u) << "the floppy register's index";
  EXPECT_EQ(writes[writes.size() - 2].port, 0x80u);
  EXPECT_EQ(writes.back().port, 0x80u);
}

}  // namespace
