// The mouse node and the bus mouse behind it: opens by interrupt line, the
// attach, the description, events as the guest reads them and the drop rules.
#include "node_fixture.h"
#include "devices/bus_mouse.h"
#include "devices/pic.h"
#include "devices/vmouse_node.h"

namespace {

// Shared by the tests and handed to the node by address; open_and_attach() and event() refill
// g_req and g_event on each call.
dinit_req g_req;
devinfo_buf g_info;
vmse_event g_event;

class VmouseTest : public NodeTest {
 protected:
  int ioctl(u32 entry, unsigned command, unsigned long argument = 0) {
    s32 value = 0;
    int err = _V_vmse_ioctl(entry, command, argument, &value);
    EXPECT_EQ(value, err ? 0 : 1) << "command " << std::hex << command;
    return err;
  }
  u32 open_and_attach(u32 irq) {
    // 99 is a value no open here hands out, so an entry that was never stored stands out.
    u32 entry = 99;
    EXPECT_EQ(_V_vmse_open(irq, &entry), 0);
    g_req = dinit_req{0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ioctl(entry, DINIT, arg(&g_req)), 0);
    return entry;
  }
  int event(u32 entry, u8 buttons, u8 dx, u8 dy) {
    g_event = vmse_event{buttons, dx, dy, 0};
    return ioctl(entry, VIOC_MSE_EVENT, arg(&g_event));
  }
  // The master is the first member of the pair, so its address is also that of the pair.
  v8259* slave() { return &reinterpret_cast<v8259_pair*>(_V_master_pic(p))->slave; }
};

TEST_F(VmouseTest, OpensByInterruptLineForTheCallersSession) {
  u32 entry = 99;
  EXPECT_EQ(_V_vmse_open(6, &entry), ENXIO);
  EXPECT_EQ(_V_vmse_open(1, &entry), ENXIO);
  EXPECT_EQ(_V_vmse_open(3, &entry), 0);
  EXPECT_EQ(entry, 0u);
  EXPECT_EQ(_V_vmse_open(3, &entry), 0) << "each open claims an entry";
  EXPECT_EQ(entry, 1u);
  _V_vmse_release_entry(0);
  EXPECT_EQ(_V_vmse_devarray_p[0].irq, VMSE_FREE_IRQ) << "an entry without a mouse is free at the close";
  // Opens go by the caller's session and not by an argument, so unbinding it is enough to make
  // them fail.
  _V_bind_session(nullptr);
  EXPECT_EQ(_V_vmse_open(3, &entry), ENODEV) << "no session";
}

TEST_F(VmouseTest, TheAttachAndTheDescription) {
  u32 entry = open_and_attach(2);
  EXPECT_EQ(ioctl(entry, DINIT, arg(&g_req)), EBUSY);
  u32 other = 99;
  // Opened but not attached: the open succeeds, and the second mouse is refused only at the
  // attach.
  ASSERT_EQ(_V_vmse_open(4, &other), 0);
  EXPECT_EQ(ioctl(other, DINIT, arg(&g_req)), EBUSY) << "a second mouse of the session";
  EXPECT_EQ(ioctl(other, VIOC_MSE_EVENT, arg(&g_event)), EFAULT) << "not attached";
  EXPECT_EQ(ioctl(other, VIOC_UNSET_PPI), EBADF);
  EXPECT_EQ(ioctl(entry, VIOC_UNSET_PPI), EINVAL) << "no host side";
  EXPECT_EQ(ioctl(entry, 0x4d99), EINVAL);
  EXPECT_EQ(ioctl(entry, 0x4d1c), 0);
  ASSERT_EQ(ioctl(entry, DEVINFO, arg(&g_info)), 0);
  EXPECT_STREQ(g_info.name, "MOUSE");
  EXPECT_STREQ(g_info.resources, "port=0x23c-0x241;irq=0x02");
  EXPECT_EQ(ioctl(entry, DEVINFO, 0xfff00000u), EFAULT);
  EXPECT_EQ(ioctl(5, DINIT, arg(&g_req)), EBADF) << "an entry not open";
}

TEST_F(VmouseTest, AnEventInterruptsOnLine9AndIsLatchedForTheGuest) {
  u32 entry = open_and_attach(2);
  EXPECT_EQ(in(0x23f), 0x91u);
  // The exclusive or holds whichever value is read first: 0x03 and 0x0b differ in 0x08.
  EXPECT_EQ(in(0x23e) ^ in(0x23e), 0x03u ^ 0x0bu) << "the interrupt-test values alternate";
  out(0x23e, 0x00);  // interrupts on
  ASSERT_EQ(event(entry, 0x20, 0x35, 0xf1), 0);
  EXPECT_EQ(slave()->irr & 0x2, 0) << "a button change waits the button delay";
  fake::tick(_V_vmse_button_delay_ticks);
  EXPECT_EQ(slave()->irr & 0x2, 0x2) << "line 2 interrupts as 9";
  out(0x23e, 0x80);  // hold: latch the event
  EXPECT_EQ(slave()->irr & 0x2, 0) << "the control write lowers the line";
  EXPECT_EQ(in(0x240), 0x35u);
  EXPECT_EQ(in(0x241), 0xf1u);
  // Bits 5 and 6 of the control byte choose the nibble: low and high of 0x35, then low and high of
  // 0xf1. The upper half is always the buttons, 0x20, so the four reads give 25 23 21 2f.
  struct {
    u8 control, nibble;
  } cases[] = {{0x80, 0x25}, {0xa0, 0x23}, {0xc0, 0x21}, {0xe0, 0x2f}};
  for (const auto& c : cases) {
    out(0x23e, c.control);
    EXPECT_EQ(in(0x23c), c.nibble) << std::hex << unsigned(c.control);
  }
}

// Under stepped jiffies: a button change queued 10 ms after the previous event
// interrupts after the 40 ms delay; motion with the latched buttons at once.
TEST_F(VmouseTest, AButtonChangeWaitsTheButtonDelayAndMotionDoesNot) {
  u32 entry = open_and_attach(3);
  v8259* master = _V_master_pic(p);
  // 4 ticks for 40 ms: one tick is 10 ms.
  EXPECT_EQ(_V_vmse_button_delay_ticks, 4u);
  out(0x23e, 0x00);
  ASSERT_EQ(event(entry, 0x00, 5, 0), 0);
  EXPECT_EQ(master->irr & 0x8, 0x8) << "motion at once";
  out(0x23e, 0x80);
  EXPECT_EQ(master->irr & 0x8, 0);
  // Puts the press 10 ms after the motion, inside the button delay.
  fake::tick(1);
  u32 timeouts = _V_cnt_vmse_timeout;
  ASSERT_EQ(event(entry, 0x10, 0, 0), 0);
  for (u32 t = 1; t < 4; ++t) {
    fake::tick(1);
    EXPECT_EQ(master->irr & 0x8, 0) << t * 10 << " ms";
  }
  fake::tick(1);
  EXPECT_EQ(master->irr & 0x8, 0x8) << "after 40 ms";
  // Shows that the timer raised the line and not the event itself.
  EXPECT_EQ(_V_cnt_vmse_timeout, timeouts + 1);
  // The hold has to be released and set again, since the latch still has the earlier motion.
  outs({{0x23e, 0x00}, {0x23e, 0x80}});
  EXPECT_EQ(in(0x23c) & 0xf0, 0x10u) << "the press latched";
  ASSERT_EQ(event(entry, 0x10, 3, 3), 0);
  EXPECT_EQ(master->irr & 0x8, 0x8) << "motion with the buttons held: at once";
  EXPECT_EQ(fake::pending_timers(), 0);
}

TEST_F(VmouseTest, EventsAreDroppedByTheQueuesRules) {
  u32 entry = open_and_attach(3);
  // Each event has different buttons, so none can be dropped as motion alone. With interrupts off
  // VMSE_DSZ + 1 of them fit.
  for (u8 i = 0; i < VMSE_DSZ + 1; ++i) EXPECT_EQ(event(entry, u8(i << 4), 1, 1), 0);
  EXPECT_EQ(event(entry, 0x70, 1, 1), EAGAIN) << "interrupts off: only a few are kept";
  out(0x23e, 0x00);
  // Goes on from the same count with interrupts on, again with new buttons each time, until the
  // queue is near its limit.
  for (u32 i = VMSE_DSZ + 1; i <= VMSE_QSZ - VMSE_MSZ; ++i) EXPECT_EQ(event(entry, u8(0x80 | i), 1, 1), 0);
  // Repeats the buttons of the last queued event, so only the motion is new. The next event
  // changes the buttons and still finds room.
  EXPECT_EQ(event(entry, u8(0x80 | (VMSE_QSZ - VMSE_MSZ)), 2, 2), EAGAIN) << "motion alone in a filling queue";
  EXPECT_EQ(event(entry, 0x01, 2, 2), 0) << "a button change is kept";
}

}  // namespace
