// The interval timer under stepped jiffies, and its attach through the clock node.
#include <cstring>

#include "test/device_fixture.h"
#include "core/timeouts.h"
#include "devices/pit.h"
#include "vm/hooks.h"

namespace {

class PitTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    std::memset(dos, 0, sizeof dos);
    _V_dos_base = u32(reinterpret_cast<uintptr_t>(dos));
    s32 result = 0;
    ASSERT_EQ(dinit(0, &result), 0);
    EXPECT_EQ(result, 1);
    t = static_cast<v8253*>(p->v8253_vptr->v_vdev);
    pic = _V_master_pic(p);
  }
  void TearDown() override {
    // Goes first: a timer left armed could fire for a session that is being torn down.
    untimeout(p->timeout_id);
    _V_dos_base = 0;
    DeviceTest::TearDown();
  }
  // The request lies in static memory: the test double takes the top of the address space, where
  // the stack may be, as unmapped user memory.
  int dinit(u32 slot, s32* result) {
    static u32 request[7];
    request[0] = slot;
    return _V_vclkioctl(VCLK_DINIT, reinterpret_cast<unsigned long>(request), result);
  }
  // Control word 0x36 selects channel 0, low byte before high byte, in mode 3. The count takes
  // effect only when its bytes have followed in that order.
  void program(u32 count, u32 control = 0x36) {
    outs({{0x43, control}, {0x40, count & 0xff}, {0x40, (count >> 8) & 0xff}});
  }
  // Two separate statements fix the order of the reads, since C++ does not say which operand of |
  // is evaluated first. Only channel 0 is read, whatever channel the command names.
  u32 latched(u32 command = 0x00) {
    out(0x43, command);
    u32 lo = in(0x40);
    return lo | in(0x40) << 8;
  }
  u32 bios_ticks() const {
    u32 v;
    std::memcpy(&v, dos + 0x46c, 4);
    return v;
  }
  void set_bios_ticks(u32 v) { std::memcpy(dos + 0x46c, &v, 4); }
  // Both settings are needed: a running machine that is not on a processor loses its clock at the
  // next tick.
  void run() {
    p->v_state = VS_RUNNING;
    p->v_on_proc = 1;
  }
  u8 dos[0x600];
  v8253* t = nullptr;
  v8259* pic = nullptr;
};

// The period is the count times 100. The interval is the period in whole jiffies, rounded down but
// at least 1: 65536 counts at about 1.19 MHz take 55 ms, hence 5. Shorter periods are allowed more
// outstanding ticks.
TEST_F(PitTest, CountsToIntervals) {
  struct {
    u32 count;
    u32 period, interval, limit;
  } cases[] = {
      {0, 6553600, 5, 1},  // count 0 is 65536
      {1193, 119300, 1, 21},
      {0x8000, 3276800, 2, 1},
      {11932, 1193200, 1, 3},
      {0x5e00, 2406400, 2, 2},
  };
  for (const auto& c : cases) {
    for (u32 control : {0x30u, 0x34u, 0x36u}) {  // modes 0, 2 and 3 count alike
      program(c.count, control);
      EXPECT_EQ(t->ch[0].control, control);
      EXPECT_EQ(t->period, c.period) << c.count << " mode word " << control;
    }
    EXPECT_EQ(t->period, c.period) << c.count;
    EXPECT_EQ(p->v_clk_inter, c.interval) << c.count;
    EXPECT_EQ(t->tick_limit, c.limit) << c.count;
    // The extension is the part of the count above 16 bits, so only a count of 0, meaning 0x10000,
    // sets it to 1.
    EXPECT_EQ(t->extension, c.count == 0 ? 1u : 0u) << c.count;
  }
}

TEST_F(PitTest, AttachDefaults) {
  EXPECT_EQ(t->period, 6553600u);
  // An attached but unprogrammed timer may owe 2 ticks, while writing the count 0 brings the limit
  // to 1 for the same period.
  EXPECT_EQ(t->tick_limit, 2);
  EXPECT_EQ(t->flags, u32(PITF_RESET_AT_EOI));
  for (const auto& c : t->ch) EXPECT_EQ(c.control, 0x36);
  EXPECT_EQ(in(0x40), 0u) << "unlatched reads are 0";
  EXPECT_EQ(in(0xa02), 1u);
  EXPECT_EQ(pic->nest[0] & 1, 0);
  EXPECT_EQ(pic->nest[1] & 1, 0);
}

TEST_F(PitTest, LatchedReadsCountDown) {
  program(0);
  // No jiffies pass in this test; latching itself moves the count, by 50 here and by 2 for the
  // smaller counts below.
  EXPECT_EQ(latched(), 0x10000u - 50);
  EXPECT_EQ(latched(), 0x10000u - 100);
  EXPECT_EQ(in(0x40), 0u) << "the latch is gone after two reads";
  program(0x8000);
  EXPECT_EQ(latched(), 0x8000u - 2) << "from the written count";
  EXPECT_EQ(latched(0xc2), 0x8000u - 4) << "read-back command";
  // From 3 the first latch gives 1. The next would give -1, which wraps to 2.
  program(3);
  EXPECT_EQ(latched(), 1u);
  EXPECT_EQ(latched(), 2u) << "modulo the count";
  outs({{0x43, 0xb6}, {0x42, 0x00}, {0x42, 0x10}});  // channel 2, count 0x1000
  // Done by hand because latched() reads port 0x40 and this count is on 0x42.
  out(0x43, 0x80);
  u32 lo = in(0x42);
  EXPECT_EQ(lo | in(0x42) << 8, 0x1000u - 2);
}

TEST_F(PitTest, LowOnlyAndHighOnlyAccess) {
  outs({{0x43, 0x10}, {0x40, 0x34}});
  // The high-byte write must leave this low byte alone, which gives 0x1234 below.
  EXPECT_EQ(t->ch[0].count, 0x34);
  outs({{0x43, 0x20}, {0x40, 0x12}});
  EXPECT_EQ(t->ch[0].count, 0x1234);
  EXPECT_EQ(t->period, 0x1234u * 100);
}

TEST_F(PitTest, ExtensionPort) {
  program(0);
  // Extension 2 with a low count of 0 is a count of 0x20000. Writing a new count resets the
  // extension and takes the slow-clock bit away again.
  out(0xa02, 2);
  EXPECT_EQ(t->period, 0x20000u * 100);
  EXPECT_EQ(t->tick_limit, 1);
  EXPECT_EQ(in(0xa02), 2u);
  EXPECT_EQ(dos[0x4e0] & 0x2, 0x2) << "slow clock";
  program(0);
  EXPECT_EQ(dos[0x4e0] & 0x2, 0);
  // Bit 2 is set by the guest, and with it the timer must not set bit 1.
  dos[0x4e0] = 0x4;
  out(0xa02, 2);
  EXPECT_EQ(dos[0x4e0], 0x4) << "the guest forbids the slow clock";
}

TEST_F(PitTest, TicksRaiseIrq0UpToTheLimit) {
  run();
  program(11932);  // 100 Hz
  _V_vclk_arm(p);
  ASSERT_NE(p->timeout_id, 0u);
  // One jiffy is about 11931.8 counts, just short of 11932, so the first tick falls due in the
  // second jiffy.
  fake::tick(1);
  EXPECT_EQ(t->outstanding + (pic->irr & 1), 0) << "not a whole period yet";
  fake::tick(1);
  EXPECT_EQ(t->outstanding, 1);
  EXPECT_EQ(pic->irr & 1, 1);
  EXPECT_NE(p->v_irbits & VI_IRQPND, 0u);
  fake::tick(10);
  EXPECT_EQ(t->outstanding, 3) << "tick limit";
  EXPECT_EQ(_V_getvec(pic, nullptr), 0x08);
  out(0x20, 0x20);  // the first end of interrupt restarts the accounting
  EXPECT_EQ(t->outstanding, 0);
  EXPECT_EQ(t->last, u32(jiffies));
  fake::tick(5);
  EXPECT_EQ(t->outstanding, 3);
  EXPECT_EQ(_V_getvec(pic, nullptr), 0x08);
  out(0x20, 0x20);
  EXPECT_EQ(t->outstanding, 2);
  EXPECT_EQ(pic->irr & 1, 1);
  EXPECT_EQ(pic->aux_imr & 1, 1) << "the next tick waits for the handler's return";
  EXPECT_EQ(_V_getvec(pic, nullptr), -1);
  fake::tick(1);  // the tick releases held lines
  EXPECT_EQ(_V_getvec(pic, nullptr), 0x08);
}

TEST_F(PitTest, PreInterruptReloadsTheLatch) {
  program(1000);
  out(0x21, 0xfe);
  _V_nonmp_vmirq(p->v8253_vptr ? t->irq : nullptr, 0, 0);
  EXPECT_EQ(_V_getvec(pic, nullptr), 0x08);
  EXPECT_EQ(t->ch[0].latch, 999);
}

TEST_F(PitTest, TheClockStopsOutsideRunningAndSleeping) {
  run();
  _V_vclk_arm(p);
  // Five jiffies are the interval that a count of 0 gives, so the timer fires within this call.
  fake::tick(5);
  EXPECT_NE(p->timeout_id, 0u) << "re-armed while running";
  p->v_on_proc = 0;
  u32 skips = _V_timeout_skip_cnt;
  fake::tick(5);
  EXPECT_EQ(p->timeout_id, 0u);
  EXPECT_EQ(_V_timeout_skip_cnt, skips + 1);
  // A sleeping machine keeps its clock although v_on_proc is still 0.
  p->v_state = VS_SLEEPING;
  _V_vclk_arm(p);
  fake::tick(5);
  EXPECT_NE(p->timeout_id, 0u);
  p->v_state = VS_EXITED;
  fake::tick(5);
  EXPECT_EQ(p->timeout_id, 0u);
  EXPECT_EQ(fake::pending_timers(), 0);
  _V_vclk_arm(p);
  EXPECT_EQ(p->timeout_id, 0u) << "an ended machine is not armed";
}

// The running machine's clock goes with its process: switched in, the clock
// ticks on while the guest runs; switched out, it stops, and the next
// switch-in asks for it again.
TEST_F(PitTest, TheRunningClockFollowsTheProcessOnItsProcessor) {
  p->v_state = VS_RUNNING;
  _V_vxl_swtch_to(p);
  EXPECT_TRUE(p->v_irbits & VI_CLK_RESTART) << "no clock yet: the way to the guest starts it";
  // The test stands in for the way to the guest: it takes the restart request and arms the clock.
  _V_atomic_andl(&p->v_irbits, ~VI_CLK_RESTART);
  _V_vclk_arm(p);
  for (int i = 0; i < 4; ++i) {
    fake::tick(5);
    EXPECT_NE(p->timeout_id, 0u) << "tick " << i << " of a running guest";
  }
  _V_vxl_swtch_away(p);
  fake::tick(5);
  EXPECT_EQ(p->timeout_id, 0u) << "switched out";
  _V_vxl_swtch_to(p);
  EXPECT_TRUE(p->v_irbits & VI_CLK_RESTART);
}

TEST_F(PitTest, AStallCountsAtMostSixteenSecondsAndCatchesUp) {
  // No timer is armed, so only the jiffies move and the handler below finds the whole gap at once.
  fake::tick(2000);  // 20 s without a tick
  _V_vxlvclkintr(p);
  EXPECT_EQ(t->outstanding, 2);
  EXPECT_NE(p->v_irbits & VI_CLK_CATCHUP, 0u);
  u32 behind = u32(jiffies) - t->last;
  EXPECT_GT(behind, 1580u);
  EXPECT_LE(behind, 1600u) << "the time beyond 16 s is dropped";
  set_bios_ticks(1000);
  _V_vclk_catchup(p);
  // The two outstanding ticks still reach the guest as interrupts, so they are added: 16 s x 18.2
  // is about 291.
  u32 caught = bios_ticks() - 1000;
  EXPECT_GE(caught + 2, 290u);
  EXPECT_LE(caught + 2, 292u) << "16 s of 18.2 Hz ticks";
  EXPECT_EQ(p->v_irbits & VI_CLK_CATCHUP, 0u);
  // Port 0x44 reports the catch-up once, and reading it clears the report.
  EXPECT_EQ(in(0x44), 1u);
  EXPECT_EQ(in(0x44), 0u);
  fake::tick(1000);
  // Only 15 ticks remain before the day's last one, while the 10 s passed are worth about 182.
  set_bios_ticks(0x1800a0);
  _V_vclk_catchup(p);
  EXPECT_EQ(bios_ticks(), 0x1800afu) << "never past the last tick of a day";
}

TEST_F(PitTest, AttachErrors) {
  s32 result = 0;
  EXPECT_EQ(dinit(0, &result), EBUSY);
  EXPECT_EQ(dinit(9, &result), ENOMEM);
  EXPECT_EQ(_V_vclkioctl(0x4d02, 0, &result), EINVAL);
  EXPECT_EQ(_V_vclkioctl(VCLK_DINIT, 0xfff00000, &result), EFAULT);
  ASSERT_EQ(_V_task_open(1), 0);
  fake::set_process(300, 1000);
  EXPECT_EQ(dinit(1, &result), EPERM) << "only a process of the session";
  fake::set_process(100, 1000);
  _V_bind_session(_V_task_table[1].vm86p);
  vm86* q = _V_task_table[1].vm86p;
  // The session has no devices yet, so there is nowhere to add the ports. The default devices are
  // added next to reach the later failure.
  EXPECT_EQ(dinit(1, &result), ENFILE) << "no device switch";
  ASSERT_EQ(_V_add_default(q), 1);
  // Leaves one free entry. The timer needs two, so the first range goes in, the second fails and
  // the first has to be removed again.
  while (q->devsw_count < _V_max_io_ranges - 1) {
    devfunc filler{0x600, 0x600, q->devsw_p[0].df_vpistr};
    ASSERT_NE(_vddi_add_vpi(q, &filler), nullptr);
  }
  EXPECT_EQ(dinit(1, &result), ENFILE) << "room for one of the two ranges";
  EXPECT_EQ(_V_get_dfunc(q, 0x40), nullptr) << "the failed attach leaves no range";
  EXPECT_EQ(q->v8253_vptr, nullptr);
  // Bound back to p first, so that the process is not left with a session that has been closed.
  _V_bind_session(p);
  _V_task_close(1);
}

}  // namespace
