// netbrio's calls against peers on 127.0.0.1 of a private network, through a
// socketpair in place of the packet device and a memory image the test fills.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "netbrio_fixture.h"

namespace {

// call() keeps the low 16 bits of the block's return value as a signed number, so 0xffff arrives
// here as -1.
constexpr int16_t kFailed = -1;

// n must not exceed b.size(). Callers pass a call's result, such as 8 out of a 64-byte buffer, to
// leave out the unused tail.
std::string as_text(const std::vector<uint8_t> &b, size_t n) { return std::string(b.begin(), b.begin() + long(n)); }

class NetbrioTest : public ::testing::Test {
 public:
  // Each test gets a child process of its own, so sockets, events and log lines do not carry over
  // from one test to the next.
  void SetUp() override { ASSERT_TRUE(nb.start_up()); }
  // A TCP socket of netbrio connected to the peer listening on port.
  int16_t connected(uint16_t port) {
    // The connect may finish at once or be reported as in progress. In the second case EVENT_WRITE
    // tells that it is done, so the socket returned is ready for sending either way.
    CallResult s = nb.call(SF_SOCKET, {val(AF_INET), val(SOCK_STREAM), val(0)});
    EXPECT_EQ(s.error, 0u);
    CallResult c = nb.call(SF_CONNECT, {val(uint32_t(s.result)), in(nb.inet(port)), val(16)});
    if (c.error == WSAEWOULDBLOCK) {
      EXPECT_EQ(c.result, kFailed);
      EXPECT_EQ(nb.call(SF_SETEVENT, {val(uint32_t(s.result)), val(EVENT_WRITE)}).error, 0u);
      EXPECT_TRUE(nb.event(uint16_t(s.result), EVENT_WRITE)) << "connected";
    } else {
      EXPECT_EQ(c.error, 0u);
    }
    return s.result;
  }
  // Receives n bytes on the socket into a buffer of `pieces` regions.
  std::string received(int16_t s, size_t n, int pieces = 1) {
    // An event comes once per SETEVENT, so each round arms EVENT_READ again before it waits. TCP
    // may deliver the n bytes in several parts, hence the loop. A timeout, an end of stream or an
    // error returns what came so far, and the caller's comparison then fails.
    std::string got;
    while (got.size() < n) {
      EXPECT_EQ(nb.call(SF_SETEVENT, {val(uint32_t(s)), val(EVENT_READ)}).error, 0u);
      if (!nb.event(uint16_t(s), EVENT_READ)) break;
      uint32_t b = nb.buffer(64, nullptr, pieces);
      CallResult r = nb.call(SF_RECV, {val(uint32_t(s)), out(b), val(64), val(0)});
      // An event need not mean that data is still there; the next round arms and waits again.
      if (r.error == WSAEWOULDBLOCK) continue;
      EXPECT_EQ(r.error, 0u);
      if (r.result <= 0) break;
      got += as_text(nb.bytes(b), size_t(r.result));
    }
    return got;
  }
  Netbrio nb;
};

struct Scenario {
  const char *name;
  // A plain function pointer is enough because the lambdas capture nothing. t gives them
  // connected() and received(); nb is the same object as t.nb.
  void (*run)(NetbrioTest &t, Netbrio &nb);
};

// With three pieces the 29 bytes are gathered from regions of 9, 9 and 11 bytes, and each 64-byte
// receive buffer is split into 21, 21 and 22. An echo that arrives whole thus fills the first
// region and puts 8 bytes into the second.
void tcp_both_ways(NetbrioTest &t, Netbrio &nb, uint16_t port, int pieces) {
  Peer echo;
  // start() returns only after the peer has printed "ready", so the connect below cannot come
  // before the peer listens.
  ASSERT_TRUE(echo.start({"python3", peer_script(), "tcp-echo", std::to_string(port)}));
  int16_t s = t.connected(port);
  std::string text = "byte for byte through netbrio";
  CallResult r = nb.call(SF_SEND, {val(uint32_t(s)), in(nb.buffer(uint32_t(text.size()), text.data(), pieces)),
                                   val(uint32_t(text.size())), val(0)});
  ASSERT_EQ(r.error, 0u);
  EXPECT_EQ(r.result, int16_t(text.size()));
  EXPECT_EQ(t.received(s, text.size(), pieces), text) << "echoed back";
  // The close must come before echo.wait(), which has no timeout: a peer still reading would hold
  // the test there.
  EXPECT_EQ(nb.call(SF_CLOSESOCKET, {val(uint32_t(s))}).error, 0u);
  EXPECT_EQ(echo.wait(), 0);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. Scenarios that need a port each use another one, so a connection left over from
// one cannot disturb the next.
const Scenario kScenarios[] = {
    {"TcpConnectSendReceive", [](NetbrioTest &t, Netbrio &nb) { tcp_both_ways(t, nb, 7101, 1); }},
    {"TcpGatheredAndScattered", [](NetbrioTest &t, Netbrio &nb) { tcp_both_ways(t, nb, 7102, 3); }},
    {"ListenAndAcceptASocatClient",
     [](NetbrioTest &t, Netbrio &nb) {
       CallResult s = nb.call(SF_SOCKET, {val(AF_INET), val(SOCK_STREAM), val(0)});
       ASSERT_EQ(s.error, 0u);
       uint32_t fd = uint32_t(s.result);
       ASSERT_EQ(nb.call(SF_BIND, {val(fd), in(nb.inet(7103)), val(16)}).error, 0u);
       ASSERT_EQ(nb.call(SF_LISTEN, {val(fd), val(5)}).error, 0u);
       // On a listening socket a connection waiting to be accepted counts as readable, so
       // EVENT_READ announces it.
       ASSERT_EQ(nb.call(SF_SETEVENT, {val(fd), val(EVENT_READ)}).error, 0u);
       Peer client;
       // socat prints no "ready", hence the false. It copies its standard input to the connection
       // and ends at end of input, which start() brings about by closing the pipe.
       ASSERT_TRUE(client.start({"socat", "-u", "-", "TCP:127.0.0.1:7103"}, "from a socat client", false));
       ASSERT_TRUE(nb.event(uint16_t(fd), EVENT_READ)) << "a connection waits";
       // The length word goes in holding the room for the address, 16 bytes, and is read back
       // afterwards as the size of the address stored.
       uint32_t addr = nb.buffer(16), len = nb.word(16);
       CallResult a = nb.call(SF_ACCEPT, {val(fd), out(addr), out(len)});
       ASSERT_EQ(a.error, 0u);
       EXPECT_EQ(nb.word_at(len), 16u);
       // The family is a 16-bit field with its low byte first, so byte 0 alone holds AF_INET.
       EXPECT_EQ(nb.bytes(addr)[0], AF_INET);
       EXPECT_EQ(t.received(a.result, 19), "from a socat client");
       EXPECT_EQ(client.wait(), 0);
     }},
    {"UdpSendtoRecvfrom",
     [](NetbrioTest &, Netbrio &nb) {
       Peer echo;
       ASSERT_TRUE(echo.start({"python3", peer_script(), "udp-echo", "7104"}));
       CallResult s = nb.call(SF_SOCKET, {val(AF_INET), val(SOCK_DGRAM), val(0)});
       ASSERT_EQ(s.error, 0u);
       uint32_t fd = uint32_t(s.result);
       // The length of 8 leaves out the terminating zero of the literal, so the echo must be
       // exactly these 8 characters.
       CallResult r = nb.call(SF_SENDTO, {val(fd), in(nb.buffer(8, "datagram")), val(8), val(0), in(nb.inet(7104)), val(16)});
       ASSERT_EQ(r.error, 0u);
       EXPECT_EQ(r.result, 8);
       ASSERT_EQ(nb.call(SF_SETEVENT, {val(fd), val(EVENT_READ)}).error, 0u);
       ASSERT_TRUE(nb.event(uint16_t(fd), EVENT_READ));
       uint32_t data = nb.buffer(64), from = nb.buffer(16), len = nb.word(16);
       r = nb.call(SF_RECVFROM, {val(fd), out(data), val(64), val(0), out(from), out(len)});
       ASSERT_EQ(r.error, 0u);
       EXPECT_EQ(as_text(nb.bytes(data), size_t(r.result)), "datagram");
       // The address is copied out because the bytes of a vector<uint8_t> are not a sockaddr_in
       // object. Its port must be the echo's own, which shows that the sender was filled in.
       sockaddr_in sender;
       memcpy(&sender, nb.bytes(from).data(), sizeof sender);
       EXPECT_EQ(ntohs(sender.sin_port), 7104);
       EXPECT_EQ(nb.word_at(len), 16u);
     }},
    {"NamesAndShutdown",
     [](NetbrioTest &t, Netbrio &nb) {
       Peer echo;
       ASSERT_TRUE(echo.start({"python3", peer_script(), "tcp-echo", "7105"}));
       uint32_t fd = uint32_t(t.connected(7105));
       uint32_t peer = nb.buffer(16), plen = nb.word(16), self = nb.buffer(16), slen = nb.word(16);
       ASSERT_EQ(nb.call(SF_GETPEERNAME, {val(fd), out(peer), out(plen)}).error, 0u);
       ASSERT_EQ(nb.call(SF_GETSOCKNAME, {val(fd), out(self), out(slen)}).error, 0u);
       sockaddr_in p, s;
       memcpy(&p, nb.bytes(peer).data(), sizeof p);
       memcpy(&s, nb.bytes(self).data(), sizeof s);
       EXPECT_EQ(ntohs(p.sin_port), 7105);
       EXPECT_EQ(ntohl(p.sin_addr.s_addr), INADDR_LOOPBACK);
       EXPECT_EQ(s.sin_family, AF_INET);
       // The kernel picks the local port during the connect, so the test can only check that there
       // is one.
       EXPECT_NE(s.sin_port, 0);
       EXPECT_EQ(nb.word_at(slen), 16u);
       // This ends the sending direction only. The peer sees the end of the stream and can exit,
       // while this socket can still receive the peer's own end below.
       ASSERT_EQ(nb.call(SF_SHUTDOWN, {val(fd), val(SHUT_WR)}).error, 0u);
       EXPECT_EQ(echo.wait(), 0) << "the peer saw the end";
       ASSERT_EQ(nb.call(SF_SETEVENT, {val(fd), val(EVENT_READ)}).error, 0u);
       ASSERT_TRUE(nb.event(uint16_t(fd), EVENT_READ));
       // The end of a stream also makes a socket readable. The receive then succeeds with 0 bytes,
       // unlike an idle connection, which gives WSAEWOULDBLOCK.
       CallResult r = nb.call(SF_RECV, {val(fd), out(nb.buffer(8)), val(8), val(0)});
       EXPECT_EQ(r.error, 0u);
       EXPECT_EQ(r.result, 0) << "the peer closed";
     }},
    {"SocketOptions",
     [](NetbrioTest &, Netbrio &nb) {
       for (uint32_t type : {SOCK_STREAM, SOCK_DGRAM}) {
         uint32_t fd = uint32_t(nb.call(SF_SOCKET, {val(AF_INET), val(type), val(0)}).result);
         uint32_t v = nb.word(0), len = nb.word(4);
         // Level and option are Winsock's numbers. SO_TYPE is 0x1008 there but 3 on Linux, so the
         // right answer comes back only if the numbers are translated for the host.
         ASSERT_EQ(nb.call(SF_GETSOCKOPT, {val(fd), val(0xFFFF), val(0x1008), out(v), out(len)}).error, 0u);
         EXPECT_EQ(nb.word_at(v), type) << "SO_TYPE";
         ASSERT_EQ(nb.call(SF_SETSOCKOPT, {val(fd), val(0xFFFF), val(0x0004), in(nb.word(1)), val(4)}).error, 0u);
         // Fresh words keep the answer to SO_TYPE from passing for this one; v starts at 0, so a
         // nonzero value must have been written by the call.
         v = nb.word(0), len = nb.word(4);
         ASSERT_EQ(nb.call(SF_GETSOCKOPT, {val(fd), val(0xFFFF), val(0x0004), out(v), out(len)}).error, 0u);
         EXPECT_NE(nb.word_at(v), 0u) << "SO_REUSEADDR read back";
         EXPECT_EQ(nb.word_at(len), 4u);
       }
     }},
    {"FionreadCountsThePeersBytes",
     [](NetbrioTest &t, Netbrio &nb) {
       Peer sender;
       ASSERT_TRUE(sender.start({"python3", peer_script(), "tcp-send", "7106", "twelve bytes"}));
       uint32_t fd = uint32_t(t.connected(7106));
       ASSERT_EQ(nb.call(SF_SETEVENT, {val(fd), val(EVENT_READ)}).error, 0u);
       ASSERT_TRUE(nb.event(uint16_t(fd), EVENT_READ));
       // Nothing has been received yet, so command 2 must count all 12 characters of "twelve
       // bytes".
       uint32_t n = nb.word(0);
       ASSERT_EQ(nb.call(SF_IOCTLSOCKET, {val(fd), val(2), out(n)}).error, 0u);
       EXPECT_EQ(nb.word_at(n), 12u);
       // The word starts at 7 so that the 0 expected below must have been written by the call and
       // not just left there.
       uint32_t mark = nb.word(7);
       ASSERT_EQ(nb.call(SF_IOCTLSOCKET, {val(fd), val(3), out(mark)}).error, 0u);
       EXPECT_EQ(nb.word_at(mark), 0u) << "no urgent data";
     }},
    {"EventsComeOnceUntilRearmed",
     [](NetbrioTest &t, Netbrio &nb) {
       Peer sender;
       ASSERT_TRUE(sender.start({"python3", peer_script(), "tcp-send", "7107", "x"}));
       uint32_t fd = uint32_t(t.connected(7107));
       // Events queued while connecting would otherwise answer the waits below.
       nb.events.clear();
       ASSERT_EQ(nb.call(SF_SETEVENT, {val(fd), val(EVENT_READ)}).error, 0u);
       ASSERT_TRUE(nb.event(uint16_t(fd), EVENT_READ)) << "peer data";
       // This wait runs out in the passing case, so it is kept to 300 ms. The byte stays unread
       // throughout, so the lack of a second event comes from the missing SETEVENT and not from
       // missing data.
       EXPECT_FALSE(nb.event(uint16_t(fd), EVENT_READ, 300)) << "no second event before SETEVENT";
       ASSERT_EQ(nb.call(SF_SETEVENT, {val(fd), val(EVENT_READ)}).error, 0u);
       EXPECT_TRUE(nb.event(uint16_t(fd), EVENT_READ)) << "re-armed";
       ASSERT_EQ(nb.call(SF_IOCTLSOCKET, {val(fd), val(1), in(nb.word(0))}).error, 0u);
       // event() accepts only a single event that has all the bits asked for, so reading and
       // writing must be reported together here.
       EXPECT_TRUE(nb.event(uint16_t(fd), EVENT_READ | EVENT_WRITE)) << "IOCTLSOCKET 1 watches all three";
     }},
    {"EventsGoBeforeABusyCallStream",
     [](NetbrioTest &t, Netbrio &nb) {
       Peer sender;
       ASSERT_TRUE(sender.start({"python3", peer_script(), "tcp-send", "7108", "x"}));
       uint32_t fd = uint32_t(t.connected(7108));
       // MSG_PEEK looks at the byte without taking it. The loop gives it about a second to arrive
       // (100 tries, 10 ms apart), so that data is already waiting when the burst starts.
       for (int i = 0; i < 100 && nb.call(SF_RECV, {val(fd), out(nb.buffer(1)), val(1), val(MSG_PEEK)}).error; ++i)
         usleep(10000);
       nb.events.clear();
       // SETEVENT again and again, its command bytes written ahead, so the
       // device is always ready while the socket's data waits.
       SocketCallParams block{};
       block.call = SF_SETEVENT;
       block.count = 2;
       block.param[0] = {fd, PARM_VAL, 0};
       block.param[1] = {EVENT_READ, PARM_VAL, 0};
       block.ret = {0, PARM_VAL, 0};
       // The block must be in place before the first command byte is written. It is filled by hand
       // because call() would wait for an acknowledgement after each command.
       memcpy(nb.mem + kBlockAt, &block, sizeof block);
       const uint8_t burst[12] = {25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25};
       ASSERT_EQ(write(nb.guest_end, burst, sizeof burst), ssize_t(sizeof burst));
       // event_after holds the number of acknowledgements read before the first event: an event
       // between the third and the fourth gives 3, and no event leaves -1.
       int acks = 0, event_after = -1;
       NetbrioResponse r;
       while (acks < 12 && nb.response(&r)) {
         if (r.type == NETBRIO_ACK) ++acks;
         if (r.type == NETBRIO_EVENT && r.socket == fd && event_after < 0) event_after = acks;
       }
       EXPECT_EQ(acks, 12);
       // Reading stops at the twelfth acknowledgement, so an event that comes later is not seen
       // and this check fails.
       EXPECT_GE(event_after, 0) << "the event came";
       EXPECT_LT(event_after, 12) << "before the call stream ended";
     }},
};

class Calls : public NetbrioTest, public ::testing::WithParamInterface<Scenario> {};
TEST_P(Calls, Run) { GetParam().run(*this, nb); }
// The last argument names each test after its scenario, as in
// Netbrio/Calls.Run/TcpConnectSendReceive.
INSTANTIATE_TEST_SUITE_P(Netbrio, Calls, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return std::string(i.param.name); });

// Winsock codes from real failures.
TEST_F(NetbrioTest, ErrorsOfRealFailures) {
  CallResult s = nb.call(SF_SOCKET, {val(AF_INET), val(SOCK_STREAM), val(0)});
  uint32_t fd = uint32_t(s.result);
  // No peer is started on port 7199. The refusal may come at once or only after the connect was
  // reported as in progress; in that case a second connect on the same socket fetches the pending
  // error.
  CallResult c = nb.call(SF_CONNECT, {val(fd), in(nb.inet(7199)), val(16)});
  EXPECT_EQ(c.result, kFailed);
  if (c.error == WSAEWOULDBLOCK) {
    ASSERT_EQ(nb.call(SF_SETEVENT, {val(fd), val(EVENT_WRITE)}).error, 0u);
    ASSERT_TRUE(nb.event(uint16_t(fd), EVENT_WRITE));
    c = nb.call(SF_CONNECT, {val(fd), in(nb.inet(7199)), val(16)});
  }
  EXPECT_EQ(c.error, 10061u) << "connection refused";

  Peer echo;
  ASSERT_TRUE(echo.start({"python3", peer_script(), "tcp-echo", "7110"}));
  s = nb.call(SF_SOCKET, {val(AF_INET), val(SOCK_STREAM), val(0)});
  c = nb.call(SF_CONNECT, {val(uint32_t(s.result)), in(nb.inet(7110)), val(16)});
  // Unlike connected(), this insists on the in-progress answer, so a connect that blocked until it
  // was done would fail here.
  EXPECT_EQ(c.result, kFailed);
  EXPECT_EQ(c.error, 10035u) << "a non-blocking connect in progress";
  ASSERT_EQ(nb.call(SF_SETEVENT, {val(uint32_t(s.result)), val(EVENT_WRITE)}).error, 0u);
  ASSERT_TRUE(nb.event(uint16_t(s.result), EVENT_WRITE));
  CallResult r = nb.call(SF_RECV, {val(uint32_t(s.result)), out(nb.buffer(16)), val(16), val(0)});
  EXPECT_EQ(r.result, kFailed);
  EXPECT_EQ(r.error, 10035u) << "nothing waiting";

  // 20 bytes hold the 16-byte structure but not the name after it: "brio-test.example" takes 18
  // bytes with its zero, so at least 34 are needed.
  uint32_t small = nb.buffer(20);
  r = nb.call(SF_GETHOSTBYNAME, {in(nb.text("brio-test.example")), val(0x1234), val(0), val(20)}, out(small));
  EXPECT_EQ(r.error, 10055u) << "the entry does not fit";

  // Sockets up to number 127; the 128th descriptor is closed again.
  int last = 0;
  // None of these sockets is closed, and the kernel hands out the lowest free descriptor, so the
  // numbers climb until one is refused. 200 tries are more than the limit allows.
  for (int i = 0; i < 200; ++i) {
    s = nb.call(SF_SOCKET, {val(AF_INET), val(SOCK_DGRAM), val(0)});
    if (s.error) break;
    last = s.result;
  }
  EXPECT_EQ(last, 127);
  EXPECT_EQ(s.error, 10024u);
  std::vector<int> fds = nb.open_fds();
  EXPECT_EQ(std::count(fds.begin(), fds.end(), 128), 0) << "descriptor 128 was closed";
  // The refusal must hold for a further call too.
  EXPECT_EQ(nb.call(SF_SOCKET, {val(AF_INET), val(SOCK_DGRAM), val(0)}).error, 10024u);
}

// An independent reader of the 16-bit entries: far pointers into the buffer
// (offset, then selector), lists ended by a zero pointer.
struct EntryReader {
  // b is the whole buffer. selector and offset are the values given to the lookup, that is, where
  // the guest would see b begin.
  std::vector<uint8_t> b;
  uint16_t selector, offset;
  // Low byte first: 2f 00 reads as 0x002f. at() throws on a position past the end, so a short
  // buffer ends the test instead of yielding stray bytes.
  uint16_t u16(size_t at) const { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
  // The buffer position of the far pointer at position at; -1 for a zero pointer.
  long target(size_t at) const {
    uint16_t off = u16(at), sel = u16(at + 2);
    if (!off && !sel) return -1;
    EXPECT_EQ(sel, selector);
    // With the buffer at offset 0x400, a pointer to 0x410 gives position 16.
    return long(off) - offset;
  }
  std::string string_at(size_t at) const {
    long pos = target(at);
    // A pointer outside the buffer yields a text that no expected name equals, so the comparison
    // fails without a read past the end.
    if (pos < 0 || size_t(pos) >= b.size()) return "<bad pointer>";
    return std::string(reinterpret_cast<const char *>(b.data() + pos));
  }
  std::vector<long> list(size_t at) const {
    std::vector<long> items;
    long pos = target(at);
    // The list is an array of 4-byte far pointers. The size check stops the walk at the buffer's
    // end if the closing zero pointer is missing.
    for (; pos >= 0 && size_t(pos) + 4 <= b.size(); pos += 4) {
      long item = target(size_t(pos));
      if (item < 0) break;
      items.push_back(item);
    }
    return items;
  }
  std::vector<std::string> strings(size_t at) const {
    std::vector<std::string> out;
    for (long p : list(at)) out.push_back(std::string(reinterpret_cast<const char *>(b.data() + p)));
    return out;
  }
};

TEST_F(NetbrioTest, LookupsGiveTheGuestsStructures) {
  constexpr uint16_t kSel = 0x2f, kOff = 0x400, kSize = 240;
  // Appends selector, offset and size to the call's own arguments and puts the buffer in the
  // return slot. kOff is not 0, so an entry holding bare buffer positions instead of guest offsets
  // would be noticed.
  auto lookup = [&](uint32_t call, std::vector<Arg> args) {
    uint32_t result = nb.buffer(kSize, nullptr, 2);  // scattered back over two regions
    args.insert(args.end(), {val(kSel), val(kOff), val(kSize)});
    CallResult r = nb.call(call, args, out(result));
    EXPECT_EQ(r.error, 0u) << "call " << call;
    return EntryReader{nb.bytes(result), kSel, kOff};
  };
  // Host entry, as read here: name pointer at 0, alias list at 4, address family at 8, address
  // length at 10, address list at 12, 16 bytes in all.
  auto check_host = [](const EntryReader &e) {
    EXPECT_EQ(e.target(0), 16) << "the name follows the structure";
    EXPECT_EQ(e.string_at(0), "brio-test.example");
    EXPECT_EQ(e.strings(4), (std::vector<std::string>{"brio-alias1", "brio-alias2"}));
    EXPECT_EQ(e.u16(8), AF_INET);
    EXPECT_EQ(e.u16(10), 4);
    std::vector<long> addrs = e.list(12);
    ASSERT_EQ(addrs.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(e.b.begin() + addrs[0], e.b.begin() + addrs[0] + 4), (std::vector<uint8_t>{10, 1, 2, 3}));
    // For the 240-byte buffer this means position 208 or higher.
    EXPECT_GE(addrs[0], long(e.b.size()) - 32) << "addresses lie at the buffer's end";
  };
  check_host(lookup(SF_GETHOSTBYNAME, {in(nb.text("brio-test.example"))}));
  const uint8_t addr[4] = {10, 1, 2, 3};
  check_host(lookup(SF_GETHOSTBYADDR, {in(nb.buffer(4, addr)), val(4), val(AF_INET)}));

  // Both ways of asking must give the same entry. Its structure is 10 bytes long: two pointers and
  // the number at 8, with the name right behind.
  for (const EntryReader &e : {lookup(SF_GETPROTOBYNAME, {in(nb.text("brioproto"))}),
                               lookup(SF_GETPROTOBYNUMBER, {val(99)})}) {
    EXPECT_EQ(e.target(0), 10);
    EXPECT_EQ(e.string_at(0), "brioproto");
    EXPECT_EQ(e.strings(4), (std::vector<std::string>{"BRIO-P1", "BRIO-P2"}));
    EXPECT_EQ(e.u16(8), 99);
  }
  EntryReader tcp = lookup(SF_GETSERVBYNAME, {in(nb.text("briosvc")), in(nb.text("tcp"))});
  // The last pointer of a service entry ends at byte 14, yet the name starts at 16.
  EXPECT_EQ(tcp.target(0), 16);
  EXPECT_EQ(tcp.string_at(0), "briosvc");
  EXPECT_EQ(tcp.strings(4), (std::vector<std::string>{"brio-s1", "brio-s2"}));
  // The port stays in network order: 4321 is 0x10e1, stored as the bytes 10 e1, which u16() reads
  // as 0xe110.
  EXPECT_EQ(tcp.u16(8), htons(4321));
  EXPECT_EQ(tcp.string_at(10), "tcp");
  EXPECT_GT(tcp.target(10), tcp.target(4)) << "the protocol follows the alias list";
  // The port is passed in network order as well. The protocol name decides which of the entries
  // for this port is meant.
  EntryReader udp = lookup(SF_GETSERVBYPORT, {val(htons(4321)), in(nb.text("udp"))});
  EXPECT_EQ(udp.string_at(0), "briosvc");
  EXPECT_EQ(udp.string_at(10), "udp");

  // Names under .invalid are reserved and do not resolve, so this lookup fails on any properly set
  // up host.
  CallResult missing = nb.call(SF_GETHOSTBYNAME, {in(nb.text("no-such-host.invalid")), val(kSel), val(kOff), val(kSize)},
                               out(nb.buffer(kSize)));
  EXPECT_EQ(missing.error, 10022u) << "a failed lookup";
}

// Signal 30 turns the log off and on; SIGPIPE is logged and ignored.
TEST_F(NetbrioTest, Signals) {
  // Opening at the end makes tellg() the file size; -1 means that the file cannot be opened.
  auto log_size = [&] {
    std::ifstream f(nb.log_path, std::ios::ate);
    return f ? long(f.tellg()) : -1;
  };
  auto hostname = [&] { return nb.call(SF_GETHOSTNAME, {out(nb.buffer(64)), val(64)}).error; };
  ASSERT_EQ(hostname(), 0u);
  ASSERT_GT(log_size(), 0);
  ASSERT_EQ(kill(nb.pid, 30), 0);
  ASSERT_EQ(hostname(), 0u);
  ASSERT_EQ(hostname(), 0u);  // the signal is dealt with before this one is read
  // The size is taken after two calls, since the first may still have been logged before the
  // signal took effect.
  long off = log_size();
  ASSERT_EQ(hostname(), 0u);
  EXPECT_EQ(log_size(), off) << "the log is off";
  ASSERT_EQ(kill(nb.pid, 30), 0);
  // The signal may take effect only after some further calls, so calls are repeated for about half
  // a second until the log grows.
  for (int i = 0; i < 50 && log_size() == off; ++i) {
    ASSERT_EQ(hostname(), 0u);
    usleep(10000);
  }
  EXPECT_GT(log_size(), off) << "the log is on again";

  Peer closer;
  ASSERT_TRUE(closer.start({"python3", peer_script(), "tcp-close", "7111"}));
  uint32_t fd = uint32_t(connected(7111));
  // Waiting for the peer's exit makes sure that its end of the connection is gone before the first
  // send.
  EXPECT_EQ(closer.wait(), 0);
  CallResult r{};
  // The first send to a closed peer usually succeeds and is answered by a reset; only a later one
  // fails. The pauses give the reset time to arrive.
  for (int i = 0; i < 50; ++i) {
    r = nb.call(SF_SEND, {val(fd), in(nb.buffer(4, "ping")), val(4), val(0)});
    if (r.error) break;
    usleep(20000);
  }
  EXPECT_TRUE(r.error == 10053u || r.error == 10054u) << r.error;
  // SIGPIPE would by default end the process, so an answer here shows that netbrio survived it.
  ASSERT_EQ(hostname(), 0u) << "still serving";
  std::ifstream f(nb.log_path);
  std::stringstream log;
  log << f.rdbuf();
  EXPECT_NE(log.str().find("SIGPIPE: signal ignored"), std::string::npos);
}

}  // namespace
