// The dispatcher through the protocol: routing by transfer and request code,
// the reply header, the last error and GET_EXT_ERROR, the generated
// AUTOEXEC.BAT and the bounds of guest-supplied lengths and regions.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <set>
#include <string>

#include "fs_fixture.h"
#include "request/qpx_log.h"
#include "request/qpx_names.h"
#include "request/qpx_server.h"
#include "request/site_features.h"
#include "rlock/rlock.h"
#include "vxllog.h"

namespace {

constexpr int DISPATCH_DRIVE = 3;

// Requests go to a drive whose root is an empty directory.
class Dispatch : public FsFixture {
 protected:
  void SetUp() override {
    FsFixture::SetUp();
    // mkdtemp replaces the X's of root in place, so the drive can be set only after it. The member
    // starts from the template again in each test, because the framework builds a new fixture
    // object for every one.
    ASSERT_NE(mkdtemp(root), nullptr);
    standin_set_drive(DISPATCH_DRIVE, root, STANDIN_DRIVE_MAP_STANDARD);
  }
  void TearDown() override {
    rlockOption off{RLOPT_TRACE, 0};  // SET_SDEBUG may have pointed it at the log
    rlockSetOption(&off);
    // Steps out of the test's directory before it goes, so that later tests do not run with a
    // removed working directory.
    EXPECT_EQ(chdir("/"), 0);
    // Works only while the directory is empty. A test that creates files on the drive has to
    // delete them itself, since the result is not checked here.
    rmdir(root);
    FsFixture::TearDown();
  }
  // Builds a request whose values the tests below expect to find again in log lines. Descriptor 5
  // is not open on the server, so writes sent with it end in error 6. Reads and writes also get
  // counts and a data region: 16, 8 and QPX_NO_OFFSET appear in the log as bcnt 0x10, tcnt 0x8 and
  // off ffffffff.
  client_request request(uint8_t xmit, uint8_t req) {
    client_request r;
    r.xmit = xmit;
    r.req = req;
    r.drvNum = DISPATCH_DRIVE;
    r.seq = 0x5A;
    r.fdsc = 5;
    if (qpx_is_read_write(req)) {
      r.b_cnt = 16;
      r.t_cnt = 8;
      r.offset = QPX_NO_OFFSET;
      client_set_data_region(&r, CLIENT_DATA_ADDR, 64);
    }
    return r;
  }
  char root[32] = "/tmp/fsreq-dispatch.XXXXXX";
};

// Request codes that have a handler (every other one is invalid under NEW).
const std::set<int> handled_codes = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                     16, 17, 18, 19, 20, 21, 22, 23, 25, 32, 33, 34, 39, 40, 41,
                                     42, 43, 46, 47, 48, 51, 52, 61, 62, 63, 64, 73, 80, 81};
// Of those, the ones that this server answers by itself.
const std::set<int> answered_codes = {32, 34, 39, 42, 52};

// Sends all 256 codes and sorts each into one of three groups: answered with success, handled with
// whatever result, or refused. A new handler needs its code in handled_codes, or the last branch
// fails for it.
TEST_F(Dispatch, EveryRequestCodeUnderNewIsServedOrInvalid) {
  for (int req = 0; req < 256; req++) {
    // GET_EXT_ERROR returns the last error as its own result, so an error left by an earlier code
    // would look like a failure of that request.
    qpx_last_error = 0;
    log_on(QPX_LOG_REQUESTS);
    client_reply rep = client_call(request(QPX_XMIT_NEW, static_cast<uint8_t>(req)));
    ASSERT_TRUE(rep.delivered) << req;
    std::string log = log_text();
    // The newline closes the number. Without it the text for code 2 would also match the line for
    // code 25.
    std::string invalid = "invalid function: " + std::to_string(req) + "\n";
    if (answered_codes.count(req)) {
      EXPECT_EQ(rep.hdr.res, RESP_SUCCESS) << req;
      EXPECT_EQ(log.find("invalid function"), std::string::npos) << req;
    } else if (handled_codes.count(req)) {
      // Only the log is checked, because a handled request may well fail here: the drive is empty
      // and descriptor 5 is not open.
      EXPECT_EQ(log.find(invalid), std::string::npos) << req << ": " << log;
    } else {
      EXPECT_EQ(rep.hdr.res, RESP_INVALID_FUNCTION) << req;
      // A search and not a comparison, since a handler may put a prefix before the text. Code 53
      // logs "IPC: invalid function: 53", which still contains it.
      EXPECT_NE(log.find(invalid), std::string::npos) << req << ": " << log;
    }
  }
}

// The first two fields are sent and the others expected. The log field is the complete log of the
// request, not a part of it.
struct route_case {
  uint8_t xmit, req;
  uint8_t res, reply_xmit;
  const char *log;
};

// The same request code means different things under different transfer codes. Disconnect (32) is
// served under NEW and 1 but is an invalid function under ACK, RFNM, 7 and NEW_MTF. The random
// write goes to ran_write_new under NEW_MTF and to write_mtf under 3. The reply's transfer code
// depends on the route as well: reads sent under ACK are answered with NEW even when they fail.
const route_case route_cases[] = {
    {QPX_XMIT_NEW, REQ_DISCONNECT, 0, QPX_XMIT_ACK, "disconnect\n"},
    {1, REQ_DISCONNECT, 0, QPX_XMIT_ACK, "disconnect\n"},
    {QPX_XMIT_NEW, REQ_LOCK_MODE, 0, QPX_XMIT_ACK, "lockMode: 0\n"},
    {QPX_XMIT_NEW, 0, 1, QPX_XMIT_ACK, "invalid function: 0\n"},
    {QPX_XMIT_NEW, 24, 1, QPX_XMIT_ACK, "invalid function: 24\n"},
    {QPX_XMIT_NEW, 82, 1, QPX_XMIT_ACK, "invalid function: 82\n"},
    {QPX_XMIT_NEW, REQ_IPC, 1, QPX_XMIT_ACK, "IPC: invalid function: 53\n"},
    {QPX_XMIT_ACK, REQ_READ_SEQ, 1, QPX_XMIT_NEW, "read_mtf(seq)\n"},
    {QPX_XMIT_ACK, REQ_READ_RAN, 1, QPX_XMIT_NEW, "read_mtf(ran)\n"},
    {QPX_XMIT_ACK, REQ_DISCONNECT, 1, QPX_XMIT_ACK, "invalid function: 32\n"},
    {QPX_XMIT_ACK, REQ_WRITE_SEQ, 1, QPX_XMIT_ACK, "invalid function: 8\n"},
    {QPX_XMIT_RFNM, REQ_DISCONNECT, 1, QPX_XMIT_ACK, "invalid function: 32\n"},
    {7, REQ_DISCONNECT, 1, QPX_XMIT_ACK, "invalid function: 32\n"},
    // Writes reach their handlers, which find descriptor 5 not open (6).
    {2, REQ_WRITE_SEQ, 6, QPX_XMIT_ACK,
     "write_st: fdsc 0x5 bcnt 0x10 tcnt 0x8 off ffffffff\n"
     "write_st: fdsc 0x5 bcnt 0x10 tcnt 0x8 off ffffffff\n"
     "qpx_seq_write: swap_in 1 failed; errno = 0\n"},
    {QPX_XMIT_NEW_MTF, REQ_WRITE_RAN, 6, QPX_XMIT_ACK,
     "ran_write_new: fdsc 0x5 cnt 0x10 off ffffffff\n"
     "ran_write_new: fdsc 0x5 bcnt 0x10 tcnt 0x8 off ffffffff\n"
     "qpx_ran_write: swap_in failed ; errno = 0\n"},
    {3, REQ_WRITE_RAN, 6, QPX_XMIT_ACK,
     "write_mtf: fdsc 0x5 bcnt 0x10 tcnt 0x8 off ffffffff\n"
     "write_mtf: fdsc 0x5 bcnt 0x10 tcnt 0x8 off ffffffff\n"
     "qpx_mid_write: swap_in failed; errno = 0\n"},
    {QPX_XMIT_EXT, REQ_WRITE_SEQ, 6, QPX_XMIT_ACK,
     "write_end: fdsc 0x5 bcnt 0x10 tcnt 0x8 off ffffffff\n"
     "write_end: fdsc 0x5 bcnt 0x10 tcnt 0x8 off ffffffff\n"
     "qpx_mid_write: swap_in failed; errno = 0\n"},
    // A middle UEXEC packet with no first packet is refused (22).
    {QPX_XMIT_EXT_MTF, REQ_UEXEC, 22, QPX_XMIT_ACK, "uexec_mtf\nuexec:  0 0 0 0 0\n"},
    {QPX_XMIT_NEW_MTF, REQ_IPC, 1, QPX_XMIT_ACK, "ipc_new: invalid function: 53\n"},
    {QPX_XMIT_EXT_MTF, REQ_IPC, 1, QPX_XMIT_ACK, "ipc_ext: invalid function: 53\n"},
    {4, REQ_IPC, 1, QPX_XMIT_ACK, "ipc_end: invalid function: 53\n"},
    {QPX_XMIT_NEW_MTF, REQ_DISCONNECT, 1, QPX_XMIT_ACK, "invalid function: 32\n"},
    {QPX_XMIT_EXT, REQ_READ_SEQ, 1, QPX_XMIT_ACK, "invalid function: 6\n"},
    {QPX_XMIT_NEW, REQ_GET_EXT_ERROR, 0, QPX_XMIT_NEW, "get extended error: 0x5\n"},
};

TEST_F(Dispatch, TransferCodeAndRequestCodeGiveTheResult) {
  for (const route_case &c : route_cases) {
    SCOPED_TRACE(testing::Message() << "xmit " << int(c.xmit) << " req " << int(c.req));
    // The last row expects result 0 from GET_EXT_ERROR, which reports the last error, so what the
    // failing rows before it left must be cleared.
    qpx_last_error = 0;
    log_on(QPX_LOG_REQUESTS);
    client_reply rep = client_call(request(c.xmit, c.req));
    ASSERT_TRUE(rep.delivered);
    EXPECT_EQ(rep.hdr.res, c.res);
    EXPECT_EQ(rep.hdr.xmitCode, c.reply_xmit);
    // Compares the whole log, so one extra line fails the row. This relies on log_on starting an
    // empty log each time round.
    EXPECT_EQ(log_text(), c.log);
  }
}

// Mask 0x1 lacks the request bit, so the first call logs just the LOCK line. With QPX_LOG_REQUESTS
// the request line follows it.
TEST_F(Dispatch, RequestLinesNeedTheirMaskBitButTheLockLineOnlyALog) {
  client_request lock = request(QPX_XMIT_NEW, REQ_LOCK);
  lock.mode = 1;
  lock.offset = 100;
  lock.f_size = 20;
  log_on(0x1);
  client_call(lock);
  EXPECT_EQ(log_text(), "LOCK: fdsc: 5  mode: 1  offset: 100  size: 20\n");
  log_on(QPX_LOG_REQUESTS);
  client_call(lock);
  // The two lines print the same values in different bases: offset 100 and size 20 are 64 and 14
  // in the request line, which is hexadecimal.
  EXPECT_EQ(log_text(), "LOCK: fdsc: 5  mode: 1  offset: 100  size: 20\n"
                        "lock: 0x5 1. 64 14\n"
                        "");
  client_request open = request(QPX_XMIT_NEW, REQ_NEW_OPEN);
  open.text = "\\DIR\\FILE.TXT";
  open.mode = 0x42;
  open.pid = 0x1234;
  open.attr = 0x20;
  // An open has no size to send, and the log shows that this field carries the long-name mode
  // instead.
  open.f_size = 0x10000000;
  log_on(QPX_LOG_REQUESTS);
  client_call(open);
  EXPECT_EQ(log_text(), "new_open: \\DIR\\FILE.TXT mode 0x42 pid 0x1234 attr 0x20 lfn mode 0x10000000\n"
                        "");
  client_request rename = request(QPX_XMIT_NEW, REQ_RENAME);
  // Both names travel in one text with a NUL between them. The length must be given, as the string
  // would otherwise end at that NUL: 8 characters, the NUL and 8 more make 17.
  rename.text = std::string("\\OLD.TXT\0\\NEW.TXT", 17);
  log_on(QPX_LOG_REQUESTS);
  client_call(rename);
  EXPECT_EQ(log_text(), "rename: \\OLD.TXT to \\NEW.TXT, mode 0, lfn mode s:0, d:0\n"
                        "");
}

TEST_F(Dispatch, ReplyEchoesTheRequestAndClearsTheRestOfItsHeader) {
  // A fake open leaves mode, inode, attribute, date and size in the reply area.
  client_call(request(QPX_XMIT_NEW, REQ_GET_INIT_DATA));
  client_request open = request(QPX_XMIT_NEW, REQ_OLD_OPEN);
  open.text = "\\AUTOEXEC.BAT";
  // Shows that the reply area holds a nonzero inode before the next request, so the zero expected
  // below can only come from clearing.
  ASSERT_EQ(client_call(open).hdr.inode, 672);

  client_request r = request(QPX_XMIT_NEW, REQ_DISCONNECT);
  r.seq = 77;
  r.fdsc = 9;
  // Mode, count, attribute and size are sent with nonzero values so that a reply which merely
  // copied the request header would fail the checks for zero.
  r.mode = 3;
  r.b_cnt = 4;
  r.attr = 0x10;
  r.f_size = 1234;
  r.text = "abc";
  client_reply rep = client_call(r);
  EXPECT_EQ(rep.hdr.select, QPX_SEL_BRIDGE);
  // Sequence number, request code and descriptor are the fields that come back as sent; a client
  // can match a reply to its request by them.
  EXPECT_EQ(rep.hdr.seq, 77);
  EXPECT_EQ(rep.hdr.req, REQ_DISCONNECT);
  EXPECT_EQ(rep.hdr.fdsc, 9);
  EXPECT_EQ(rep.hdr.res, 0);
  EXPECT_EQ(rep.hdr.xmitCode, QPX_XMIT_ACK);
  EXPECT_EQ(rep.hdr.mode, 0);
  EXPECT_EQ(rep.hdr.b_cnt, 0);
  EXPECT_EQ(rep.hdr.t_cnt, 0);
  EXPECT_EQ(rep.hdr.inode, 0);
  EXPECT_EQ(rep.hdr.attr, 0);
  EXPECT_EQ(rep.hdr.date, 0);
  EXPECT_EQ(rep.hdr.f_size, 0u);
  EXPECT_EQ(rep.hdr.offset, 0u);
}

// The error of the first request must outlast two successful ones. A handler that stored its
// success in qpx_last_error would make the final query return 0.
TEST_F(Dispatch, LastErrorSurvivesSuccessfulRequests) {
  client_call(request(QPX_XMIT_NEW, 0));  // invalid function
  client_call(request(QPX_XMIT_NEW, REQ_DISCONNECT));
  client_call(request(QPX_XMIT_NEW, REQ_LOCK_MODE));
  client_reply rep = client_call(request(QPX_XMIT_NEW, REQ_GET_EXT_ERROR));
  // The result field of GET_EXT_ERROR is the stored error and not its own status, so a nonzero
  // value here is the query working. The text holds class 7, action 4 and locus 255.
  EXPECT_EQ(rep.hdr.res, RESP_INVALID_FUNCTION);
  EXPECT_EQ(rep.text, (std::vector<uint8_t>{7, 4, 255}));
}

// The value of last is stored before the query and is also the result expected from it.
struct ext_error_case {
  uint8_t last;
  std::vector<uint8_t> text;  // class, action, locus
};

// Rows with three zeros are codes without class, action and locus. The reply must still carry
// three bytes for them, and the result must still be the stored code.
TEST_F(Dispatch, GetExtErrorGivesClassActionAndLocusOfTheLastError) {
  const ext_error_case cases[] = {
      {RESP_FILE_NOT_FOUND, {8, 3, 2}},   {RESP_PATH_NOT_FOUND, {8, 3, 2}},
      {RESP_ACCESS_DENIED, {3, 3, 255}},  {RESP_SHARE_VIOLATION, {10, 2, 2}},
      {RESP_LOCK_VIOLATION, {10, 2, 2}},  {RESP_FILE_EXISTS, {2, 2, 2}},
      {RESP_NO_MORE_FILES, {8, 3, 2}},    {36, {1, 4, 5}},
      {87, {9, 3, 1}},                    {RESP_DISK_FULL, {0, 0, 0}},
      {14, {0, 0, 0}},                    {0, {0, 0, 0}},
  };
  // Fill the reply area's text with a read of the generated file first.
  client_call(request(QPX_XMIT_NEW, REQ_GET_INIT_DATA));
  client_request open = request(QPX_XMIT_NEW, REQ_OLD_OPEN);
  open.text = "\\AUTOEXEC.BAT";
  // The descriptor stays open through the loop, so each pass can read the generated file again.
  uint16_t desc = client_call(open).hdr.fdsc;
  for (const ext_error_case &c : cases) {
    SCOPED_TRACE(int(c.last));
    client_request read = request(QPX_XMIT_NEW, REQ_READ_SEQ);
    read.fdsc = desc;
    read.offset = 0;
    // More than three bytes of file text now lie in the reply area. A count left over from the
    // read, or old text in place of the zeros, would therefore show in the checks below.
    ASSERT_GT(client_call(read).hdr.t_cnt, 3);

    // Stored after the read and directly before the query, so that no other request comes between
    // them.
    qpx_last_error = c.last;
    client_reply rep = client_call(request(QPX_XMIT_NEW, REQ_GET_EXT_ERROR));
    EXPECT_EQ(rep.hdr.res, c.last);
    EXPECT_EQ(rep.hdr.t_cnt, 3);
    EXPECT_EQ(rep.text, c.text);
  }
}

TEST_F(Dispatch, GeneratedAutoexecIsServedTwiceAfterInitData) {
  client_request open = request(QPX_XMIT_NEW, REQ_OLD_OPEN);
  open.text = "\\AUTOEXEC.BAT";
  // Before the init data the name goes to the real open: no such file here.
  EXPECT_EQ(client_call(open).hdr.res, RESP_FILE_NOT_FOUND);

  EXPECT_EQ(client_call(request(QPX_XMIT_NEW, REQ_GET_INIT_DATA)).hdr.res, 0);
  // Counts the servings left: 2 after the init data, 1 after the first close and 0 after the
  // second.
  EXPECT_EQ(fake_file_mode, 2);

  // The text count ends the name: the guest's bytes after it are not part of it.
  client_request open_new = request(QPX_XMIT_NEW, REQ_NEW_OPEN);
  open_new.text = "\\AUTOEXEC.BATX";
  // The name up to BAT has 13 characters and the text 14, so the X lies just outside the count. If
  // the server read on to the end of the text, the name would not match.
  open_new.t_cnt = 13;
  client_reply opened = client_call(open_new);
  ASSERT_EQ(opened.hdr.res, 0);
  ASSERT_EQ(opened.hdr.fdsc, STANDIN_FAKE_DESC);
  EXPECT_EQ(fake_file_desc, STANDIN_FAKE_DESC);

  client_request read = request(QPX_XMIT_NEW, REQ_READ_SEQ);
  read.fdsc = STANDIN_FAKE_DESC;
  // The read moves to its offset first, so the reply must begin with byte 11 of the generated text
  // and not with its start.
  read.offset = 11;
  client_reply data = client_call(read);
  EXPECT_EQ(data.hdr.res, 0);
  EXPECT_EQ(std::string(data.text.begin(), data.text.end()), STANDIN_FAKE_TEXT + 11);

  client_request seek = request(QPX_XMIT_NEW, REQ_L_SEEK);
  seek.fdsc = STANDIN_FAKE_DESC;
  seek.offset = 5;
  client_reply sought = client_call(seek);
  EXPECT_EQ(sought.hdr.res, 0);
  EXPECT_EQ(sought.hdr.offset, 5u);

  client_request search = request(QPX_XMIT_NEW, REQ_FIND_FIRST);
  search.text = "\\AUTOEXEC.BAT";
  client_reply found = client_call(search);
  EXPECT_EQ(found.hdr.res, 0);
  // The reply includes the terminating NUL: 12 characters of name and the NUL make 13.
  EXPECT_EQ(std::string(found.text.begin(), found.text.end()), std::string("AUTOEXEC.BAT", 13));

  client_request close = request(QPX_XMIT_NEW, REQ_NEW_CLOSE);
  close.fdsc = STANDIN_FAKE_DESC;
  EXPECT_EQ(client_call(close).hdr.res, 0);
  EXPECT_EQ(fake_file_mode, 1);
  // The value -1 stands for no open generated file. While it is set, the former descriptor is an
  // ordinary number that is not open.
  EXPECT_EQ(fake_file_desc, -1);
  EXPECT_EQ(client_call(seek).hdr.res, RESP_FILDES_INVALID);  // descriptor gone

  ASSERT_EQ(client_call(open).hdr.res, 0);  // second and last serving
  // The same request under the older code: both close codes must end a serving, or the file would
  // be served a third time.
  close.req = REQ_OLD_CLOSE;
  EXPECT_EQ(client_call(close).hdr.res, 0);
  EXPECT_EQ(fake_file_mode, 0);
  // Served twice: now the real handlers answer, and the drive is empty.
  EXPECT_EQ(client_call(open).hdr.res, RESP_FILE_NOT_FOUND);
  EXPECT_EQ(client_call(search).hdr.res, RESP_PATH_NOT_FOUND);
}

// Each case breaks one bound and keeps the others, so that a failure points to a single check.
TEST_F(Dispatch, MalformedPacketsAreRefusedWithDataInvalid) {
  const uint32_t end = FIXTURE_GUEST_SIZE;
  struct bounds_case {
    const char *what;
    client_request r;
    // Guest address at which the packet is placed.
    uint32_t at;
  };
  client_request too_long = request(QPX_XMIT_NEW, REQ_DISCONNECT);
  too_long.text = std::string(QPX_TEXT_SIZE_DEFAULT + 1, 'a');
  client_request past_end = request(QPX_XMIT_NEW, REQ_DISCONNECT);
  past_end.text = "0123456789";
  client_request region_out = request(QPX_XMIT_NEW, REQ_READ_SEQ);
  // The region starts 8 bytes before the end of guest memory and is 16 long, so its last 8 bytes
  // fall outside.
  client_set_data_region(&region_out, end - 8, 16);
  client_request region_wrap = request(QPX_XMIT_NEW, REQ_WRITE_SEQ);
  // In 32 bits, 16 plus 0xFFFFFFF8 wraps to 8. A check that only compared this sum with the memory
  // size would accept the region.
  client_set_data_region(&region_wrap, 16, 0xFFFFFFF8u);
  // In the second row the header ends 4 bytes before the end of memory, so the header itself can
  // be read, but 6 of the 10 text bytes cannot.
  const bounds_case cases[] = {
      {"text longer than the packet's text size", too_long, CLIENT_REQ_ADDR},
      {"text past the end of guest memory", past_end, end - QPX_HDR_SIZE - 4},
      {"header past the end of guest memory", request(QPX_XMIT_NEW, REQ_DISCONNECT), end - 32},
      {"data region past the end of guest memory", region_out, CLIENT_REQ_ADDR},
      {"data region wrapping around", region_wrap, CLIENT_REQ_ADDR},
  };
  for (const bounds_case &c : cases) {
    SCOPED_TRACE(c.what);
    client_reply rep = client_call(c.r, c.at);
    // A refused packet still gets a reply; a client left without one would go on waiting.
    ASSERT_TRUE(rep.delivered);
    EXPECT_EQ(rep.hdr.res, RESP_DATA_INVALID);
    EXPECT_EQ(rep.hdr.select, QPX_SEL_BRIDGE);
  }
  // The largest text that fits is taken.
  client_request fits = request(QPX_XMIT_NEW, REQ_DISCONNECT);
  fits.text = std::string(QPX_TEXT_SIZE_DEFAULT, 'a');
  EXPECT_EQ(client_call(fits).hdr.res, 0);
}

TEST_F(Dispatch, PacketOfTheMonitorsOwnBufferHoldsAtMostOnePacketOfText) {
  // A request copied out of the Windows-side transport lies in a host buffer
  // of one packet, whatever text size the connection has.
  qpx_conn *conn = standin_conn();
  // Gives the connection 4096 bytes of text, so that the 2000 refused below can fail only because
  // of the buffer's own size.
  ASSERT_EQ(set_pack_text_size(conn, 4096), 4096u);
  update_pack_buffers(conn);
  // Aligned because it is used through a qpx_packet pointer. Its address is in the host's memory
  // and not in the guest's, which is the case under test.
  alignas(4) static uint8_t buffer[QPX_PACKET_MAX];
  qpx_packet *p = reinterpret_cast<qpx_packet *>(buffer);
  struct size_case {
    uint16_t t_cnt;
    uint8_t res;
  };
  // QPX_TEXT_MAX just fits into one packet. The count 2000 would pass against the connection's
  // 4096 but reaches past this buffer.
  for (const size_case &c : {size_case{QPX_TEXT_MAX, RESP_SUCCESS}, size_case{2000, RESP_DATA_INVALID}}) {
    memset(buffer, 0, sizeof buffer);
    p->xmitCode = QPX_XMIT_NEW;
    p->req = REQ_DISCONNECT;
    p->t_cnt = c.t_cnt;
    // Called directly, since client_call takes a guest address for its packet. The reply is then
    // read from the connection.
    qpx_server(p, conn);
    EXPECT_EQ(conn->cur.reply->res, c.res) << c.t_cnt;
  }
}

// The request carries no on or off value. The direction comes from the server's logging state:
// with logging on the trace goes to the log file, and with dbgEnable at 0 it is taken away.
TEST_F(Dispatch, SetSdebugSwitchesTheRecordLockTrace) {
  rlockOption opt{RLOPT_TRACE, 0};
  log_on(0x1);
  client_reply on = client_call(request(QPX_XMIT_NEW, REQ_SET_SDEBUG));
  EXPECT_EQ(on.hdr.res, 0);
  ASSERT_EQ(rlockGetOption(&opt), 0);
  // The option holds the log's stream pointer as an integer, and 0 means no trace.
  EXPECT_EQ(opt.value, reinterpret_cast<uintptr_t>(logFile));
  EXPECT_NE(log_text().find("Enabling package logging\n"), std::string::npos);

  dbgEnable = 0;
  client_reply off = client_call(request(QPX_XMIT_NEW, REQ_SET_SDEBUG));
  EXPECT_EQ(off.hdr.res, 0);
  ASSERT_EQ(rlockGetOption(&opt), 0);
  EXPECT_EQ(opt.value, 0u);
  // The message must reach the log although dbgEnable is already 0.
  EXPECT_NE(log_text().find("Disabling package logging\n"), std::string::npos);
}

}  // namespace
