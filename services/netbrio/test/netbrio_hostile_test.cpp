// Call blocks and command lines that a guest or a caller gets wrong: each
// gets its answer, and netbrio keeps serving with guest memory outside the
// named buffers and its own descriptors as they were.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netbrio_fixture.h"

namespace {

// ret stays a plain 0 unless a row wants its answer in guest memory, as the two lookups do;
// answered() looks at its kind to decide whether a plain result can be checked. count is 0 in
// every row but Count9.
struct CallSpec {
  uint32_t number;
  std::vector<Arg> args;
  Arg ret = val(0);
  uint32_t count = 0;
};

uint32_t tcp_socket(Netbrio &nb) { return uint32_t(nb.call(SF_SOCKET, {val(AF_INET), val(SOCK_STREAM), val(0)}).result); }

// An edds of one region with its header's counts as given.
uint32_t edds_with(Netbrio &nb, uint32_t region_size, uint16_t avail, uint16_t used,
                   const std::vector<std::pair<uint32_t, uint32_t>> &regions) {
  // nb.edds lays out a header for the regions first; the two 16-bit counts at offsets 12 and 14
  // are then overwritten in place, so the header can contradict the regions it was built from.
  uint32_t at = nb.edds(regions, region_size);
  memcpy(nb.mem + at + 12, &avail, 2);
  memcpy(nb.mem + at + 14, &used, 2);
  return at;
}

// make is a plain function pointer, so its lambdas cannot capture: each builds its buffers and
// sockets in the Netbrio it is handed, when the test runs and not when the table is initialized.
// name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct Hostile {
  const char *name;
  uint32_t error;
  CallSpec (*make)(Netbrio &nb);
};

// Each row should get one thing wrong and keep the rest valid, or the expected error no longer
// shows which check refused the call.
const Hostile kHostile[] = {
    {"EddsOutsideMemory", WSAEFAULT, [](Netbrio &) { return CallSpec{SF_GETHOSTNAME, {out(kGuestBytes - 8), val(16)}}; }},
    {"EddsHeaderWrapping", WSAEFAULT, [](Netbrio &) { return CallSpec{SF_GETHOSTNAME, {out(0xFFFFFFF8u), val(16)}}; }},
    {"RegionWrapping", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_GETHOSTNAME, {out(nb.edds({{0xFFFFFFF0u, 0x20}})), val(16)}}; }},
    {"RegionBeyondMemory", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_GETHOSTNAME, {out(nb.edds({{kGuestBytes - 8, 16}})), val(16)}}; }},
    {"MoreRegionsUsedThanAvailable", WSAEFAULT,
     [](Netbrio &nb) {
       // Both regions lie in guest memory and add up to the stated 16 bytes, so the counts, two
       // used of one available, are the only contradiction.
       uint32_t a = nb.alloc(8), b = nb.alloc(8);
       return CallSpec{SF_GETHOSTNAME, {out(edds_with(nb, 16, 1, 2, {{a, 8}, {b, 8}})), val(16)}};
     }},
    {"NoRegionUsed", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_GETHOSTNAME, {out(edds_with(nb, 16, 1, 0, {{nb.alloc(16), 16}})), val(16)}}; }},
    {"RegionsLargerThanRegionSize", WSAEFAULT,
     [](Netbrio &nb) {
       // The regions add up to 32 bytes, which is also the length asked for, but the header says
       // 20. A check of the length against the sum of the regions alone would let this through.
       uint32_t a = nb.alloc(16), b = nb.alloc(16);
       return CallSpec{SF_GETHOSTNAME, {out(edds_with(nb, 20, 2, 2, {{a, 16}, {b, 16}})), val(32)}};
     }},
    {"SendLengthAboveBuffer", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_SEND, {val(tcp_socket(nb)), in(nb.buffer(10, "0123456789")), val(100), val(0)}}; }},
    {"RecvLengthAboveGatheredBuffer", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_RECV, {val(tcp_socket(nb)), out(nb.buffer(10, nullptr, 2)), val(11), val(0)}}; }},
    {"SendtoLengthAboveBuffer", WSAEFAULT,
     [](Netbrio &nb) {
       // Five bytes are claimed of a four-byte buffer; the address and its length of 16 are in
       // order.
       return CallSpec{SF_SENDTO, {val(tcp_socket(nb)), in(nb.buffer(4, "abcd")), val(5), val(0), in(nb.inet(9)), val(16)}};
     }},
    {"RecvfromAddressLengthAboveBuffer", WSAEFAULT,
     [](Netbrio &nb) {
       // The data buffer matches its length of 64. The fault is in the last two arguments: the
       // length word promises 16 bytes of address where the buffer has 8.
       return CallSpec{SF_RECVFROM,
                       {val(tcp_socket(nb)), out(nb.buffer(64)), val(64), val(0), out(nb.buffer(8)), out(nb.word(16))}};
     }},
    {"AcceptLengthBufferTooSmall", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_ACCEPT, {val(tcp_socket(nb)), out(nb.buffer(16)), out(nb.buffer(2))}}; }},
    {"BindLengthAboveBuffer", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_BIND, {val(tcp_socket(nb)), in(nb.inet(9)), val(32)}}; }},
    {"GetsockoptLengthAboveBuffer", WSAEFAULT,
     [](Netbrio &nb) {
       // Here the length comes from guest memory too: the word says 64 while the value buffer is a
       // single word.
       return CallSpec{SF_GETSOCKOPT, {val(tcp_socket(nb)), val(0xFFFF), val(0x1008), out(nb.word(0)), out(nb.word(64))}};
     }},
    {"SetsockoptLengthAboveBuffer", WSAEFAULT,
     [](Netbrio &nb) {
       return CallSpec{SF_SETSOCKOPT, {val(tcp_socket(nb)), val(0xFFFF), val(0x0004), in(nb.word(1)), val(64)}};
     }},
    {"GetpeernameLengthAboveBuffer", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_GETPEERNAME, {val(tcp_socket(nb)), out(nb.buffer(8)), out(nb.word(16))}}; }},
    {"GethostnameLengthAboveBuffer", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_GETHOSTNAME, {out(nb.buffer(8)), val(64)}}; }},
    {"LookupSizeAboveBuffer", WSAEFAULT,
     [](Netbrio &nb) {
       // The reply buffer has 100 bytes and the call claims 300.
       return CallSpec{SF_GETHOSTBYNAME, {in(nb.text("localhost")), val(7), val(0), val(300)}, out(nb.buffer(100))};
     }},
    {"LookupNameNotEnded", WSAEFAULT,
     [](Netbrio &nb) {
       // Nine bytes are exactly the letters of "localhost", so no terminating zero lies inside the
       // buffer. The reply size of 100 is right, which leaves the name as the fault.
       return CallSpec{SF_GETHOSTBYNAME, {in(nb.buffer(9, "localhost")), val(7), val(0), val(100)}, out(nb.buffer(100))};
     }},
    {"SelectSetShorterThanNfds", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_SELECT, {val(128), in(nb.word(0)), val(0), val(0), val(0)}}; }},
    {"SelectNfdsHuge", WSAEFAULT,
     [](Netbrio &nb) { return CallSpec{SF_SELECT, {val(0xFFFFFFFFu), in(nb.word(0)), val(0), val(0), val(0)}}; }},
    {"SelectNamesAnUnregisteredDescriptor", WSAENOTSOCK,
     [](Netbrio &nb) { return CallSpec{SF_SELECT, {val(8), in(nb.word(0x2)), val(0), val(0), val(0)}}; }},
    {"UnixFamilySocket", WSAEAFNOSUPPORT, [](Netbrio &) { return CallSpec{SF_SOCKET, {val(AF_UNIX), val(SOCK_STREAM), val(0)}}; }},
    {"UnixAddress", WSAEAFNOSUPPORT,
     [](Netbrio &nb) {
       // The length equals the buffer's size, so it is the address family that has to be refused,
       // not the length.
       sockaddr_un sun{};
       sun.sun_family = AF_UNIX;
       strcpy(sun.sun_path, "/tmp/.X11-unix/X0");
       return CallSpec{SF_CONNECT, {val(tcp_socket(nb)), in(nb.buffer(sizeof sun, &sun)), val(sizeof sun)}};
     }},
    {"InternetAddressCut", WSAEAFNOSUPPORT,
     [](Netbrio &nb) { return CallSpec{SF_BIND, {val(tcp_socket(nb)), in(nb.inet(9)), val(8)}}; }},
    {"UnixAddressForSendto", WSAEAFNOSUPPORT,
     [](Netbrio &nb) {
       // AF_UNIX is 1 and the other bytes are zero, so on a little-endian host the first two bytes
       // read as that family. The size of 16 is that of an internet address, so length alone
       // cannot give it away.
       const uint8_t unix_family[16] = {AF_UNIX};
       uint32_t to = nb.buffer(16, unix_family);
       return CallSpec{SF_SENDTO, {val(tcp_socket(nb)), in(nb.buffer(4, "abcd")), val(4), val(0), in(to), val(16)}};
     }},
    {"Call26", WSAEINVAL, [](Netbrio &) { return CallSpec{26, {val(0)}}; }},
    {"CallNumberHuge", WSAEINVAL, [](Netbrio &) { return CallSpec{0x80000000u, {val(0)}}; }},
    {"Count9", WSAEINVAL, [](Netbrio &nb) { return CallSpec{SF_GETHOSTNAME, {out(nb.buffer(64)), val(64)}, val(0), 9}; }},
    {"Exit", WSAEINVAL, [](Netbrio &) { return CallSpec{SF_EXIT, {val(0)}}; }},
};

// Each test gets its own running netbrio. The TEST_F below shares this fixture without a
// parameter, so neither SetUp nor answered() may call GetParam().
class HostileBlocks : public ::testing::TestWithParam<Hostile> {
 protected:
  void SetUp() override { ASSERT_TRUE(nb.start_up()); }
  // The call, with the checks every hostile call must pass.
  void answered(const CallSpec &spec, uint32_t error) {
    // Both snapshots are taken after the caller built spec, so the buffers and sockets made for
    // the call already belong to the expected state.
    std::vector<int> fds = nb.open_fds();
    std::vector<uint8_t> before(nb.mem, nb.mem + kGuestBytes);
    CallResult r = nb.call(spec.number, spec.args, spec.ret, spec.count);
    EXPECT_EQ(r.error, error);
    // A lookup's result is a buffer, so there is no plain value to compare with -1.
    if (spec.ret.kind == PARM_VAL) {
      EXPECT_EQ(r.result, -1);
    }
    for (uint32_t at = 0; at < kGuestBytes; ++at) {
      // The call block itself is exempt. The buffers named in the call are not, so a refused call
      // must leave even its output buffers alone.
      if (at >= kBlockAt && at < kBlockAt + sizeof(SocketCallParams)) continue;
      // ASSERT stops at the first changed byte; EXPECT could report a failure for each byte of
      // guest memory.
      ASSERT_EQ(nb.mem[at], before[at]) << "guest byte " << at << " changed";
    }
    EXPECT_EQ(nb.open_fds(), fds) << "netbrio's descriptors";
    // This has to come last: it allocates a buffer and gets an answer written there, which would
    // upset the memory comparison above.
    EXPECT_EQ(nb.call(SF_GETHOSTNAME, {out(nb.buffer(64)), val(64)}).error, 0u) << "still serving";
  }
  Netbrio nb;
};

// make runs while the arguments are evaluated, before answered() takes its snapshots.
TEST_P(HostileBlocks, AnsweredAndNothingElseTouched) { answered(GetParam().make(nb), GetParam().error); }
INSTANTIATE_TEST_SUITE_P(Netbrio, HostileBlocks, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile> &i) { return std::string(i.param.name); });

// Socket numbers netbrio did not register: its own descriptors among them.
TEST_F(HostileBlocks, OnlyRegisteredSocketsAreAccepted) {
  // 128 is the first number above MAX_SOCKET, and 0xFFFFFFFF would turn into -1 if it were handled
  // as an int.
  std::vector<uint32_t> numbers = {0, 1, 2, 128, 5000, 0xFFFFFFFFu};
  for (int fd : nb.open_fds())
    if (fd > 2) numbers.push_back(uint32_t(fd));  // packet device, memory image, log
  // Six fixed numbers and at least three descriptors of netbrio's own; fewer would mean that the
  // interesting ones were not found.
  ASSERT_GE(numbers.size(), 9u);
  for (uint32_t n : numbers) {
    SCOPED_TRACE("socket " + std::to_string(int32_t(n)));
    // The descriptor comparison in answered() matters most here: an error returned after the
    // descriptor was closed anyway would still fail the test.
    answered({SF_CLOSESOCKET, {val(n)}}, WSAENOTSOCK);
    answered({SF_SETEVENT, {val(n), val(EVENT_READ | EVENT_WRITE | EVENT_EXCEPT)}}, WSAENOTSOCK);
    answered({SF_IOCTLSOCKET, {val(n), val(2), out(nb.word(0))}}, WSAENOTSOCK);
    answered({SF_LISTEN, {val(n), val(1)}}, WSAENOTSOCK);
  }
  // A closed socket is no longer one.
  uint32_t s = tcp_socket(nb);
  // Called directly, not through answered(), because a successful close does change netbrio's open
  // descriptors.
  ASSERT_EQ(nb.call(SF_CLOSESOCKET, {val(s)}).error, 0u);
  answered({SF_SETEVENT, {val(s), val(EVENT_READ)}}, WSAENOTSOCK);
}

// Stops netbrio and gives its exit status. Death by a signal gives -1, which cannot pass for the
// expected 2.
int status_of(Netbrio &nb) {
  int status = nb.stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A bogus block (no slots) ends netbrio after NETBRIO_FAIL.
TEST(NetbrioEnds, OnABogusBlock) {
  Netbrio nb;
  ASSERT_TRUE(nb.start());
  NetbrioResponse r;
  // The first response belongs to start-up and must be read off, or the check below would look at
  // it instead of the answer to the block.
  ASSERT_TRUE(nb.response(&r));
  SocketCallParams block{};
  // The block has to be in guest memory before the command byte is sent.
  memcpy(nb.mem + kBlockAt, &block, sizeof block);
  uint8_t cmd = 1;
  ASSERT_EQ(write(nb.guest_end, &cmd, 1), 1);
  ASSERT_TRUE(nb.response(&r));
  EXPECT_EQ(r.type, NETBRIO_FAIL);
  EXPECT_EQ(status_of(nb), 2);
}

// Start-up failures end with status 2: a call block outside guest memory
// (after NETBRIO_FAIL), a command line it cannot read (before anything else).
TEST(NetbrioEnds, OnBadStarts) {
  // block_at 0 marks the one case whose address does not fit in uint32_t: 4294967296 is 2^32, so
  // it goes in as text. Cut to 32 bits it would be 0, an address inside guest memory.
  const struct {
    const char *what;
    uint32_t block_at;
    int argc;
    const char *slot;
    bool fail_sent;
  } cases[] = {
      {"block outside memory", kGuestBytes - 100, 11, "3", true},
      {"block beyond 4 GB", 0, 11, "3", true},
      {"too few arguments", kBlockAt, 9, "3", false},
      {"a number with trailing characters", kBlockAt, 11, "3x", false},
      {"an empty number", kBlockAt, 11, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Netbrio nb;
    ASSERT_TRUE(c.block_at ? nb.start(c.block_at, c.argc, c.slot) : nb.start_with_block_text("4294967296"));
    NetbrioResponse r;
    // Where no NETBRIO_FAIL is due, response() must come back false; r is then left unread.
    bool got = nb.response(&r);
    EXPECT_EQ(got, c.fail_sent);
    if (got) {
      EXPECT_EQ(r.type, NETBRIO_FAIL);
    }
    EXPECT_EQ(status_of(nb), 2);
  }
}

}  // namespace
