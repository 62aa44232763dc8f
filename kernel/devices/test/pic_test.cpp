// The interrupt controllers through their ports and the driver interface.
#include <vector>

#include "test/device_fixture.h"
#include "devices/pic.h"
#include <hk/nxe.h>

namespace {

// Plays all the parties around the controller pair: raise() and lower() are a device driver, in()
// and out() are the guest, and vector() is the processor taking an interrupt. A request sits in
// irr until vector() moves it to isr, and it stays there until the guest writes an end of
// interrupt. m is the master and m + 1 the slave, whose lines count as 8 to 15.
class PicTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m = _V_master_pic(p);
    ASSERT_NE(m, nullptr);
    handle = p->v8259_vptr;
  }
  // The last argument is 0 to make a request and 1 to withdraw one.
  void raise(int irq) { EXPECT_EQ(_V_nonmp_vmirq(handle, irq, 0), 1); }
  void lower(int irq) { EXPECT_EQ(_V_nonmp_vmirq(handle, irq, 1), 1); }
  // Changes state: a vector of 0 or more means the line has been put in service, so lower lines
  // wait until its end of interrupt. -1 means nothing can be delivered now.
  int vector(int* irq = nullptr) { return _V_getvec(m, irq); }
  bool pending() const { return p->v_irbits & VI_IRQPND; }
  v8259* m = nullptr;
  vpistruct* handle = nullptr;
};

TEST_F(PicTest, DefaultProgrammingAndRanges) {
  EXPECT_EQ(in(0x21), 0xb8u);
  EXPECT_EQ(in(0xa1), 0xbcu);
  EXPECT_EQ(in(0xf821), 0xb8u) << "the master's second range";
  out(0xf821, 0x12);
  EXPECT_EQ(in(0x21), 0x12u);
  EXPECT_EQ(m->icw2, 0x08);
  EXPECT_EQ((m + 1)->icw2, 0x70);
  EXPECT_EQ(m->nest[0], 0x04);
  EXPECT_EQ((m + 1)->nest[1], 0xff);
}

TEST_F(PicTest, CoprocessorSessionsOpenIrq13) {
  // The session is opened anew because the coprocessor bit must be set before _V_add_default
  // programs the controllers. 0x9c is 0xbc with bit 5 clear, which is IRQ 13. m and handle still
  // refer to the closed session, so this test keeps to the ports.
  _V_task_close(0);
  p = open_session(0);
  p->v_eqp_byte = EQP_COPROC;
  ASSERT_EQ(_V_add_default(p), 1);
  EXPECT_EQ(in(0xa1), 0x9cu);
}

TEST_F(PicTest, InitialisationSequences) {
  // In ICW1 bit 4 marks the start of a sequence, bit 1 means a single chip without ICW3, and bit 0
  // announces ICW4. With 0x13 the byte after ICW2 is therefore taken as ICW4.
  struct {
    const char* name;
    std::vector<u8> odd;  // after ICW1 on the even port
    u8 icw1;
    u8 icw2, icw3, icw4;
    bool done;
  } cases[] = {
      {"cascade with ICW4", {0x20, 0x04, 0x01}, 0x11, 0x20, 0x04, 0x01, true},
      {"cascade without ICW4", {0x30, 0x04}, 0x10, 0x30, 0x04, 0x00, true},
      {"single with ICW4 skips ICW3", {0x40, 0x03}, 0x13, 0x40, 0x04, 0x03, true},
      {"single without ICW4", {0x50}, 0x12, 0x50, 0x04, 0x00, true},
      {"sequence still open", {0x60, 0x04}, 0x11, 0x60, 0x04, 0x00, false},
  };
  for (const auto& c : cases) {
    // Preset values make the skipped steps visible: icw3 must keep 0x04 when no ICW3 is sent, and
    // icw4 must fall to 0 when ICW1 does not announce it.
    m->icw3 = 0x04;
    m->icw4 = 0x01;
    out(0x20, c.icw1);
    for (u8 b : c.odd) out(0x21, b);
    EXPECT_EQ(m->icw2, c.icw2) << c.name;
    EXPECT_EQ(m->icw3, c.icw3) << c.name;
    if (c.done) {
      EXPECT_EQ(m->icw4, c.icw4) << c.name;
    }
    // Bit 0 of state is set as long as the sequence expects more bytes on the odd port.
    EXPECT_EQ((m->state & 1) == 0, c.done) << c.name;
    if (!c.done) out(0x20, 0x20);  // an even-port write ends an open sequence
    EXPECT_EQ(m->state & 1, 0u) << c.name;
    EXPECT_EQ(in(0x21), 0u) << c.name << ": ICW1 clears the mask";
  }
}

TEST_F(PicTest, Ocw3SelectsIsrOrIrr) {
  out(0x21, 0x00);
  raise(3);
  raise(5);
  EXPECT_EQ(vector(), 0x0b);
  out(0x20, 0x0b);
  EXPECT_EQ(in(0x20), 0x08u);
  out(0x20, 0x0a);
  EXPECT_EQ(in(0x20), 0x20u);
  out(0x20, 0x08);  // bit 1 clear: the read choice stays
  EXPECT_EQ(in(0x20), 0x20u);
}

TEST_F(PicTest, FixedPriorityAndEois) {
  out(0x21, 0x00);
  raise(5);
  raise(3);
  EXPECT_EQ(vector(), 0x0b) << "line 3 before line 5";
  EXPECT_EQ(vector(), -1) << "line 5 waits while line 3 is in service";
  raise(1);
  EXPECT_EQ(vector(), 0x09) << "a higher line interrupts";
  EXPECT_EQ(m->isr, 0x0a);
  out(0x20, 0x20);  // non-specific: the lowest line in service
  EXPECT_EQ(m->isr, 0x08);
  raise(5);
  m->isr |= 0x20;
  out(0x20, 0x20);
  EXPECT_EQ(m->isr, 0x20) << "with 3 and 5 in service line 3 goes";
  out(0x20, 0x65);  // specific EOI on line 5
  EXPECT_EQ(m->isr, 0x00);
  EXPECT_EQ(vector(), 0x0d);
  out(0x20, 0xa0);  // rotate on non-specific EOI: still an EOI
  EXPECT_EQ(m->isr, 0x00);
  EXPECT_EQ(m->mode_flags, 0x4);
  m->isr = 0x48;
  out(0x20, 0xe6);  // rotate on specific EOI, line 6
  EXPECT_EQ(m->isr, 0x08);
  out(0x20, 0x40);  // no operation
  EXPECT_EQ(m->isr, 0x08);
}

TEST_F(PicTest, PendingCountsPerLine) {
  out(0x21, 0x00);
  for (int i = 0; i < 3; ++i) raise(4);
  lower(4);
  lower(4);
  EXPECT_EQ(m->irr & 0x10, 0x10);
  lower(4);
  EXPECT_EQ(m->irr & 0x10, 0);
  for (int i = 0; i < 3; ++i) raise(0);
  lower(0);
  EXPECT_EQ(m->irr & 0x01, 0) << "lines 0 and 1 count to one";
  // One withdrawal too many leaves the count at 0 and does not take it below.
  lower(0);
  EXPECT_EQ(m->pending[0], 0);
}

TEST_F(PicTest, MaskedLinesAreNotDeliverable) {
  raise(3);  // default mask 0xb8 covers line 3
  EXPECT_FALSE(pending());
  EXPECT_EQ(vector(), -1);
  out(0x21, 0xb0);
  EXPECT_TRUE(pending());
  EXPECT_EQ(vector(), 0x0b);
  EXPECT_FALSE(pending());
}

TEST_F(PicTest, SlaveThroughTheCascadeLine) {
  out(0xa1, 0x00);
  raise(10);
  EXPECT_EQ(m->irr & 0x04, 0x04) << "cascade request";
  EXPECT_TRUE(pending());
  int irq = 0;
  EXPECT_EQ(vector(&irq), 0x72);
  EXPECT_EQ(irq, 10);
  // A slave interrupt is in service on both chips, so the guest has to end it twice, on 0xa0 and
  // on 0x20.
  EXPECT_EQ(m->isr, 0x04);
  EXPECT_EQ((m + 1)->isr, 0x04);
  raise(9);
  EXPECT_EQ(vector(), -1) << "the cascade line in service blocks without special fully nested mode";
  out(0xa0, 0x20);
  out(0x20, 0x20);
  EXPECT_EQ(vector(), 0x71);
  out(0xa0, 0x20);
  out(0x20, 0x20);
  EXPECT_EQ(m->isr | (m + 1)->isr, 0);
  out(0xa1, 0x02);  // masking the slave line withdraws the cascade request
  raise(9);
  EXPECT_EQ(m->irr & 0x04, 0);
  EXPECT_EQ(vector(), -1);
}

TEST_F(PicTest, SpecialFullyNestedModeLetsTheSlaveInterruptItself) {
  // The mask 0xfb can only follow the fourth initialisation byte, as port 0x21 takes both. ICW4
  // 0x11 has bit 4 set for special fully nested mode, and 0xfb opens just the cascade line.
  outs({{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x11}, {0x21, 0xfb}, {0xa1, 0x00}});
  EXPECT_EQ(m->icw4, 0x11);
  raise(11);
  EXPECT_EQ(vector(), 0x73);
  raise(12);
  EXPECT_EQ(vector(), -1) << "slave line 4 is below line 3 in service";
  raise(8);
  EXPECT_EQ(vector(), 0x70) << "slave line 0 is above line 3";
  EXPECT_EQ((m + 1)->isr, 0x09);
}

TEST_F(PicTest, PollAcknowledgesTheHighestRequest) {
  out(0x21, 0x00);
  raise(6);
  raise(2 + 4);
  raise(4);
  out(0x20, 0x0c);
  // Bit 7 says a line was waiting and the low bits name it: 0x80 + 4. Reading the poll also puts
  // the line in service, as vector() would.
  EXPECT_EQ(in(0x20), 0x84u);
  EXPECT_EQ(m->isr, 0x10);
  out(0x20, 0x0c);
  EXPECT_EQ(in(0x20), 0x00u) << "line 6 waits behind line 4 in service";
  EXPECT_EQ(in(0x20), m->irr) << "the poll is one read";
}

// Records the callback codes in order. The same answer is returned for each code, so a test sets
// it just before the access it is meant for.
struct Seen {
  std::vector<u32> codes;
  u32 answer = 0;
};
u32 note(v8259*, void* arg, u32 code, u32) {
  auto* s = static_cast<Seen*>(arg);
  s->codes.push_back(code);
  return s->answer;
}

TEST_F(PicTest, CallbacksOfALine) {
  Seen seen;
  pic_callback cb{note, &seen, nullptr, PIC_CB_EOI | PIC_CB_MASK | PIC_CB_IRR};
  ASSERT_EQ(_vddi_connect_irq(4, p, &cb), handle);
  EXPECT_EQ(_vddi_connect_irq(16, p, &cb), nullptr);
  out(0x21, 0x00);
  EXPECT_EQ(seen.codes, std::vector<u32>{PIC_CB_MASK});
  seen.answer = 1;
  EXPECT_EQ(in(0x20) & 0x10, 0x10u) << "the device answers for its line";
  // With a callback for IRR the guest reads the device's answer for this line and not the counted
  // request. The answer 0 hides the raise below from the port, yet vector() still delivers it.
  seen.answer = 0;
  raise(4);
  EXPECT_EQ(in(0x20) & 0x10, 0u);
  EXPECT_EQ(vector(), 0x0c);
  seen.codes.clear();
  out(0x20, 0x64);
  EXPECT_EQ(seen.codes, std::vector<u32>{PIC_CB_EOI});
}

std::vector<int> g_pre;
void pre(int irq, vm86*) { g_pre.push_back(irq); }

TEST_F(PicTest, HeldBackLinesAndPreInterruptFunctions) {
  g_pre.clear();
  _vddi_pre_intr_func(p, 0, pre);
  raise(0);
  EXPECT_EQ(vector(), 0x08);
  EXPECT_EQ(g_pre, std::vector<int>{0});
  _V_hold_hwint(p, 0, 0x1234);
  EXPECT_NE(p->v_irbits & VI_HWINTS_SAVED, 0u);
  out(0x20, 0x20);
  raise(0);
  EXPECT_FALSE(pending()) << "held back until the handler returns";
  _V_release_hwint(p, 0x9999);
  EXPECT_FALSE(pending());
  _V_release_hwint(p, 0x1234);
  EXPECT_TRUE(pending());
  EXPECT_EQ(p->v_irbits & VI_HWINTS_SAVED, 0u);
  _V_hold_hwint(p, 2, 0x10);  // the cascade line's return is not watched without paging
  EXPECT_EQ(p->v_irbits & VI_HWINTS_SAVED, 0u);
  // Two lines held for different addresses are both freed by _V_chk8259, without either address
  // being reached.
  _V_hold_hwint(p, 0, 0x20);
  _V_hold_hwint(p, 1, 0x30);
  _V_chk8259(handle);
  EXPECT_EQ(m->aux_imr, 0);
  EXPECT_EQ(p->v_irbits & VI_HWINTS_SAVED, 0u);
}

TEST_F(PicTest, ASleepingMachineIsWokenByADeliverableRequest) {
  p->v_state = VS_SLEEPING;
  p->v_flags = 0x200;
  p->v_event = 7;
  int posted = fake::posted_events();
  raise(1);
  EXPECT_EQ(p->v_state, VS_RUNNING);
  EXPECT_EQ(fake::posted_events(), posted + 1);
}

TEST_F(PicTest, ReturnAddressesFromTheGuestsRegisters) {
  struct {
    u32 eflags, cs, eip, want;
  } cases[] = {
      {0x20000, 0x1234, 0x0010, 0x12350},      // virtual-8086: CS x 16 + IP
      {0x00000, 0x0028, 0x00401000, 0x00401000},  // 32-bit EIP as it is
      {0x00000, 0x0117, 0x00000010, 0x01170010},  // 16-bit code: CS x 65536 + IP
  };
  for (const auto& c : cases) {
    nxe_regs r{};
    r.eflags = c.eflags, r.cs = c.cs, r.eip = c.eip;
    EXPECT_EQ(_V_hwint_retaddr(&r), c.want) << std::hex << c.cs << ":" << c.eip;
  }
  nxe_regs r{};
  r.eflags = 0x20000, r.cs = 0x70, r.eip = 0x100;
  // -1 is what _V_getvec returns when nothing was delivered; passing it on must hold no line.
  _V_set_hwints_retaddr(p, &r, -1);
  EXPECT_EQ(p->v_irbits & VI_HWINTS_SAVED, 0u) << "no line";
  _V_set_hwints_retaddr(p, &r, 1);
  EXPECT_EQ(m->aux_imr, 0x02);
  r.eip = 0x101;
  _V_reenable_ints(p, &r);
  EXPECT_EQ(m->aux_imr, 0x02) << "not yet back";
  r.eip = 0x100;
  _V_reenable_ints(p, &r);
  EXPECT_EQ(m->aux_imr, 0x00);
  // Bit 31 is paging and bit 0 protected mode.
  p->v_cr0 = 0x80000001;  // with paging every line's return is left unwatched
  _V_set_hwints_retaddr(p, &r, 1);
  EXPECT_EQ(m->aux_imr, 0x00);
}

}  // namespace
