// Service processes: their command lines, the session nodes they get, and the
// servers the guest names (allow-list, request parsing, a real start).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/session_config.h"
#include "core/guest_view.h"
#include "core/mon_state.h"
#include "devices/dev_nodes.h"
#include "fake_sysnode.h"
#include "guest_fix.h"
#include "launch/guest_server.h"
#include "launch/service_procs.h"
#include "launch/session_exit.h"
#include "memory/memimg.h"
#include "request/monitor_services.h"
#include "vexalconfig.h"

namespace {
// Gives each test a guest of 2048 KB and a memory image with descriptor 7, whose winbuf area lies
// at 0x200000, right behind those 2048 KB. There is no video save area until a test sets one.
class ServicesTest : public GuestMemTest {
 protected:
  void SetUp() override {
    GuestMemTest::SetUp();
    fakenode::reset();
    guest_view_set(guest_mem, guest_mem_size);
    set_dosmemsize_k(2048);
    session_memimg = memimg{};
    session_memimg.fd = 7;
    session_memimg.winbuf_kb = 128;
    session_memimg.winbuf_off = 0x200000;
    session_memimg.vsave_off = MEMIMG_NO_AREA;
    sess.config_name = "dos";
  }
  void TearDown() override {
    // The view points into the base fixture's guest memory, so it is dropped before that fixture
    // is torn down.
    guest_view_set(nullptr, 0);
    GuestMemTest::TearDown();
  }
};

TEST_F(ServicesTest, CommandLines) {
  EXPECT_EQ(crt_args("/s/crt", 7, 9, 'c'), (ArgVector{"/s/crt", "7", "9", "cga"}));
  EXPECT_EQ(keyterm_args("/s/keyterm", 2, 10, 4321, 'k'), (ArgVector{"/s/keyterm", "2", "10", "4321", "k"}));
  EXPECT_EQ(soundhub_args(10), (ArgVector{"soundhub", "0xa", "0x7", "0x200000"}));
  // A CGA session without a video save area, started as dos.
  EXPECT_EQ(vispane_args("/s/vispane", 1, 11, 12, 'c', 13, "", 999),
            (ArgVector{"/s/vispane", "1", "11", "12", "cga", "13", "", "dos", "dos", "200000", "b1200000", "128",
                       "dontstartzoomed", "7", "a0000", "-1", "0", "0", "0", "999"}));
  // VGA with its save area, started as win, zoomed by the option.
  session_memimg.vsave_off = 0x220000;
  // With a save area, the four words before the last change from -1 and zeros to the image's
  // descriptor, the address, the size and the offset. The address is the offset plus 0xb1000000,
  // so 0x220000 gives b1220000, in hexadecimal without 0x.
  session_memimg.vsave_size = 0x20000;
  sess.use_win = 2;
  sess.config_name = "win";
  opt('z').flag = '+';
  EXPECT_EQ(vispane_args("/s/vispane", 1, 11, 12, 'v', 13, "/dev/psaux", 999),
            (ArgVector{"/s/vispane", "1", "11", "12", "vga", "13", "/dev/psaux", "win", "win", "200000", "b1200000",
                       "128", "startzoomed", "7", "a0000", "7", "b1220000", "20000", "220000", "999"}));
  // The path stands twice, as argv[0] and as the first argument. The numbers are decimal: 0x300
  // becomes 768, 0x200000 becomes 2097152, and negative ones keep their sign.
  ServerRequest req{"/s/netbrio", -5, 0x300, -2, 70000, -1};
  EXPECT_EQ(guest_server_args(req, 3, 7, 0x200000),
            (ArgVector{"/s/netbrio", "/s/netbrio", "3", "-5", "768", "-2", "7", "0", "2097152", "70000", "-1"}));
}

TEST_F(ServicesTest, DisplayWords) {
  // The words hold the kind bit alone, without the reader bits. A letter with no kind of its own,
  // here 't', falls back to mono.
  struct Case {
    char screen;
    uint32_t word;
    const char *name;
  } cases[] = {{'h', 0x2000000, "herc"}, {'c', 0x4000000, "cga"}, {'v', 0x10000000, "vga"},
               {'m', 0x1000000, "mono"}, {'t', 0x1000000, "mono"}};
  for (const Case &c : cases) {
    EXPECT_EQ(display_word(c.screen), c.word) << c.screen;
    EXPECT_STREQ(screen_kind_name(c.screen), c.name);
  }
}

TEST_F(ServicesTest, NodesOfOtherSessionsAreSkipped) {
  const std::string base = VDSP_NODE_BASE;
  fakenode::answerOpen(base + "0", {EACCES});
  fakenode::answerOpen(base + "1", {EACCES});
  fakenode::answerOpen(base + "2", {0});
  std::string path;
  EXPECT_GE(open_session_node(VDSP_NODE_BASE, O_RDONLY, &path), 0);
  EXPECT_EQ(path, base + "2");
  // Unlike EACCES, a missing node is not skipped: it ends the search and the process.
  fakenode::answerOpen(base + "0", {ENOENT});
  EXPECT_EXIT(open_session_node(VDSP_NODE_BASE, O_RDONLY, &path), ::testing::ExitedWithCode(PM_EXIT_FATAL),
              "vdsp/vdsp\\?");
}

TEST_F(ServicesTest, ServerAllowList) {
  std::string dir = home + "/static";
  mon.staticvexal = dir;
  make_dirs(dir);
  make_dirs(home + "/elsewhere");
  write_file(dir + "/netbrio", "#!/bin/sh\n");
  chmod((dir + "/netbrio").c_str(), 0755);
  write_file(dir + "/open", "#!/bin/sh\n");
  chmod((dir + "/open").c_str(), 0775);
  write_file(home + "/elsewhere/tool", "#!/bin/sh\n");
  // Executable and not writable by the group, so that its refusal rests on its place alone.
  chmod((home + "/elsewhere/tool").c_str(), 0755);
  // symlink fails on an existing name, so a link from an earlier run has to go first.
  unlink((dir + "/link").c_str());
  symlink((home + "/elsewhere/tool").c_str(), (dir + "/link").c_str());
  // Paths are judged after resolving: the one through ../static comes back into the directory and
  // passes, the link does not. The directory itself, a relative name and an overlong one are
  // refused as well.
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {dir + "/netbrio", true},
      {dir + "/../static/netbrio", true},
      {dir + "/open", false},       // writable by the group
      {dir + "/link", false},       // leads out of the directory
      {home + "/elsewhere/tool", false},
      {dir + "/missing", false},
      {dir, false},
      {"netbrio", false},
      {std::string(5000, 'a'), false},
  };
  for (const Case &c : cases) {
    std::string resolved;
    EXPECT_EQ(server_allowed(c.path, &resolved), c.allowed) << c.path.substr(0, 80);
  }
}

TEST_F(ServicesTest, ServerRequests) {
  // Real-mode packet: the path at the far pointer 0x1000:0x0010.
  uint8_t rm[44] = {};
  // The byte after it stays 0, so -5 comes out only if this is read as a single signed byte.
  rm[22] = 0xFB;          // IRQ -5
  rm[24] = 0x00, rm[25] = 0x03;
  // Little-endian offset 0x0010, then segment 0x1000: 0x1000 * 16 + 0x10 = 0x10010, where the path
  // is put.
  rm[28] = 0x10, rm[29] = 0x00, rm[30] = 0x00, rm[31] = 0x10;
  // 0x11170 is 70000, more than 16 bits can hold, so a read cut to one word would show.
  rm[36] = 0x70, rm[37] = 0x11, rm[38] = 0x01;
  strcpy(reinterpret_cast<char *>(guest_mem + 0x10010), "/s/netbrio");
  ServerRequest req;
  ASSERT_TRUE(read_server_request(rm, sizeof rm, &req));
  EXPECT_EQ(req.path, "/s/netbrio");
  EXPECT_EQ(req.irq, -5);
  EXPECT_EQ(req.io_base, 0x300);
  EXPECT_EQ(req.param1, 0x11170);
  // A path that never ends within the bound is refused.
  memset(guest_mem + 0x10010, 'a', SERVER_PATH_MAX + 10);
  EXPECT_FALSE(read_server_request(rm, sizeof rm, &req));
  EXPECT_FALSE(read_server_request(rm, 40, &req));

  // Transport packet: the path in the regions of the first descriptor.
  std::vector<uint8_t> tp(44 + 32, 0);
  tp[0] = 1;                      // driver id: not a real-mode packet
  tp[16] = 24;                    // chain at 20 + 24 = 44
  // Pairs of address and length. The path is split over both, 4 + 7 = 11 bytes with its final
  // zero, and has to be joined again.
  uint32_t region[2][2] = {{0x20000, 4}, {0x30000, 7}};
  edds *ed = reinterpret_cast<edds *>(&tp[44]);
  ed->ed_num_avail = ed->ed_num_used = 2;
  ed->ed_region_size = 11;
  memcpy(&tp[60], region, sizeof region);
  memcpy(guest_mem + 0x20000, "/s/n", 4);
  memcpy(guest_mem + 0x30000, "etbrio\0", 7);
  ASSERT_TRUE(read_server_request(tp.data(), uint32_t(tp.size()), &req));
  EXPECT_EQ(req.path, "/s/netbrio");
  // A descriptor that claims regions beyond the packet is refused.
  ed->ed_num_used = 3;
  // The regions begin at 44 + 16 = 60. Three of 8 bytes would end at 84, but the packet ends at
  // 76.
  EXPECT_FALSE(read_server_request(tp.data(), uint32_t(tp.size()), &req));
}

// A server named by the guest runs with the command line of the table, only
// the memory image's descriptor beside 0, 1 and 2.
TEST_F(ServicesTest, GuestServerStarts) {
  std::string dir = home + "/static";
  mon.staticvexal = dir;
  std::string out = home + "/server.out";
  unlink(out.c_str());
  // The script acts as the server: it writes its arguments one per line, then the numbers of its
  // open descriptors.
  write_file(dir + "/server", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out +
                                  "\nls /proc/$$/fd >> " + out + "\n");
  chmod((dir + "/server").c_str(), 0755);
  // The flags are the reverse of the result wanted: image is close-on-exec yet has to reach the
  // server, while stray is not and must stay out. Inheritance by default would get both wrong.
  int image = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GT(image, 2);
  session_memimg.fd = uint32_t(image);
  server_slot = 4;
  std::string path = dir + "/server";
  uint8_t rm[44] = {};
  rm[22] = 9;
  rm[28] = 0x00, rm[29] = 0x00, rm[30] = 0x00, rm[31] = 0x20;
  strcpy(reinterpret_cast<char *>(guest_mem + 0x20000), path.c_str());
  zpip_init(rm, sizeof rm);
  int status;
  // Once the server has been reaped, its output is complete and can be read.
  pid_t pid = wait(&status);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(remove_server_child(pid));
  // The first call took the record out, so the same pid is not found again.
  EXPECT_FALSE(remove_server_child(pid));
  std::string text = read_file(out);
  std::string args = path + "\n4\n9\n0\n0\n" + std::to_string(image) + "\n0\n2097152\n0\n0\n";
  EXPECT_EQ(text.substr(0, args.size()), args);
  // The added line break lets the first entry match too; breaks on both sides keep 1 from matching
  // inside 12.
  std::string fds = "\n" + text.substr(args.size());
  EXPECT_NE(fds.find("\n" + std::to_string(image) + "\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("\n" + std::to_string(stray) + "\n"), std::string::npos) << fds;
  close(image);
  close(stray);
}

// The audio server gets its command line and, of the monitor's descriptors,
// only the memory image's.
TEST_F(ServicesTest, AudioServerStarts) {
  std::string dir = home + "/static";
  mon.staticvexal = dir;
  std::string out = home + "/soundhub.out";
  unlink(out.c_str());
  write_file(dir + "/soundhub", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out + "\nls /proc/$$/fd >> " + out + "\n");
  chmod((dir + "/soundhub").c_str(), 0755);
  int image = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  int stray = open("/dev/null", O_RDONLY);
  session_memimg.fd = uint32_t(image);
  // Cleared so that the pid checked below can only come from this start.
  exit_state.audio_pid = 0;
  soundhub_start(10);
  ASSERT_GT(exit_state.audio_pid, 0);
  int status;
  ASSERT_EQ(waitpid(exit_state.audio_pid, &status, 0), exit_state.audio_pid);
  std::string text = read_file(out);
  char hexfd[16];
  // The audio server gets the descriptor in hexadecimal, unlike the decimal that guest servers
  // get.
  snprintf(hexfd, sizeof hexfd, "0x%x", unsigned(image));
  std::string args = std::string("0xa\n") + hexfd + "\n0x200000\n";
  EXPECT_EQ(text.substr(0, args.size()), args);
  std::string fds = "\n" + text.substr(args.size());
  EXPECT_NE(fds.find("\n" + std::to_string(image) + "\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("\n" + std::to_string(stray) + "\n"), std::string::npos) << fds;
  close(image);
  close(stray);
}
}  // namespace
