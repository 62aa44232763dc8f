// The serial ports: the attach through the COM nodes, the 8250 registers as
// the guest sees them, the host side's events and the interrupt line.
#include <vector>

#include "node_fixture.h"
#include "devices/com_node.h"
#include "devices/pic.h"
#include "devices/uart.h"

namespace {

// Attaches the emulated serial ports through their node's requests, then reads and writes the 8250
// registers as a guest would and compares registers, host calls and interrupt requests. A scripted
// callback plays the host driver: it logs what the port sends and gives back answers set by the
// test, while the tests inject received bytes and modem changes straight into the port. An attach
// has to come before register accesses, and a host side needs its handle registered first, which
// the fixture does. Request, description buffer and host script are shared by the tests; the
// fixture resets only the script.
dinit_req g_req;
// Filled again by each state() call, so a test that looks at the name or the resources sees the
// answer to its latest DEVINFO.
devinfo_buf g_info;

constexpr u32 kHandle = 0x5150;
constexpr u32 kCom1 = 0x3f8;

// The host side: its calls, and what connect, disconnect and send answer.
struct HostSide {
  // Kept in call order, because last() searches from the end and count() includes calls the host
  // side refused.
  std::vector<std::pair<int, unsigned long>> calls;  // code, second word
  // For connect and disconnect 1 accepts and 0 refuses. A nonzero fetch is one waiting event, with
  // its code above the low eight bits and the byte in them.
  int connect = 1, disconnect = 1, send = 1, fetch = 0;
  int last(int code) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->first == code) return int(it->second);
    // No such call yet. The codes, bytes and register values compared in these tests are not
    // negative, so -1 cannot be mistaken for one.
    return -1;
  }
  int count(int code) const {
    int n = 0;
    for (const auto& c : calls) n += c.first == code;
    return n;
  }
} g_host;

// Logs before it answers, so a refused connect counts as a call too. Codes without a field of
// their own, such as speed or line control, get 1 and are seen only through the log.
int host_fn(unsigned long, int code, unsigned long, unsigned long a2, unsigned long) {
  g_host.calls.push_back({code, a2});
  switch (code) {
    case PPI8250_CONNECT: return g_host.connect;
    case PPI8250_DISCONNECT: return g_host.disconnect;
    case PPI8250_SEND: return g_host.send;
    // The event is handed out once and then replaced by 0. If it stayed, the port would find the
    // same byte waiting after each data read.
    case PPI8250_FETCH: return std::exchange(g_host.fetch, 0);
    default: return 1;
  }
}

class UartTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    // The script is file-wide, so without this a refusal or a call count from one test would reach
    // the next.
    g_host = HostSide{};
    fake::set_ppi_driver(kHandle, host_fn);
    guest<u16>(0x400) = 0;
    // An equipment word whose serial port count, bits 9 to 11, is zero. Each attach then adds
    // 0x200: 0x0021 becomes 0x0221 and, with the second port, 0x0421.
    guest<u16>(0x410) = 0x0021;
  }
  // Returns the node's error code. The value word goes to the caller's variable if one is given,
  // otherwise to a local that is dropped.
  int ioctl(unsigned minor, unsigned command, unsigned long argument = 0, s32* value = nullptr) {
    s32 v = 0;
    int err = _V_v8250ioctl(minor, command, argument, value ? value : &v);
    return err;
  }
  // Without a host side both the marker and the handle are 0, which the node accepts as a port
  // with nobody behind it. The request stays in g_req, and some tests send it again with one field
  // changed.
  int dinit(unsigned minor, bool host_side, u32 flags = 0) {
    g_req = dinit_req{0, flags, 0, 0, host_side ? u32(PPI_MAGIC) : 0u, host_side ? kHandle : 0, 7};
    return ioctl(minor, DINIT, arg(&g_req));
  }
  // Finds the port's record through the range registered at its base address. Gives null when no
  // range or no instance is there, so callers check it or attach first.
  v8250* uart(u32 base = kCom1) {
    devfunc* f = _V_get_dfunc(p, base);
    return f && f->df_vpistr ? static_cast<v8250*>(f->df_vpistr->v_vdev) : nullptr;
  }
  // IRQ 4, the line of COM1, is bit 4 here, the 0x10 the tests mask.
  u8 irr() { return _V_master_pic(p)->irr; }
  // Starts from -1 so that a DEVINFO which leaves the value alone shows up, and refreshes g_info
  // as a side effect.
  s32 state(unsigned minor) {
    s32 v = -1;
    EXPECT_EQ(ioctl(minor, DEVINFO, arg(&g_info), &v), 0);
    return v;
  }
};

TEST_F(UartTest, TheAttachPatchesTheBiosDataAreaAndRefusesASecondOne) {
  EXPECT_EQ(_V_v8250open(0), 0);
  EXPECT_EQ(_V_v8250open(1), 0);
  EXPECT_EQ(_V_v8250open(2), ENODEV);
  ASSERT_EQ(dinit(0, false), 0);
  EXPECT_EQ(guest<u16>(0x400), 0x3f8);
  EXPECT_EQ(guest<u16>(0x410), 0x0221) << "one more serial port, the other bits kept";
  // The refused attach must also leave the port count as it was, or the guest's BIOS data would
  // announce a port that does not exist.
  EXPECT_EQ(dinit(0, false), EBUSY) << "the port's ranges are registered once";
  EXPECT_EQ(guest<u16>(0x410), 0x0221);
  ASSERT_EQ(dinit(1, false), 0);
  EXPECT_EQ(guest<u16>(0x402), 0x2f8);
  EXPECT_EQ(guest<u16>(0x410), 0x0421);
  EXPECT_EQ(ioctl(2, DINIT, arg(&g_req)), ENODEV);
}

// Walks through the ways an attach can fail, one cause at a time, and ends with one that works,
// which shows that the failures left nothing behind to block it.
TEST_F(UartTest, TheAttachsErrorsTakeBackWhatItDid) {
  g_req = dinit_req{0, 0, 0, 0, 0x1234, kHandle, 0};
  EXPECT_EQ(ioctl(0, DINIT, arg(&g_req)), EINVAL) << "another marker";
  g_req = dinit_req{0, 0, 0, 0, PPI_MAGIC, 0x9999, 0};
  EXPECT_EQ(ioctl(0, DINIT, arg(&g_req)), EINVAL) << "a handle no driver has";
  g_host.connect = 0;
  EXPECT_EQ(dinit(0, true, DINIT_CONNECT_NOW), EUNATCH);
  // The refused connect comes from an attach that asked to connect at once; its port range must
  // not stay registered, or the later attach would find it busy.
  EXPECT_EQ(_V_get_dfunc(p, kCom1), nullptr);
  g_host.connect = 1;
  // The rest of g_req is still the connect-now request from above, and the host accepts again, so
  // the missing session is the only reason left to fail.
  g_req.task_id = 5;
  EXPECT_EQ(ioctl(0, DINIT, arg(&g_req)), ESRCH);
  EXPECT_EQ(ioctl(0, DINIT, 0xfff00000), EFAULT);
  guest<u16>(0x410) = 0x0021;
  become_outsider();
  EXPECT_EQ(dinit(0, true), EPERM) << "a process from outside the session";
  fake::set_process(100, 1000);
  _V_bind_session(p);
  ASSERT_EQ(dinit(0, true, DINIT_CONNECT_NOW), 0);
  // One refused connect and one accepted. The attaches that failed on marker, handle, session,
  // address or permission never reached the host side.
  EXPECT_EQ(g_host.count(PPI8250_CONNECT), 2);
  EXPECT_EQ(guest<u16>(0x410), 0x0221) << "no failed attach patched the equipment word";
}

TEST_F(UartTest, WithoutAHostSideTheTransmitterStaysBusy) {
  ASSERT_EQ(dinit(0, false), 0);
  // Bits 5 and 6 of the line status: holding register and transmitter both empty. The byte written
  // next has no taker, so both stay clear.
  EXPECT_EQ(in(kCom1 + 5), 0x60u);
  out(kCom1, 'A');
  EXPECT_EQ(in(kCom1 + 5) & 0x60, 0u);
}

// The port maps a divisor to a speed code by range, not by exact match. With the 8250's usual
// clock the speed is 115200 divided by the divisor: 96 gives 1200 and 100 gives 1152, and both
// become code 9. Divisors 3 and 1 share the top code 14, while 20000 is slower than the lowest
// speed and gives 0.
TEST_F(UartTest, TheDivisorChoosesTheSpeedCode) {
  ASSERT_EQ(dinit(0, true), 0);
  struct {
    u32 divisor;
    int code;
  } rows[] = {{12, 13}, {3, 14}, {1, 14}, {20000, 0}, {2304, 1}, {96, 9}, {100, 9}};
  // Bit 7 turns the first two ports into the divisor latch. Until it is cleared below, writes
  // there set the speed and do not send data or enable interrupts.
  out(kCom1 + 3, 0x83);
  for (const auto& r : rows) {
    out(kCom1 + 1, r.divisor >> 8);
    out(kCom1, r.divisor & 0xff);
    EXPECT_EQ(g_host.last(PPI8250_SPEED), r.code) << r.divisor;
  }
  EXPECT_EQ(in(kCom1), 100u) << "DLAB: the divisor latch";
  out(kCom1 + 3, 0x03);
  EXPECT_EQ(g_host.last(PPI8250_LCR), 0x03);
  out(kCom1, 'x');
  EXPECT_EQ(g_host.last(PPI8250_SEND), 'x');
  out(kCom1 + 7, 0x55);
  EXPECT_EQ(g_host.last(PPI8250_SCRATCH), 0x55);
  EXPECT_EQ(in(kCom1 + 7), 0u) << "the scratch byte is not kept";
  // The answer to a send decides the line status: the accepted 'x' went through, while a busy
  // answer leaves the transmitter bits clear.
  g_host.send = PPI8250_BUSY;
  out(kCom1, 'y');
  EXPECT_EQ(in(kCom1 + 5) & 0x60, 0u) << "a busy host side";
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
  ASSERT_EQ(dinit(0, true), 0);
  v8250* u = uart();
  ASSERT_NE(u, nullptr);
  // Enables the four interrupt causes; the line still stays down, because OUT2 in the modem
  // control register is clear.
  out(kCom1 + 1, 0x0f);
  _V_vpi8250(u, V8250_EV_BYTE, 'a');
  _V_vpi8250(u, V8250_EV_FRAMING, 'b');
  _V_vpi8250(u, V8250_EV_MODEM, 0x01);
  EXPECT_EQ(irr() & 0x10, 0) << "OUT2 clear: no IRQ whatever is pending";
  out(kCom1 + 4, 0x08);
  EXPECT_EQ(irr() & 0x10, 0x10) << "IRQ 4 on COM1";
  // 0x69 is 0x60 for the empty transmitter, 0x08 for the framing error and 0x01 for data ready.
  // The byte 'b' has taken the place of the unread 'a'.
  EXPECT_EQ(in(kCom1 + 5), 0x69u) << "framing error with data";
  EXPECT_EQ(in(kCom1 + 5), 0x61u) << "the error bit is cleared by the read";
  // Set before the data read, since that read returns 'b' and then fetches this event, which puts
  // 'c' in the receive register.
  g_host.fetch = (V8250_EV_BYTE << 8) | 'c';
  EXPECT_EQ(in(kCom1), u32('b'));
  EXPECT_EQ(u->rbr, 'c') << "the host side's next event after a data read";
  EXPECT_EQ(in(kCom1), u32('c'));
  EXPECT_EQ(in(kCom1 + 6), 0x01u);
  EXPECT_EQ(in(kCom1 + 6), 0x00u) << "the deltas are cleared by the read";
  // Reading line status, data and modem status has ended three causes. The line falls only when
  // the identification read takes the fourth.
  EXPECT_EQ(irr() & 0x10, 0x10) << "the transmitter is still empty";
  EXPECT_EQ(in(kCom1 + 2), 2u);
  EXPECT_EQ(irr() & 0x10, 0) << "nothing left";
}

TEST_F(UartTest, TheIdentificationInPriorityOrder) {
  ASSERT_EQ(dinit(0, true), 0);
  v8250* u = uart();
  // Each row removes the cause that won before or its enable bit. The order is line status (6, IER
  // bit 2), received data (4, bit 0), transmitter empty (2, bit 1), modem status (0, bit 3), and 1
  // when nothing is left. In the last row LSR 0x1e has error bits but IER 0x0b lacks bit 2, so the
  // answer is 1.
  struct {
    u8 lsr, ier, msr;
    bool thre;
    u8 id;
  } rows[] = {
      {0x1f, 0x0f, 0x01, true, 6}, {0x1f, 0x0b, 0x01, true, 4}, {0x01, 0x0f, 0x01, true, 4},
      {0x00, 0x0f, 0x01, true, 2}, {0x00, 0x0d, 0x01, true, 0}, {0x00, 0x0f, 0x01, false, 0},
      {0x00, 0x07, 0x01, false, 1}, {0x00, 0x0f, 0x00, false, 1}, {0x1e, 0x0b, 0x00, false, 1},
  };
  for (const auto& r : rows) {
    u->lsr = r.lsr;
    u->ier = r.ier;
    u->msr = r.msr;
    u->flags = r.thre ? (u->flags | V8250_THRE_PENDING) : (u->flags & ~V8250_THRE_PENDING);
    EXPECT_EQ(_V_getIntId(u), r.id) << std::hex << int(r.lsr) << " " << int(r.ier) << " " << int(r.msr) << " " << r.thre;
  }
  u->lsr = 0x60;
  u->msr = 0;
  // With the pending flag cleared by hand, the identification 2 below can only come from the IER
  // write, which finds the transmitter empty in LSR 0x60.
  u->flags &= ~V8250_THRE_PENDING;
  out(kCom1 + 1, 0x02);
  EXPECT_EQ(in(kCom1 + 2), 2u) << "the transmitter is empty as IER bit 1 goes on";
  EXPECT_EQ(in(kCom1 + 2), 1u) << "reading the identification ends it";
}

// The interrupt controller takes edges, so a line that is already up must be pulsed when a more
// urgent cause arrives. A second byte keeps the identification at 4 and gives no request; the
// parity error raises it to 6 and does.
TEST_F(UartTest, ANewCauseWhileTheLineIsUpGivesANewEdge) {
  ASSERT_EQ(dinit(0, true), 0);
  v8250* u = uart();
  out(kCom1 + 1, 0x05);
  out(kCom1 + 4, 0x08);
  _V_vpi8250(u, V8250_EV_BYTE, 'a');
  ASSERT_EQ(irr() & 0x10, 0x10);
  v8259* m = _V_master_pic(p);
  // The guest's acknowledgment takes the request.
  m->irr &= u8(~0x10);
  // Cleared together with the request bit, so that a request seen afterwards must come from a new
  // edge.
  m->pending[4] = 0;
  _V_vpi8250(u, V8250_EV_BYTE, 'b');
  EXPECT_EQ(irr() & 0x10, 0) << "the same cause: no new edge";
  _V_vpi8250(u, V8250_EV_PARITY, 'c');
  EXPECT_EQ(irr() & 0x10, 0x10) << "line status over received data";
}

TEST_F(UartTest, DisconnectAndReconnect) {
  EXPECT_EQ(ioctl(0, VIOC_DISCONNECT), ENODEV) << "no port";
  ASSERT_EQ(dinit(0, false), 0);
  EXPECT_EQ(ioctl(0, VIOC_DISCONNECT), ENOENT) << "no host side";
  EXPECT_EQ(ioctl(0, VIOC_RECONNECT), ENOENT);
  ASSERT_EQ(dinit(1, true), 0);
  // Attached without the connect-now flag: the port knows its host side but connects on the
  // guest's first register access.
  EXPECT_EQ(state(1), COM_NOT_CONNECTED);
  EXPECT_EQ(state(0), COM_NO_HOST_SIDE);
  EXPECT_EQ(in(0x2fd), 0x60u) << "the first access connects";
  EXPECT_EQ(state(1), COM_CONNECTED);
  s32 value = 0;
  EXPECT_EQ(ioctl(1, VIOC_RECONNECT, 0, &value), EEXIST);
  EXPECT_EQ(value, 2);
  g_host.disconnect = 0;
  EXPECT_EQ(ioctl(1, VIOC_DISCONNECT, 0, &value), EBUSY);
  EXPECT_EQ(value, 1);
  g_host.disconnect = 1;
  EXPECT_EQ(ioctl(1, VIOC_DISCONNECT), 0);
  EXPECT_EQ(state(1), COM_NOT_CONNECTED) << "lent out: the monitor's take-back asks for this state";
  g_host.connect = 0;
  EXPECT_EQ(ioctl(1, VIOC_RECONNECT), EBUSY);
  EXPECT_EQ(state(1), COM_NOT_CONNECTED) << "a refused connect leaves the port unconnected";
  u32 v = 0;
  // The host side still refuses to connect at this point, and the guest's read must nevertheless
  // complete.
  EXPECT_EQ(access(DV_IN, 0x2fd, 1, &v), VPI_SUCCESS) << "an unhandled access falls to the default";
  g_host.connect = 1;
  EXPECT_EQ(ioctl(1, VIOC_RECONNECT), 0) << "restored from the record";
  EXPECT_EQ(state(1), COM_CONNECTED);
  // The exit request is built by hand with the port's own instance, as a session shutdown would
  // pass it. It adds the third disconnect call, after the refused and the accepted one.
  devrequest exit{DV_EXIT, 0, 0x2f8, 0, 0, 0, _V_get_dfunc(p, 0x2f8)->df_vpistr, p};
  EXPECT_EQ(_V_vir8250(&exit, nullptr), VPI_SUCCESS);
  EXPECT_EQ(g_host.count(PPI8250_DISCONNECT), 3);
  EXPECT_EQ(state(1), COM_NOT_CONNECTED);
  EXPECT_EQ(ioctl(1, 0x4e02), EINVAL) << "a known low byte under another high byte";
  // The command is compared in full: neither the bare low byte nor extra bits above the low
  // sixteen may match a known request.
  EXPECT_EQ(ioctl(1, 0x0024), EINVAL);
  EXPECT_EQ(ioctl(1, 0x4d24 | 0x10000), EINVAL);
  _V_bind_session(nullptr);
  EXPECT_EQ(ioctl(1, VIOC_DISCONNECT), EPERM);
}

TEST_F(UartTest, TheDescription) {
  EXPECT_EQ(state(1), COM_NO_DEVICE);
  ASSERT_EQ(dinit(1, false), 0);
  EXPECT_EQ(state(1), COM_NO_HOST_SIDE);
  EXPECT_STREQ(g_info.name, "COM2");
  EXPECT_STREQ(g_info.resources, "port=0x2f8-0x2ff;irq=0x03");
  // Takes the record away but leaves the range registered, which is a state of its own and differs
  // from a port that was never attached.
  _V_get_dfunc(p, 0x2f8)->df_vpistr->v_vdev = nullptr;
  EXPECT_EQ(state(1), COM_NO_DESCRIPTOR);
  // Without a session the state says so, yet name and resources still come out, since they depend
  // only on the minor number.
  _V_bind_session(nullptr);
  EXPECT_EQ(state(0), COM_NO_SESSION);
  EXPECT_STREQ(g_info.name, "COM1");
  EXPECT_STREQ(g_info.resources, "port=0x3f8-0x3ff;irq=0x04");
  EXPECT_EQ(ioctl(0, DEVINFO, 0xfff00000), EFAULT);
}

}  // namespace
