// Packet transport over a fake packet device: messages, real-mode and
// transport requests and replies, and the refusal of anything the guest hands
// over that does not lie where it must.
#include <cerrno>
#include <cstring>
#include <string>

#include "catalogue_fix.h"
#include "core/mon_state.h"
#include "fake_zpip.h"
#include "guest_fixture.h"
#include "transport/packets.h"

namespace {

using ::testing::ExitedWithCode;

// Exercises the packet transport against a fake device and a small guest memory. Device tests
// queue messages or errors in fake_zpip and inspect what was sent; request tests place headers,
// text and descriptors at these guest addresses, call the transport, and compare guest memory and
// ztp afterwards. Chain builds the packet side of a transport request and put_request the guest
// side, so both are needed before get_ztp_request. Paths that end the process run under
// EXPECT_EXIT.
constexpr uint32_t REQ_AT = 0x1000, TEXT_AT = 0x1100, REPLY_AT = 0x2000, RTEXT_AT = 0x2100;

// Guest memory is set up before the fake device and torn down after it.
class PacketsTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    use_built_catalogue();
    fake_zpip_install();
  }
  void TearDown() override {
    fake_zpip_remove();
    GuestTest::TearDown();
  }
};

// Takes an explicit length so that zero bytes take part in the comparison.
std::string bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

TEST_F(PacketsTest, ReceiveHandlesControlMessagesOnTheWay) {
  // Each entry gives control bytes, data and an errno. The control strings need explicit lengths
  // because they contain zeros.
  fake_zpip.incoming = {{std::string("\x02\0\0\0", 4), "", 0},
                        {"", "", EINTR},
                        {std::string("\x07\0\0\0", 4), "", 0},
                        {"", std::string(2000, 'x'), 0},
                        {"", "ABCD", 0},
                        {std::string("\x02\0\0\0", 4), "EFG", 0}};
  uint8_t buf[ZTP_PACKET_MAX];
  log_start(MON_LOG_GENERAL);
  // This one call uses up five entries: LEDs, an interruption, an unknown type, 2000 bytes for a
  // 1024-byte buffer, and at last the four bytes it answers.
  EXPECT_EQ(rcv_packet(buf, sizeof buf), 4);
  EXPECT_EQ(bytes(buf, 4), "ABCD");
  EXPECT_EQ(rcv_packet(buf, sizeof buf), 3);  // LEDs and data in one message
  EXPECT_EQ(bytes(buf, 3), "EFG");
  std::string log = log_end();
  // One search string fixes the order of the three events and shows that the interrupted call
  // between the first two logs nothing at this level.
  EXPECT_NE(log.find("fixup_leds\nunknown packet type 7\nrcv_packet: data.len 2000 beyond 1024"),
            std::string::npos) << log;
  // Different first and last positions prove that the LEDs were handled twice, the second time
  // from the message that also carried data.
  EXPECT_NE(log.rfind("fixup_leds"), log.find("fixup_leds")) << log;
}

TEST_F(PacketsTest, TransferFailuresEndTheSession) {
  struct Case {
    int error;
    bool retry;
    const char *shown;
  };
  // EINTR is fatal only because retry is off in its case; with retry on, the call would be
  // repeated. The parentheses are escaped because the text is matched as a regular expression.
  const Case cases[] = {{ESRCH, true, "virtual machine has ended"},
                        {EIO, true, "Lost contact with the virtual machine \\(error 5\\)"},
                        {EINTR, false, "Lost contact with the virtual machine \\(error 4\\)"}};
  uint8_t buf[ZTP_PACKET_MAX] = {};
  rm_packet rm{};
  // A length is needed for the send half: with 0, putmsg would succeed without calling the device
  // and the queued error would go unseen.
  rm.length = sizeof rm;
  memcpy(buf, &rm, sizeof rm);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    fake_zpip.incoming = {{"", "", c.error}};
    ztp.retry = c.retry;
    // The call runs in a child process, so its exit leaves the test free to go on to the next
    // case.
    EXPECT_EXIT(rcv_packet(buf, sizeof buf), ExitedWithCode(10), c.shown);
    fake_zpip.put_errors = {c.error};
    EXPECT_EXIT(send_packet(buf), ExitedWithCode(10), c.shown);
  }
}

TEST_F(PacketsTest, SendPutsThePacketBack) {
  uint8_t buf[ZTP_PACKET_MAX] = {};
  ztp_packet z{};
  z.driver_id = DRV_VXLFSD;
  // Deliberately unlike the real size: for a transport packet the length comes from chain_offset,
  // 20 + 24 = 44, and replaces this field.
  z.length = 500;
  z.chain_offset = 24;
  memcpy(buf, &z, sizeof z);
  // The first put is interrupted and repeated, yet only one packet may arrive.
  fake_zpip.put_errors = {EINTR, 0};
  send_packet(buf);
  ASSERT_EQ(fake_zpip.sent.size(), 1u);
  EXPECT_EQ(fake_zpip.sent[0].size(), 44u);  // header and data area, not the chain
  EXPECT_EQ(reinterpret_cast<ztp_packet *>(buf)->length, 44);

  struct Case {
    uint16_t length;
    size_t sent;
  };
  // A real-mode packet is sent by its own length field, cut to the 1024-byte maximum.
  for (Case c : {Case{44, 44}, Case{5000, ZTP_PACKET_MAX}}) {
    rm_packet rm{};
    rm.length = c.length;
    memcpy(buf, &rm, sizeof rm);
    send_packet(buf);
    EXPECT_EQ(fake_zpip.sent.back().size(), c.sent);
  }
  z.chain_offset = 0xFFFFFFF0u;  // no wrap-around past the buffer
  memcpy(buf, &z, sizeof z);
  send_packet(buf);
  EXPECT_EQ(fake_zpip.sent.back().size(), ZTP_PACKET_MAX);
  // Not more than was received.
  rm_packet rm{};
  rm.length = 44;
  memcpy(buf, &rm, sizeof rm);
  // Only from here on is buf the packet being served, which makes its received size limit the
  // send: 30 bytes, although the field says 44.
  ztp_note_packet(buf, 30);
  send_packet(buf);
  EXPECT_EQ(fake_zpip.sent.back().size(), 30u);

  strbuf empty{0, 0, nullptr};
  size_t before = fake_zpip.sent.size();
  // An empty message reports success, and the unchanged count shows that the device saw nothing.
  EXPECT_EQ(putmsg(ztp.fd, nullptr, &empty, 0), 0);
  EXPECT_EQ(fake_zpip.sent.size(), before);
}

TEST_F(PacketsTest, InitBindsTheDeviceOrEndsTheSession) {
  fake_zpip.open_error = ENOENT;
  EXPECT_EXIT(ztp_init(5), ExitedWithCode(10), "Internal error in ztp_init open");
  // Clearing each error lets the next attempt get one step further, so the expected messages
  // follow the order of the steps in ztp_init.
  fake_zpip.open_error = 0;
  fake_zpip.bind_error = EBUSY;
  EXPECT_EXIT(ztp_init(5), ExitedWithCode(10), "Internal error in ztp_init zpip ZPIP_INIT ioctl");
  fake_zpip.bind_error = 0;
  // No session node here: binding done, naming the server device fails.
  EXPECT_EXIT(ztp_init(5), ExitedWithCode(10), "bound slot 5 port 600 irq 11\n.*Internal error in ztp_init init_vpi_ptr");
}

// A real-mode packet whose far pointers name the request and the reply.
rm_packet rm_request(uint32_t req_far, uint32_t reply_far) {
  rm_packet rm{};
  rm.length = sizeof rm;
  rm.sender = 2;
  rm.pac_t_adr = req_far;
  rm.pac_f_adr = reply_far;
  return rm;
}

TEST_F(PacketsTest, RealModeRequestAndReply) {
  EXPECT_EQ(far_linear(0x12340010u), 0x12350u);
  EXPECT_EQ(far_linear(0xFFFF0010u), 0x0u);  // wraps at 1 MB

  rm_packet rm = rm_request(0x01000000u, 0x02000000u);  // 0100:0000, 0200:0000
  // Sets ztp.kind to 0, which sends the later reply to the far address instead of through
  // descriptors.
  ztp_note_packet(reinterpret_cast<uint8_t *>(&rm), sizeof rm);
  const qpx_packet *req = nullptr;
  ASSERT_EQ(readPacket(&req, &rm), 0);
  // The request is used where it lies in guest memory, not copied.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(req), at(0x1000));
  EXPECT_EQ(req_data_addr(req), qpx_text(req));
  EXPECT_EQ(resp_data_addr(req), nullptr);

  alignas(4) uint8_t out[QPX_PACKET_MAX + 64] = {};
  qpx_packet *reply = reinterpret_cast<qpx_packet *>(out);
  reply->t_cnt = 10;
  memcpy(qpx_text(reply), "0123456789", 10);
  // 64 header bytes plus 10 of text.
  EXPECT_EQ(copy_pkt_to_bridge(reply), 74u);
  EXPECT_EQ(bytes(at(0x2000 + 64), 10), "0123456789");

  reply->t_cnt = 1025;
  // Wipes the earlier reply, so that the zero expected behind the header shows that no text was
  // written this time.
  memset(at(0x2000), 0, 0x500);
  EXPECT_EQ(copy_pkt_to_bridge(reply), 64u);
  EXPECT_EQ(reinterpret_cast<qpx_packet *>(at(0x2000))->res, RESP_INTERNAL_ERRORS);
  EXPECT_EQ(reinterpret_cast<qpx_packet *>(at(0x2000))->t_cnt, 0);
  EXPECT_EQ(at(0x2000)[64], 0);

  // A read names its region descriptor by a far pointer in the size field.
  qpx_packet *rd = reinterpret_cast<qpx_packet *>(at(0x1000));
  rd->req = REQ_READ_SEQ;
  // 0300:0010 is linear 0x3010. The one descriptor there serves as source and as destination.
  rd->f_size = 0x03000010u;
  EXPECT_EQ(req_data_addr(rd), at(0x3010));
  EXPECT_EQ(resp_data_addr(rd), at(0x3010));
}

// Far pointers can reach up to 1 MB, but guest memory here ends at 0x40000; 9000:0000 is linear
// 0x90000 and so lies beyond it.
TEST_F(PacketsTest, RealModeAddressesOutsideGuestMemoryAreNotFollowed) {
  // The request lies beyond the 256 KB of guest memory: an error reply.
  rm_packet rm = rm_request(0x90000000u, 0x02000000u);
  const qpx_packet *req = nullptr;
  EXPECT_EQ(readPacket(&req, &rm), -1);
  EXPECT_EQ(req, nullptr);
  EXPECT_EQ(reinterpret_cast<qpx_packet *>(at(0x2000))->res, RESP_INTERNAL_ERRORS);
  // The request header crosses the end of guest memory: 3FFC:0030 leaves 16 bytes.
  rm = rm_request(0x3FFC0030u, 0x02000000u);
  EXPECT_EQ(readPacket(&req, &rm), -1);

  // The reply address lies outside: nothing is written anywhere.
  rm = rm_request(0x01000000u, 0x90000000u);
  // readPacket succeeds because it checks only where the request lies; the bad reply address shows
  // up when the reply is copied.
  ASSERT_EQ(readPacket(&req, &rm), 0);
  alignas(4) uint8_t out[QPX_PACKET_MAX] = {};
  log_start(MON_LOG_GENERAL);
  // The length is answered even though no byte was written, so the log line is what reveals the
  // refusal.
  EXPECT_EQ(copy_pkt_to_bridge(reinterpret_cast<qpx_packet *>(out)), 64u);
  EXPECT_NE(log_end().find("outside guest memory"), std::string::npos);
}

// A transport packet with its region chain, built in a receive buffer.
struct Chain {
  alignas(4) uint8_t buf[ZTP_PACKET_MAX] = {};
  uint32_t end;  // bytes used
  // Offset 24 puts the chain at byte 44, directly behind the packet header.
  explicit Chain(uint32_t chain_offset) {
    ztp_packet z{};
    z.driver_id = DRV_VXLFSD;
    z.event = EV_STD_PACKET;
    z.chain_offset = chain_offset;
    memcpy(buf, &z, sizeof z);
    end = ZTP_CHAIN_BASE + chain_offset;
    set_length(end);
  }
  ztp_packet *packet() { return reinterpret_cast<ztp_packet *>(buf); }
  // Changes only the length field, not end, so a test can claim a shorter packet than it passes as
  // received.
  void set_length(uint32_t n) { packet()->length = uint16_t(n); }
  // Appends a descriptor of the regions; its address in the buffer.
  edds *add(const std::vector<std::pair<uint32_t, uint32_t>> &regions, uint16_t avail = 0) {
    edds h{};
    h.ed_num_used = uint16_t(regions.size());
    h.ed_num_avail = avail != 0 ? avail : h.ed_num_used;
    edds *at = reinterpret_cast<edds *>(buf + end);
    memcpy(buf + end, &h, sizeof h);
    // Regions follow their descriptor without a gap, and the next descriptor follows them, as the
    // transport expects when it walks the chain.
    end += sizeof h;
    for (auto [p, n] : regions) {
      edds_region r{p, n};
      memcpy(buf + end, &r, sizeof r);
      end += sizeof r;
    }
    set_length(end);
    // Points into buf, so tests can compare it with the pointers that the transport notes in ztp.
    return at;
  }
};

// The request header (bytes 20 to 63 of a qpx_packet) at REQ_AT.
void put_request(uint8_t *guest, uint8_t req, uint16_t t_cnt, const char *text) {
  qpx_packet q{};
  q.req = req;
  q.t_cnt = t_cnt;
  q.drvNum = 3;
  // The first 20 bytes are the link part, which does not travel in regions, so the guest copy
  // starts at byte 20 of the struct.
  memcpy(guest + REQ_AT, reinterpret_cast<uint8_t *>(&q) + 20, 44);
  if (text != nullptr) memcpy(guest + TEXT_AT, text, t_cnt);
}

TEST_F(PacketsTest, TransportRequestThroughRegionChains) {
  put_request(guest, REQ_SEARCH, 5, "ABCDE");
  Chain c(24);
  // 20 + 24 bytes make up the 44-byte header, so the pieces must be joined in order.
  c.add({{REQ_AT, 20}, {REQ_AT + 20, 24}});  // the header in two pieces
  c.add({{TEXT_AT, 5}});
  edds *reply_hdr = c.add({{REPLY_AT, 44}});
  edds *reply_text = c.add({{RTEXT_AT, 100}});
  const qpx_packet *req = nullptr;
  ASSERT_EQ(get_ztp_request(&req, c.packet(), c.end), 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(req), ztp_buffer);
  EXPECT_EQ(req->req, REQ_SEARCH);
  EXPECT_EQ(req->drvNum, 3);
  EXPECT_EQ(bytes(qpx_text(req), 5), "ABCDE");
  EXPECT_EQ(ztp.reply_hdr, reply_hdr);
  EXPECT_EQ(ztp.reply_text, reply_text);

  alignas(4) uint8_t out[QPX_PACKET_MAX] = {};
  qpx_packet *reply = reinterpret_cast<qpx_packet *>(out);
  reply->req = REQ_SEARCH;
  reply->res = RESP_NO_MORE_FILES;
  reply->t_cnt = 3;
  memcpy(qpx_text(reply), "xyz", 3);
  EXPECT_EQ(copy_pkt_to_bridge(reply), 67u);
  EXPECT_EQ(bytes(at(REPLY_AT), 44), bytes(out + 20, 44));
  EXPECT_EQ(bytes(at(RTEXT_AT), 3), "xyz");

  // The reply text descriptor begins beyond the packet's own length: the
  // header is written, the text is not.
  memset(at(REPLY_AT), 0, 0x200);
  // The field now says 124 while 148 bytes are passed as received; the smaller number ends the
  // packet just before the reply text descriptor.
  c.set_length(uint32_t(reinterpret_cast<uint8_t *>(reply_text) - c.buf));
  ASSERT_EQ(get_ztp_request(&req, c.packet(), c.end), 0);
  EXPECT_EQ(ztp.reply_text, nullptr);
  EXPECT_EQ(copy_pkt_to_bridge(reply), 67u);
  // Only bytes from 20 onwards were written at REPLY_AT, so the struct view has to begin 20 bytes
  // earlier for its fields to line up.
  EXPECT_EQ(reinterpret_cast<qpx_packet *>(at(REPLY_AT - 20))->res, RESP_NO_MORE_FILES);
  EXPECT_EQ(bytes(at(RTEXT_AT), 3), std::string(3, '\0'));
}

TEST_F(PacketsTest, TransportReadsAndWritesKeepTheirDataInTheRegions) {
  // A count of 512 with no text: for a read it must not cause a copy into ztp_buffer.
  put_request(guest, REQ_READ_SEQ, 512, nullptr);
  memset(at(TEXT_AT), 'q', 8);
  Chain c(24);
  c.add({{REQ_AT, 44}});
  edds *data = c.add({{0x8000, 512}});
  c.add({{REPLY_AT, 44}});
  edds *reply_data = c.add({{0x9000, 512}});
  const qpx_packet *req = nullptr;
  ASSERT_EQ(get_ztp_request(&req, c.packet(), c.end), 0);
  EXPECT_EQ(req_data_addr(req), data);
  EXPECT_EQ(resp_data_addr(req), reply_data);
  EXPECT_EQ(qpx_text(req)[0], 0);  // no text copied for a read

  alignas(4) uint8_t out[QPX_PACKET_MAX] = {};
  qpx_packet *reply = reinterpret_cast<qpx_packet *>(out);
  reply->req = REQ_READ_SEQ;
  reply->b_cnt = 300;
  copy_pkt_to_bridge(reply);
  // The reply's t_cnt was 0; the 300 seen by the guest comes from b_cnt.
  EXPECT_EQ(reinterpret_cast<qpx_packet *>(at(REPLY_AT - 20))->t_cnt, 300);
}

TEST_F(PacketsTest, BadTransportChainsAreRefused) {
  struct Case {
    const char *name;
    // Each build spoils one thing in a chain that is otherwise valid, so the refusal can be put
    // down to that change.
    void (*build)(Chain &c, uint8_t *guest);
  };
  const Case cases[] = {
      {"chain beyond the packet", [](Chain &c, uint8_t *) { c.packet()->chain_offset = 2000; }},
      {"chain offset wraps", [](Chain &c, uint8_t *) { c.packet()->chain_offset = 0xFFFFFFF0u; }},
      {"regions beyond the packet",
       [](Chain &c, uint8_t *) {
         // Byte 44 holds the request header's descriptor. 200 regions would take 16 + 1600 bytes,
         // far more than the packet has.
         edds *ed = reinterpret_cast<edds *>(c.buf + 44);
         ed->ed_num_used = ed->ed_num_avail = 200;
       }},
      {"more regions used than available",
       [](Chain &c, uint8_t *) { reinterpret_cast<edds *>(c.buf + 44)->ed_num_avail = 0; }},
      {"header outside guest memory",
       [](Chain &c, uint8_t *) { reinterpret_cast<edds_region *>(c.buf + 60)->edp_paddr = GUEST_TEST_SIZE - 8; }},
      {"header region too short",
       [](Chain &c, uint8_t *) { reinterpret_cast<edds_region *>(c.buf + 60)->edp_size = 10; }},
      {"text longer than a packet",
       [](Chain &c, uint8_t *g) {
         put_request(g, REQ_SEARCH, 1025, nullptr);
         // The region grows along with the count, so that the text limit is what refuses the
         // request and not a short region.
         reinterpret_cast<edds_region *>(c.buf + 84)->edp_size = 1025;
       }},
      {"text regions shorter than the count",
       [](Chain &, uint8_t *g) { put_request(g, REQ_SEARCH, 9, "ABCDEFGHI"); }},
      {"no reply header", [](Chain &c, uint8_t *) { c.set_length(92); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    put_request(guest, REQ_SEARCH, 5, "ABCDE");
    // Built anew for each case, so that no damage carries over. One-region descriptors take 24
    // bytes, with the region itself 16 bytes in, hence the offsets 60 and 84 above.
    Chain c(24);       // descriptors at 44, 68, 92, 116
    c.add({{REQ_AT, 44}});
    c.add({{TEXT_AT, 5}});
    c.add({{REPLY_AT, 44}});
    c.add({{RTEXT_AT, 100}});
    k.build(c, guest);
    const qpx_packet *req = nullptr;
    EXPECT_EQ(get_ztp_request(&req, c.packet(), c.end), -1);
    // A refused request must leave the caller's pointer alone and mark the packet, since the event
    // is how the guest learns of the failure.
    EXPECT_EQ(req, nullptr);
    EXPECT_TRUE(c.packet()->event & EV_FAILED);
  }
}

}  // namespace
