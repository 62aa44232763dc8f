// The server loop's handling of packets, served through the real file server
// and the fake packet device: file requests of both kinds, a file on a
// redirected drive, the file-system driver's connect and disconnect, the
// queries, and the switch types that end the session.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue_fix.h"
#include "config/drive_paths.h"
#include "config/drive_table.h"
#include "core/guest_view.h"
#include "core/mon_state.h"
#include "dossetup/autoexec.h"
#include "dossetup/setup_env.h"
#include "fake_zpip.h"
#include "io/svcache.h"
#include "io/vdesc_table.h"
#include "kcs.h"
#include "launch/session_exit.h"
#include "mon_fixture.h"
#include "names/name_nls.h"
#include "nls.h"
#include "request/qpx_server.h"
#include "request/site_features.h"
#include "rlock/rlock.h"
#include "serving/fake_file.h"
#include "serving/init_data.h"
#include "serving/server_loop.h"
#include "serving_fixture.h"
#include "vexalconfig.h"
#include "vxllog.h"

namespace {

using ::testing::ExitedWithCode;

constexpr uint32_t GUEST_SIZE = 0x40000;
// The areas lie 0x1000 apart, so clearing the 0x1000 bytes of the request area stops exactly at
// the reply area.
constexpr uint32_t REQ_AT = 0x1000, REPLY_AT = 0x2000, DESC_AT = 0x3000, DATA_AT = 0x4000;
// Lies apart from the reply header but inside the 0x500 bytes filled before each request, so stale
// text cannot pass for a new reply.
constexpr uint32_t RTEXT_AT = 0x2100;
// Request drive numbers count from 1 for A:, unlike the config->drives indexes, which count from
// 0.
constexpr int SHARE_DRIVE = 4;  // D:
constexpr uint16_t DOS_PID = 0x1234;

// Makes a real-mode far pointer, segment in the high word and offset 0 to 15 in the low: 0x1001
// becomes 0x01000001, segment 0x100 and offset 1. The address must be below 0x100000, or the
// segment overflows its 16 bits.
uint32_t far_of(uint32_t linear) { return (linear >> 4) << 16 | (linear & 0xF); }

class ServerTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    use_built_catalogue();
    start_serving(memory, GUEST_SIZE);
    // A fatal assertion inside a helper returns from that helper alone, so set-up has to check for
    // it and stop here itself.
    if (HasFatalFailure()) return;
    share = home + "/share";
    make_dirs(share);
    add_to_drive_table(SHARE_DRIVE, share.c_str(), share.c_str());
    log = tmpfile();
    logFile = log;
    dbgEnable = MON_LOG_GENERAL;
  }
  void TearDown() override {
    stop_serving();
    // The log pointer is cleared before the stream is closed, so nothing can log to a closed file;
    // serving is stopped first, while the log still works.
    logFile = nullptr;
    dbgEnable = 0;
    fclose(log);
    MonTest::TearDown();
  }
  std::string log_text() { return read_stream(log); }
  uint8_t *at(uint32_t p) { return memory.data() + p; }
  qpx_packet *reply() { return reinterpret_cast<qpx_packet *>(at(REPLY_AT)); }

  // A request header (and text) at REQ_AT.
  qpx_packet &request(uint8_t req, const std::string &text = "") {
    // Clearing the whole area keeps fields and text of the previous request out of this one. The
    // returned reference points into guest memory, so callers can still change fields before
    // serving, and the next call overwrites it.
    memset(at(REQ_AT), 0, 0x1000);
    qpx_packet *q = reinterpret_cast<qpx_packet *>(at(REQ_AT));
    q->select = QPX_SEL_BRIDGE;
    q->xmitCode = QPX_XMIT_NEW;
    q->req = req;
    q->pid = DOS_PID;
    q->drvNum = SHARE_DRIVE;
    // The count is the bare text length, with no terminating NUL.
    q->t_cnt = static_cast<uint16_t>(text.size());
    memcpy(qpx_text(q), text.data(), text.size());
    return *q;
  }
  // A read or write request's one data region at DATA_AT.
  void data_region(qpx_packet &q, uint16_t count) {
    // Writes a descriptor header with one region directly behind it, as the server expects to find
    // them in guest memory.
    edds h{};
    h.ed_num_avail = h.ed_num_used = 1;
    edds_region r{DATA_AT, count};
    memcpy(at(DESC_AT), &h, sizeof h);
    memcpy(at(DESC_AT + sizeof h), &r, sizeof r);
    // For reads and writes f_size carries the far address of the descriptor, not a size: 0x3000 is
    // sent as 0x03000000.
    q.f_size = far_of(DESC_AT);
    q.b_cnt = count;
  }
  // Serves the request at REQ_AT as the real-mode redirector sends it.
  void serve_real_mode() {
    memset(at(REPLY_AT), 0xEE, 0x500);
    rm_packet rm{};
    rm.length = sizeof rm;
    rm.sender = 2;
    rm.switch_type = SWT_FSREQ;
    rm.pac_t_adr = far_of(REQ_AT);
    rm.pac_f_adr = far_of(REPLY_AT);
    serve_real(rm);
  }
  void serve_real(const rm_packet &rm) {
    // serve_packet works in place, so the packet is copied into buf and the caller's own stays
    // unchanged.
    memcpy(buf, &rm, sizeof rm);
    serve_packet(buf, sizeof rm);
  }
  // Serves the request at REQ_AT as the Windows driver sends it: header and
  // text through regions, the reply into regions at REPLY_AT + 20 and RTEXT_AT.
  ztp_packet *serve_transport() {
    const qpx_packet *q = reinterpret_cast<const qpx_packet *>(at(REQ_AT));
    memset(buf, 0, sizeof buf);
    memset(at(REPLY_AT), 0xEE, 0x500);
    ztp_packet z{};
    z.driver_id = DRV_VXLFSD;
    z.event = EV_STD_PACKET;
    z.chain_offset = 24;
    memcpy(buf, &z, sizeof z);
    // The descriptors start at byte 44, which is chain_offset 24 plus 20. Each add() takes 24
    // bytes, a 16-byte header and an 8-byte region, so a request with text ends at 44 + 4 * 24 =
    // 140 and one without at 116.
    uint32_t end = 44;
    auto add = [&](uint32_t paddr, uint32_t size) {
      edds h{};
      h.ed_num_avail = h.ed_num_used = 1;
      edds_region r{paddr, size};
      memcpy(buf + end, &h, sizeof h);
      memcpy(buf + end + sizeof h, &r, sizeof r);
      end += sizeof h + sizeof r;
    };
    // The order of the regions carries their meaning: request header, request text if there is
    // any, reply header, reply text. The header regions cover bytes 20 to 63; the first 20 bytes
    // of a header do not travel this way.
    add(REQ_AT + 20, 44);
    if (q->t_cnt != 0) add(REQ_AT + 64, q->t_cnt);
    add(REPLY_AT + 20, 44);
    add(RTEXT_AT, 0x100);
    // The length can be filled in only now, since it depends on whether a text region was added.
    reinterpret_cast<ztp_packet *>(buf)->length = static_cast<uint16_t>(end);
    serve_packet(buf, end);
    return reinterpret_cast<ztp_packet *>(buf);
  }

  std::vector<uint8_t> memory;
  // The buffer is accessed through ztp_packet pointers, so it needs more than byte alignment.
  alignas(4) uint8_t buf[ZTP_PACKET_MAX] = {};
  std::string share;
  FILE *log = nullptr;
};

TEST_F(ServerTest, FileRequestsOfBothKindsAreAnswered) {
  request(REQ_GET_INIT_DATA).mode = 2;
  serve_real_mode();
  EXPECT_EQ(reply()->res, RESP_SUCCESS);
  EXPECT_EQ(reply()->req, REQ_GET_INIT_DATA);
  ASSERT_EQ(reply()->t_cnt, 1);
  EXPECT_EQ(qpx_text(reply())[0], 'i');

  request(REQ_GET_INIT_DATA).mode = 2;
  ztp_packet *z = serve_transport();
  EXPECT_FALSE(z->event & EV_FAILED);
  EXPECT_EQ(reply()->res, RESP_SUCCESS);  // header bytes 20 on, where the regions put them
  EXPECT_EQ(reply()->t_cnt, 1);
  // The text lands in its own region instead of behind the reply header, where the real-mode route
  // puts it.
  EXPECT_EQ(*at(RTEXT_AT), 'i');
}

TEST_F(ServerTest, RealModeRequestAtAnOddAddressIsServed) {
  request(REQ_GET_INIT_DATA).mode = 2;
  // The two ranges overlap, hence memmove. Moving the header is enough, because this request has
  // no text.
  memmove(at(REQ_AT + 1), at(REQ_AT), QPX_HDR_SIZE);
  memset(at(REPLY_AT), 0xEE, 0x500);
  rm_packet rm{};
  rm.length = sizeof rm;
  rm.switch_type = SWT_FSREQ;
  rm.pac_t_adr = far_of(REQ_AT + 1);
  rm.pac_f_adr = far_of(REPLY_AT);
  serve_real(rm);
  EXPECT_EQ(reply()->res, RESP_SUCCESS);
  EXPECT_EQ(reply()->req, REQ_GET_INIT_DATA);
}

TEST_F(ServerTest, InitDataDriveListHoldsTheSectorDrives) {
  // Indexes 2, 3, 7 and 9 are c, d, h and j. The CD-ROM drive h must be missing from the list,
  // while the token drive d is included.
  config->drives[2].kind = CFG_DRIVE_DIRECTORY;
  config->drives[3].kind = CFG_DRIVE_TOKEN;   // a sector drive of the disk server
  config->drives[7].kind = CFG_DRIVE_CDROM;
  config->drives[9].kind = CFG_DRIVE_DIRECTORY;
  struct Case {
    uint16_t max;
    std::string letters;
  } cases[] = {{26, "cdj"}, {2, "cd"}, {0, ""}};
  for (const Case &c : cases) {
    qpx_packet &q = request(REQ_GET_INIT_DATA);
    q.mode = 1;
    q.b_cnt = c.max;
    serve_real_mode();
    EXPECT_EQ(reply()->res, RESP_SUCCESS);
    ASSERT_EQ(reply()->t_cnt, c.letters.size()) << c.max;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(qpx_text(reply())), c.letters.size()), c.letters);
  }
}

TEST_F(ServerTest, FileOnARedirectedDriveIsCreatedWrittenReadAndClosed) {
  request(REQ_QPX_CREATE, "\\NOTE.TXT");
  serve_real_mode();
  ASSERT_EQ(reply()->res, RESP_SUCCESS);
  uint16_t fd = reply()->fdsc;

  const std::string text = "written through packets";
  qpx_packet &w = request(REQ_WRITE_SEQ);
  w.fdsc = fd;
  data_region(w, static_cast<uint16_t>(text.size()));
  memcpy(at(DATA_AT), text.data(), text.size());
  serve_real_mode();
  ASSERT_EQ(reply()->res, RESP_SUCCESS);
  EXPECT_EQ(reply()->b_cnt, text.size());

  qpx_packet &r = request(REQ_READ_RAN);
  r.fdsc = fd;
  r.offset = 0;
  // Asks for 64 bytes from a file of 23; the short read succeeds and b_cnt tells how many arrived.
  data_region(r, 64);
  // The write took its data from this same area, so without clearing it the comparison would pass
  // even if the read delivered nothing.
  memset(at(DATA_AT), 0, 64);
  serve_real_mode();
  ASSERT_EQ(reply()->res, RESP_SUCCESS);
  ASSERT_EQ(reply()->b_cnt, text.size());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(at(DATA_AT)), text.size()), text);

  request(REQ_NEW_CLOSE).fdsc = fd;
  serve_real_mode();
  EXPECT_EQ(reply()->res, RESP_SUCCESS);
  // The DOS name \NOTE.TXT ends up as note.txt in lower case on the host.
  EXPECT_EQ(read_file(share + "/note.txt"), text);
}

// A request for a drive without an entry reaches no drive's files, not even
// those of the drive that is current; a request on a descriptor still works.
TEST_F(ServerTest, DriveWithoutAnEntryIsAnsweredInvalidDrive) {
  write_file(share + "/note.txt", "on D:");
  // This open makes D: the current drive and supplies a descriptor, the two things the loop needs
  // to show that a bad drive number does not fall back on D:.
  request(REQ_NEW_OPEN, "\\NOTE.TXT");
  serve_real_mode();
  ASSERT_EQ(reply()->res, RESP_SUCCESS);
  uint16_t fd = reply()->fdsc;
  for (uint8_t drive : {uint8_t(0), uint8_t(3), uint8_t(26), uint8_t(27)}) {
    SCOPED_TRACE(int(drive));
    request(REQ_NEW_OPEN, "\\NOTE.TXT").drvNum = drive;
    serve_real_mode();
    EXPECT_EQ(reply()->res, RESP_DRIVE_INVALID);
    request(REQ_QPX_DELETE, "\\NOTE.TXT").drvNum = drive;
    // The delete goes through the other transport, so both routes are checked for the drive test;
    // a fallback to D: would also remove the file that is read at the end.
    serve_transport();
    EXPECT_EQ(reply()->res, RESP_DRIVE_INVALID);
    qpx_packet &close = request(REQ_NEW_CLOSE);
    close.drvNum = drive;
    close.fdsc = fd;
    serve_real_mode();
    EXPECT_EQ(reply()->res, RESP_SUCCESS);
    // Opening on D: again makes it current and replaces the descriptor just closed, ready for the
    // next drive number.
    request(REQ_NEW_OPEN, "\\NOTE.TXT");
    serve_real_mode();
    ASSERT_EQ(reply()->res, RESP_SUCCESS);
    fd = reply()->fdsc;
  }
  EXPECT_EQ(read_file(share + "/note.txt"), "on D:");
  EXPECT_NE(log_text().find("drivenum_set: invalid drive number 27\n"), std::string::npos);
}

TEST_F(ServerTest, InitDataOffersTheFakeAutoexecOnItsOwnEntry) {
  drives_loc.pers_letter = 'c';
  session_autoexec = home + "/session.bat";
  run_autoexec = true;
  // The mode starts at 0, and the init data request must raise it to 2 before the open below can
  // be answered with the fake file.
  fake_file_mode = 0;
  request(REQ_GET_INIT_DATA);
  serve_real_mode();
  ASSERT_EQ(reply()->res, RESP_SUCCESS);
  InitDataHeader h;
  // Copied out because the text area need not be aligned for the struct.
  memcpy(&h, qpx_text(reply()), sizeof h);
  EXPECT_EQ(h.length, reply()->t_cnt);
  EXPECT_EQ(h.str1, 50);
  EXPECT_EQ(h.fixed_drive, 4);
  EXPECT_EQ(fake_file_mode, 2);

  request(REQ_NEW_OPEN, "\\AUTOEXEC.BAT");
  serve_real_mode();
  ASSERT_EQ(reply()->res, RESP_SUCCESS);
  int fd = reply()->fdsc;
  ASSERT_GE(fd, 0);
  EXPECT_EQ(vfCache[fd].uDesc, -1);  // no host descriptor behind it
  EXPECT_EQ(reply()->f_size, fake_file_text().size());

  qpx_packet &r = request(REQ_READ_SEQ);
  r.fdsc = uint16_t(fd);
  data_region(r, 128);
  serve_real_mode();
  ASSERT_EQ(reply()->res, RESP_SUCCESS);
  // The fake file's bytes come back as reply text, not in the data region that an ordinary file's
  // read fills.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(qpx_text(reply())), reply()->t_cnt), fake_file_text());

  // The count is taken while the file is open, so the drop by one shows that the close gave back
  // its table entry.
  int entries = in_cache;
  request(REQ_NEW_CLOSE).fdsc = uint16_t(fd);
  serve_real_mode();
  EXPECT_EQ(reply()->res, RESP_SUCCESS);
  EXPECT_EQ(in_cache, entries - 1);
  session_autoexec.clear();
}

TEST_F(ServerTest, DriverConnectAndDisconnectKeepTheFirstFlags) {
  bridge_ver_flags = 0x1234;
  request(REQ_GET_SITE_ATTR);
  serve_transport();
  EXPECT_TRUE(*at(QPXFSD_BYTE) & QPXFSD_RUNNING);
  // The second connect must not save this value over 0x1234. The first disconnect restores the
  // saved flags and forgets them, so the second one finds nothing to restore and just logs that.
  bridge_ver_flags = 0x0FF0;  // as a client's site attributes may leave them
  request(REQ_GET_SITE_ATTR);
  serve_transport();
  request(REQ_DISCONNECT);
  serve_transport();
  EXPECT_FALSE(*at(QPXFSD_BYTE) & QPXFSD_RUNNING);
  EXPECT_EQ(bridge_ver_flags, 0x1234);
  std::string log = log_text();
  EXPECT_NE(log.find("bridge_ver_flags already saved!"), std::string::npos) << log;
  request(REQ_DISCONNECT);
  serve_transport();
  EXPECT_NE(log_text().find("bridge_ver_flags not saved, not restoring"), std::string::npos);
}

TEST_F(ServerTest, DriveQueriesCopyOnlyWhatFits) {
  for (char letter : {'d', 'e', 'f'}) dir_drive(letter, home + "/q" + letter);
  sess.config = config;
  struct Case {
    int16_t asked;
    bool copied;
  };
  // Three drives exist. Room for 2 copies nothing at all, not a partial list, yet count still
  // reports 3 so that the caller can ask again; room for 5 copies all three.
  for (Case c : {Case{2, false}, Case{5, true}}) {
    SCOPED_TRACE(c.asked);
    memset(buf, 0, sizeof buf);
    // Records are 1026 bytes apart, each a 2-byte drive number followed by its path. The fill
    // reveals a copy that should not have happened.
    memset(at(DATA_AT), 0xEE, 3 * 1026);
    ztp_packet z{};
    z.driver_id = DRV_VXLFSD;
    z.event = EV_QUERY_DRVS;
    z.chain_offset = 24;
    z.count = c.asked;
    memcpy(buf, &z, sizeof z);
    edds h{};
    h.ed_num_avail = h.ed_num_used = 1;
    edds_region r{DATA_AT, 5 * 1026};
    memcpy(buf + 44, &h, sizeof h);
    memcpy(buf + 60, &r, sizeof r);
    reinterpret_cast<ztp_packet *>(buf)->length = 68;
    serve_packet(buf, 68);
    ztp_packet *out = reinterpret_cast<ztp_packet *>(buf);
    EXPECT_EQ(out->count, 3);
    EXPECT_FALSE(out->event & EV_FAILED);
    uint16_t first;
    memcpy(&first, at(DATA_AT), 2);
    if (c.copied) {
      // The number counts from 0, so D: is 3 here, not the 4 used in request headers.
      EXPECT_EQ(first, 'd' - 'a');
      EXPECT_EQ(std::string(reinterpret_cast<char *>(at(DATA_AT + 2))), "/");
    } else {
      EXPECT_EQ(first, 0xEEEE);
    }
  }
  // The descriptor lies beyond the packet: the guest sees the failure.
  reinterpret_cast<ztp_packet *>(buf)->chain_offset = 900;
  serve_packet(buf, 68);
  EXPECT_TRUE(reinterpret_cast<ztp_packet *>(buf)->event & EV_FAILED);
}

TEST_F(ServerTest, SwitchTypesThatEndTheSession) {
  // EXPECT_EXIT runs its statement in a child process, so the cases can end the session one after
  // another while the test goes on. An empty pattern accepts whatever the child prints.
  exit_state.serving = true;
  struct Case {
    int16_t type;
    int16_t code;
    int status;
    const char *shown;
  };
  const Case cases[] = {
      {SWT_EXIT, 0, 0, ""},
      {SWT_EXIT, 7, 1, ""},
      {SWT_EXIT, 9, 10, "could not load a device driver"},
      {SWT_EXIT, 1, 10, "could not get its start-up data"},
      {SWT_EXIT, 10, 10, "could not start COMMAND.COM"},
      {3, 0, 10, "unknown switch"},
      {-1, 0, 10, "unknown switch"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.code);
    rm_packet rm{};
    rm.length = sizeof rm;
    rm.switch_type = c.type;
    rm.exit_code = c.code;
    EXPECT_EXIT(serve_real(rm), ExitedWithCode(c.status), c.shown);
  }
  // The DOS side's reported code is the status of a normal end.
  save_exit_code(3);
  // A later zero must not replace the 3 already saved, or the session would end with status 0.
  save_exit_code(0);
  rm_packet rm{};
  rm.length = sizeof rm;
  rm.switch_type = SWT_EXIT;
  EXPECT_EXIT(serve_real(rm), ExitedWithCode(3), "");
}

TEST_F(ServerTest, RestartDisabledEndsTheSessionNormally) {
  exit_state.serving = true;
  char *argv[] = {const_cast<char *>("dos"), nullptr};
  // Set in the parent so that the child process inherits it; with restart disabled, a reboot
  // request becomes a normal end with status 0.
  setenv("VEXAL_DISABLE_RESTART", "on", 1);
  rm_packet rm{};
  rm.length = sizeof rm;
  rm.switch_type = SWT_TRYBOOT;
  EXPECT_EXIT(
      {
        save_argv(argv, 1);
        serve_real(rm);
      },
      ExitedWithCode(0), "");
  unsetenv("VEXAL_DISABLE_RESTART");
}

TEST_F(ServerTest, ShortPacketsAreReturnedUnserved) {
  const struct {
    int16_t type;
    uint32_t length;
  } cases[] = {
      {SWT_EXIT, 10},     // would end the session if it were believed
      {SWT_EXIT, 24},     // a notice without its exit code
      {SWT_FSREQ, 32},    // no notice: its request pointers are not there
      {SWT_TRYBOOT, 21},  // not even the switch type
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    rm_packet rm{};
    rm.switch_type = c.type;
    // The whole struct is copied although a shorter length is announced, so a server that ignored
    // the length would find a valid switch type and act on it.
    memcpy(buf, &rm, sizeof rm);
    // The search starts where the log ended before this case, so a message from an earlier case
    // cannot satisfy it.
    size_t before = log_text().size();
    serve_packet(buf, c.length);
    EXPECT_NE(log_text().find("too short", before), std::string::npos);
  }
}

// The emulator's notices: SWT_EXIT of 32 bytes (exit code 0) and SWT_TRYBOOT
// of 24, served with what the last packet left behind them read as zeros.
TEST_F(ServerTest, ShortNoticesAreServedWithTheRestZero) {
  exit_state.serving = true;
  const struct {
    int16_t type;
    uint32_t length;
  } cases[] = {{SWT_EXIT, 32}, {SWT_TRYBOOT, 24}};
  char *argv[] = {const_cast<char *>("dos"), nullptr};
  setenv("VEXAL_DISABLE_RESTART", "on", 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    rm_packet stale{};
    stale.switch_type = SWT_FSREQ;
    stale.exit_code = 9;  // beyond a TRYBOOT notice, a code that would end with status 10
    stale.err_type = 1;
    memcpy(buf, &stale, sizeof stale);
    rm_packet notice{};
    notice.length = uint16_t(c.length);
    notice.sender = 2;
    notice.switch_type = c.type;
    // Overwrites just the notice's own bytes and leaves the stale tail behind them, as a reused
    // receive buffer would. Status 0 shows that the tail was not used.
    memcpy(buf, &notice, c.length);
    EXPECT_EXIT(
        {
          save_argv(argv, 1);
          serve_packet(buf, c.length);
        },
        ExitedWithCode(0), "");
  }
  unsetenv("VEXAL_DISABLE_RESTART");
}

}  // namespace
