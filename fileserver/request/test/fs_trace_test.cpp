// The packet trace: summary, header and dump lines in the log, through the
// protocol and for single packets; the names it prints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fs_fixture.h"
#include "request/qpx_log.h"
#include "request/qpx_names.h"
#include "request/qpx_server.h"
#include "request/trace_packet.h"
#include "vxllog.h"

namespace {

// Packets for direct trace_packet calls are built in a host buffer, which lies outside guest
// memory. The room for their text therefore follows from QPX_PACKET_MAX and not from a guest
// address.
class Trace : public FsFixture {
 protected:
  // A packet in a host buffer with count bytes of text 'A', 'B', ...
  qpx_packet *packet(uint8_t req, uint16_t count) {
    // Some tests build several packets in a row. Clearing the whole buffer makes each field that a
    // test leaves alone print as 0 and removes text left by the packet before.
    memset(buf, 0, sizeof buf);
    qpx_packet *p = reinterpret_cast<qpx_packet *>(buf);
    p->seq = 1;
    p->req = req;
    p->xmitCode = QPX_XMIT_NEW;
    p->t_cnt = count;
    // The letters start again after 'Z', so a count of 20 gives 'A' to 'T', which are the bytes 41
    // to 54 in the dump.
    for (uint16_t i = 0; i < count; i++) buf[QPX_HDR_SIZE + i] = static_cast<uint8_t>('A' + i % 26);
    return p;
  }
  alignas(4) uint8_t buf[QPX_PACKET_MAX];
};

// The line for select 1 and reset 0, expected once for each direction of the protocol test.
const std::string HDR_PRE = "--> pre: select BRIDGE (1), reset NO\n";

// The request goes through client_call, so both summaries come from the server's own trace calls.
// The answer has three text bytes of three columns each, and 41 spaces fill the hex part up to its
// 50 columns.
TEST_F(Trace, BothDirectionsOfARequestInTheLogFormat) {
  log_on(QPX_LOG_TRACE | QPX_LOG_HEADER | QPX_LOG_DUMP);
  // This value must show up in the answer only: the received packet still prints result 0, the
  // transmitted one prints 2.
  qpx_last_error = RESP_FILE_NOT_FOUND;
  client_request r;
  r.req = REQ_GET_EXT_ERROR;
  r.seq = 90;
  r.fdsc = 5;
  client_call(r);
  EXPECT_EQ(log_text(),
            "SEQ 90 RECEIVED: GET_EXT_ERROR/SUCCESS (42/0)\n" + HDR_PRE +
                "--> hdr: versNum 0, seq 90, req 42, res 0, xmitCode NEW (41), drvNum 0\n"
                "--> hdr: mode 0 (0), t_cnt 0, b_cnt 0, inode 0, date 0, time 0\n"
                "--> hdr: pid 0, fdsc 5, f_size 0, offset 0, pattern 0, attr 0\n"
                "--> text count: 0\n"
                "SEQ 90 TRANSMIT: GET_EXT_ERROR/FILE_NOT_FOUND (42/2)\n" +
                HDR_PRE +
                "--> hdr: versNum 0, seq 90, req 42, res 2, xmitCode NEW (41), drvNum 0\n"
                "--> hdr: mode 0 (0), t_cnt 3, b_cnt 0, inode 0, date 0, time 0\n"
                "--> hdr: pid 0, fdsc 5, f_size 0, offset 0, pattern 0, attr 0\n"
                "--> text: 08 03 02 " + std::string(41, ' ') + "...\n");
}

TEST_F(Trace, SummaryOnlyWithoutHeaderAndDumpBits) {
  struct direction_case {
    int direction;
    const char *word;
  };
  // The last case has no constant of its own and must print as its number with a question mark.
  const direction_case cases[] = {
      {TRACE_RECEIVED, "RECEIVED"}, {TRACE_TRANSMIT, "TRANSMIT"},
      {TRACE_RETRANSMIT, "RE-TRANSMIT"}, {5, "5?"},
  };
  for (const direction_case &c : cases) {
    log_on(QPX_LOG_TRACE | QPX_LOG_HEADER | QPX_LOG_DUMP);
    qpx_packet *p = packet(REQ_NEW_OPEN, 0);
    p->res = RESP_SHARE_VIOLATION;
    trace_packet(p, c.direction);
    std::string log = log_text();
    std::string first = std::string("SEQ 1 ") + c.word + ": NEW_OPEN/SHARE_VIOLATION (18/32)\n";
    // Only the start of the log is compared, because header and count lines follow the summary for
    // each direction but the re-transmission.
    EXPECT_EQ(log.substr(0, first.size()), first);
    // A re-transmission stops after its summary line.
    EXPECT_EQ(log.size() == first.size(), c.direction == TRACE_RETRANSMIT) << log;
  }
  // With the trace bit alone, even a packet with four text bytes must leave nothing but its
  // summary line.
  log_on(QPX_LOG_TRACE);
  trace_packet(packet(REQ_NEW_OPEN, 4), TRACE_RECEIVED);
  EXPECT_EQ(log_text(), "SEQ 1 RECEIVED: NEW_OPEN/SUCCESS (18/0)\n");
}

TEST_F(Trace, NothingWithoutTheTraceBitOrWithoutALog) {
  log_on(QPX_LOG_HEADER | QPX_LOG_DUMP);
  trace_packet(packet(REQ_NEW_OPEN, 4), TRACE_RECEIVED);
  EXPECT_EQ(log_text(), "");
  fclose(logFile);
  // The guard in trace_packet looks at the pointer alone, so closing the file is not enough: the
  // pointer must be null before the next call.
  logFile = nullptr;
  dbgEnable = QPX_LOG_TRACE | QPX_LOG_DUMP;
  trace_packet(packet(REQ_NEW_OPEN, 4), TRACE_RECEIVED);  // must not write anywhere
}

// Each of the four codes lacks a name. The number stays in parentheses behind the placeholder, so
// the log still tells which code arrived.
TEST_F(Trace, UnknownCodesPrintAsUnknown) {
  log_on(QPX_LOG_TRACE | QPX_LOG_HEADER);
  qpx_packet *p = packet(36, 0);
  p->xmitCode = 1;
  p->select = 4;
  p->res = 14;
  trace_packet(p, TRACE_TRANSMIT);
  std::string log = log_text();
  EXPECT_NE(log.find("SEQ 1 TRANSMIT: (unknown)/(unknown) (36/14)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--> pre: select (unknown) (4), reset NO\n"), std::string::npos) << log;
  EXPECT_NE(log.find("xmitCode (unknown) (1)"), std::string::npos) << log;
}

TEST_F(Trace, TextIsDumpedInLinesOfSixteenBytes) {
  log_on(QPX_LOG_TRACE | QPX_LOG_DUMP);
  trace_packet(packet(REQ_NEW_OPEN, 20), TRACE_RECEIVED);
  std::string hex16;
  // Sixteen bytes take 48 columns. The two further spaces in the expected line fill the hex part
  // to 50, where the characters begin.
  for (int i = 0; i < 16; i++) {
    char b[4];
    snprintf(b, sizeof b, "%02x ", 'A' + i);
    hex16 += b;
  }
  // Twenty bytes split into 16 and 4. The short line uses 12 hex columns and gets 38 spaces, so
  // its characters start in the same column as those above.
  EXPECT_EQ(log_text(), "SEQ 1 RECEIVED: NEW_OPEN/SUCCESS (18/0)\n"
                        "--> text: " + hex16 + "  ABCDEFGHIJKLMNOP\n"
                        "--> text: 51 52 53 54 " + std::string(38, ' ') + "QRST\n");
}

TEST_F(Trace, UnprintableBytesShowAsDots) {
  log_on(QPX_LOG_TRACE | QPX_LOG_DUMP);
  qpx_packet *p = packet(REQ_NEW_OPEN, 4);
  // One byte for each side of the rule: a control code, a letter, a value above ASCII, and 7F,
  // which is ASCII but not printable.
  const uint8_t bytes[] = {0x00, 'z', 0x80, 0x7F};
  memcpy(qpx_text(p), bytes, sizeof bytes);
  trace_packet(p, TRACE_RECEIVED);
  std::string log = log_text();
  EXPECT_NE(log.find("--> text: 00 7a 80 7f " + std::string(38, ' ') + ".z..\n"),
            std::string::npos)
      << log;
}

TEST_F(Trace, DumpDependsOnRequestDirectionAndMask) {
  struct dump_case {
    uint8_t req;
    int direction;
    uint32_t extra;
    bool dumped;
  };
  // Received reads and transmitted writes dump without an extra bit, while the opposite directions
  // need QPX_LOG_DUMP_RW. The search bit works apart from it: the read/write bit does not release
  // a REQ_DOS_NLS_INFO answer, and request 27 stays undumped even with both bits set.
  const dump_case cases[] = {
      {REQ_READ_SEQ, TRACE_RECEIVED, 0, true},
      {REQ_READ_SEQ, TRACE_TRANSMIT, 0, false},
      {REQ_READ_RAN, TRACE_TRANSMIT, QPX_LOG_DUMP_RW, true},
      {REQ_WRITE_SEQ, TRACE_RECEIVED, 0, false},
      {REQ_WRITE_RAN, TRACE_RECEIVED, QPX_LOG_DUMP_RW, true},
      {REQ_WRITE_SEQ, TRACE_TRANSMIT, 0, true},
      {REQ_FIND_FIRST, TRACE_RECEIVED, 0, true},
      {REQ_FIND_FIRST, TRACE_TRANSMIT, 0, false},
      {REQ_NEXT_FIND, TRACE_TRANSMIT, QPX_LOG_DUMP_SEARCH, true},
      {REQ_DOS_NLS_INFO, TRACE_TRANSMIT, QPX_LOG_DUMP_RW, false},
      {28, TRACE_RECEIVED, 0, false},
      {100, TRACE_TRANSMIT, QPX_LOG_DUMP_SEARCH, true},
      {27, TRACE_RECEIVED, QPX_LOG_DUMP_RW | QPX_LOG_DUMP_SEARCH, false},
      {REQ_DISCONNECT, TRACE_TRANSMIT, 0, true},
  };
  for (const dump_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "req " << int(c.req) << " dir " << c.direction);
    log_on(QPX_LOG_TRACE | QPX_LOG_DUMP | c.extra);
    // Each packet has five text bytes, so a missing dump can only come from the rule for its
    // request and direction, not from an empty text.
    trace_packet(packet(c.req, 5), c.direction);
    std::string log = log_text();
    EXPECT_EQ(log.find("--> text: ") != std::string::npos, c.dumped) << log;
    // The count line takes the place of the dump, so exactly one of the two forms may appear.
    EXPECT_EQ(log.find("--> text count: 5\n") != std::string::npos, !c.dumped) << log;
  }
}

TEST_F(Trace, DumpStopsAtTheEndOfGuestMemory) {
  log_on(QPX_LOG_TRACE | QPX_LOG_DUMP);
  // Room for the header and four text bytes is left before guest memory ends, while t_cnt claims
  // 100. The dump must be cut to the four bytes that exist.
  uint32_t at = FIXTURE_GUEST_SIZE - QPX_HDR_SIZE - 4;
  qpx_packet *p = reinterpret_cast<qpx_packet *>(standin_guest() + at);
  memset(p, 0, QPX_HDR_SIZE + 4);
  p->req = REQ_NEW_OPEN;
  p->t_cnt = 100;
  memcpy(qpx_text(p), "WXYZ", 4);
  trace_packet(p, TRACE_RECEIVED);
  std::string log = log_text();
  EXPECT_NE(log.find("--> text: 57 58 59 5a " + std::string(38, ' ') + "WXYZ\n"),
            std::string::npos)
      << log;
  // The search starts at the characters of the first dump line, so a hit would be a second line
  // read from beyond the end.
  EXPECT_EQ(log.find("--> text: ", log.find("WXYZ")), std::string::npos) << log;

  // A header cut by the end of guest memory is traced from what is there.
  log_on(QPX_LOG_TRACE | QPX_LOG_HEADER | QPX_LOG_DUMP);
  uint8_t *cut = standin_guest() + FIXTURE_GUEST_SIZE - 32;
  memset(cut, 0, 32);
  // Single bytes are set by their offsets, since a whole packet structure does not fit into the 32
  // bytes left.
  cut[offsetof(qpx_packet, seq)] = 3;
  cut[offsetof(qpx_packet, req)] = REQ_DISCONNECT;
  trace_packet(reinterpret_cast<qpx_packet *>(cut), TRACE_RECEIVED);
  log = log_text();
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "SEQ 3 RECEIVED: DISCONNECT/SUCCESS (32/0)\n");
  // With less room than a header the text length is taken as 0, which leads to the count line in
  // place of a dump.
  EXPECT_NE(log.find("--> text count: 0\n"), std::string::npos) << log;
}

TEST(TraceNames, CodeNamesAndDosTexts) {
  EXPECT_STREQ(req_name(0), "(N/A)");
  EXPECT_STREQ(req_name(36), "(unknown)");
  EXPECT_STREQ(req_name(100), "REQ_MAPSVR_DATA");
  EXPECT_STREQ(req_name(101), "(unknown)");
  EXPECT_STREQ(resp_name(112), "RESP_DISK_FULL");
  EXPECT_STREQ(resp_name(14), "(unknown)");
  EXPECT_STREQ(select_name(6), "POPUP");
  EXPECT_STREQ(select_name(4), "(unknown)");
  EXPECT_STREQ(xmit_name(205), "RFNM");
  EXPECT_STREQ(xmit_name(2), "(unknown)");

  struct text_case {
    const char *(*fn)(int);
    int n;
    const char *text;
  };
  // The cases sit on the edges of the tables: 128 still has an entry, while 129 and -1 fall
  // outside and are formatted in decimal and hex. The error texts change over in the same way
  // between 88 and 89.
  const text_case cases[] = {
      {dos_func_name, 0, "Terminate Program"},
      {dos_func_name, 24, "Unused"},
      {dos_func_name, 98, "Get PSP"},
      {dos_func_name, 128, "Unused"},
      {dos_func_name, 129, "Call 129/0x81"},
      {dos_func_name, -1, "Call -1/0xffffffff"},
      {dos_err_text, 14, "Unused"},
      {dos_err_text, 88, "Net write fault."},
      {dos_err_text, 89, "Error 89/0x59"},
  };
  for (const text_case &c : cases) EXPECT_STREQ(c.fn(c.n), c.text) << c.n;
}

TEST(TraceNames, FourAnswersCanBeUsedTogether) {
  // All four pointers are fetched before the first comparison, so an answer overwritten by a later
  // call would fail here.
  const char *a = dos_func_name(15), *b = dos_err_text(2), *c = dos_func_name(200),
             *d = dos_err_text(5);
  EXPECT_STREQ(a, "Open File");
  EXPECT_STREQ(b, "File not found.");
  EXPECT_STREQ(c, "Call 200/0xc8");
  EXPECT_STREQ(d, "Access denied.");
}

}  // namespace
