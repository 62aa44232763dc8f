// Virtual device initialisation against the fake kernel nodes: attach records,
// the clock, network card and CMOS requests, virtual and direct devices.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/drive_paths.h"
#include "config/session_config.h"
#include "core/mon_state.h"
#include "devices/dev_nodes.h"
#include "devices/vdev_init.h"
#include "fake_sysnode.h"
#include "guest_fix.h"

namespace {
// Fixture that stands in for the device nodes: SetUp answers the clock and CMOS opens and installs
// a handler that records each request's code. The tests then read the recorded vectors instead of
// touching devices.
class VdevTest : public GuestMemTest {
 protected:
  void SetUp() override {
    GuestMemTest::SetUp();
    fakenode::reset();
    fakenode::answerOpen(VCLK_NODE, {0});
    fakenode::answerOpen(VCMOS_NODE, {0});
    drives_loc.pers_root = home + "/pers";
    unlink((home + "/pers/.boot/info.txt").c_str());
    // The handler also plays the CMOS chip. GETCMOS copies the array out and SETCMOS copies it
    // back and counts the write, so a read-change-write cycle leaves its result in cmos.
    fakenode::onRequest([this](const fakenode::Request &r, void *arg) {
      opened.push_back(r.code);
      if (r.code == VIOC_GETCMOS) memcpy(static_cast<cmos_req *>(arg)->cmos, cmos, sizeof cmos);
      if (r.code == VIOC_SETCMOS) memcpy(cmos, static_cast<cmos_req *>(arg)->cmos, sizeof cmos), ++sets;
      if (r.code == DINIT) dinits.push_back(*static_cast<dinit_req *>(arg));
      // A non-zero word2 is the address of a block of eleven 32-bit words. It is copied here
      // because direct_attch reuses one local block for all its requests, so a kept pointer would
      // show later contents or a dead stack frame.
      if (r.code == DINIT && static_cast<dinit_req *>(arg)->word2)
        blocks.emplace_back(reinterpret_cast<int32_t *>(static_cast<dinit_req *>(arg)->word2),
                            reinterpret_cast<int32_t *>(static_cast<dinit_req *>(arg)->word2) + 11);
    });
  }
  uint8_t cmos[64] = {};
  int sets = 0;
  std::vector<unsigned long> opened;
  std::vector<dinit_req> dinits;
  std::vector<std::vector<int32_t>> blocks;
};

// The first case has list commas after the value, so the first comma ends it. The second starts
// with a dot, so its port list keeps its comma and the flags start after the DMA field. The third
// has neither flags nor token, so the name serves as token.
TEST_F(VdevTest, Records) {
  struct Case {
    const char *text;
    const char *name, *value, *flags, *token;
  } cases[] = {
      {" /var/daxholm/vxldev/vpi/vcom1=/dev/ttyS0,a,c,TOKEN1=com1 ", "/var/daxholm/vxldev/vpi/vcom1", "/dev/ttyS0",
       ",a,c,TOKEN1=com1", "com1"},
      {" .300-31f,330.5.d0000-d7fff.3=.300-31f,330.5.d0000-d7fff.3,,g,TOKEN1=snd;x", ".300-31f,330.5.d0000-d7fff.3",
       ".300-31f,330.5.d0000-d7fff.3", ",,g,TOKEN1=snd;x", "snd"},
      {" /dev/x=/dev/y", "/dev/x", "/dev/y", "", "/dev/x"},
  };
  for (const Case &c : cases) {
    const char *p = c.text;
    DevRecord r;
    ASSERT_TRUE(next_dev_record(&p, &r)) << c.text;
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.token, c.token);
    // Each text holds one record, so a second call with the advanced cursor must report the end.
    EXPECT_FALSE(next_dev_record(&p, &r));
  }
  EXPECT_EQ(fail_action(",a,c,TOKEN1=x"), FAIL_ABORT);
  EXPECT_EQ(fail_action(",,w"), FAIL_WARN);
  EXPECT_EQ(fail_action(",g,TOKEN1=x"), FAIL_GO_ON);
  // Neither "ga" nor the token text "g" is a whole flag g, so no action is found and the default,
  // abort, applies.
  EXPECT_EQ(fail_action(",ga,TOKEN1=g"), FAIL_ABORT);
}

// The memory registers hold the size above 1024 K, low byte first: 1088 gives 64 = 0x0040, 2048
// gives 1024 = 0x0400, and 17408 gives 16384 = 0x4000. The same pair must appear at 0x17/0x18 and
// at 0x30/0x31.
TEST_F(VdevTest, CmosFloppyAndMemory) {
  struct Case {
    uint8_t reg10;
    int dosmem_k;
    uint8_t want10, want14, lo, hi;
  } cases[] = {
      {0x40, 1088, 0x44, 0x40, 0x40, 0x00},  // B: gets a 1.44 MB type
      {0x44, 1088, 0x44, 0x00, 0x40, 0x00},  // B: has a type: left alone
      {0x40, 2048, 0x44, 0x40, 0x00, 0x04},
      {0x40, 17408, 0x44, 0x40, 0x00, 0x40},
  };
  for (const Case &c : cases) {
    memset(cmos, 0, sizeof cmos);
    cmos[0x10] = c.reg10;
    sets = 0;
    set_dosmemsize_k(c.dosmem_k);
    ASSERT_EQ(vminitdev(5, "", "", guest_mem), 0);
    EXPECT_EQ(cmos[0x10], c.want10) << c.dosmem_k;
    EXPECT_EQ(cmos[0x14], c.want14);
    EXPECT_EQ(cmos[0x17], c.lo);
    EXPECT_EQ(cmos[0x18], c.hi);
    EXPECT_EQ(cmos[0x30], c.lo);
    EXPECT_EQ(cmos[0x31], c.hi);
    // The memory step writes once in every case. The floppy step adds a second write when bits
    // 0x06 of register 0x10 were clear.
    EXPECT_EQ(sets, c.reg10 & 0x06 ? 1 : 2);
  }
  ASSERT_FALSE(dinits.empty());
  // The clock node is attached first, so the first DINIT is its plain request with the slot and
  // zero words.
  EXPECT_EQ(dinits[0].slot, 5u);
  EXPECT_EQ(dinits[0].word1, 0u);
  EXPECT_EQ(guest_mem[0x4E0] & 0x04, 0x04);
  EXPECT_EQ(guest_mem[0x4E1] & 0x30, 0x30);
}

TEST_F(VdevTest, NetworkCardOnlyForVnet) {
  fakenode::answerOpen(VNE2000_NODE, {0});
  for (const char *type : {"vnet", "winsock", "other"}) {
    // network_type keeps a settings cache per file path for the life of the process, so each type
    // gets its own root instead of a rewritten file.
    drives_loc.pers_root = home + "/pers-" + type;
    write_file(drives_loc.pers_root + "/.boot/info.txt", std::string("NETWORK_TYPE=") + type + "\n");
    // The list of opens grows across the loop, so the search starts where this run's entries
    // begin.
    size_t from = fakenode::opens().size();
    ASSERT_EQ(vminitdev(1, "", "", guest_mem), 0);
    bool card = false;
    for (size_t i = from; i < fakenode::opens().size(); ++i) card = card || fakenode::opens()[i].path == VNE2000_NODE;
    EXPECT_EQ(card, strcmp(type, "vnet") == 0) << type;
  }
}

TEST_F(VdevTest, MissingClockFails) {
  // The clock is the first node vminitdev opens, and a failure there ends it with 1 before any
  // CMOS work.
  fakenode::answerOpen(VCLK_NODE, {ENOENT});
  EXPECT_EQ(vminitdev(1, "", "", guest_mem), 1);
}

// The host path does not exist, so vpi_attach fails at its first open, before the virtual node is
// touched. The flags alone then decide the return value and the message, and g must leave stderr
// empty.
TEST_F(VdevTest, VirtualDeviceFailureActions) {
  struct Case {
    const char *flags;
    int result;
    const char *shown;
  } cases[] = {
      {",a,TOKEN1=com1", 1, "Cannot attach the device com1"},
      {",w,TOKEN1=com1", 0, "Warning: cannot attach the device com1"},
      {",g,TOKEN1=com1", 0, ""},
  };
  for (const Case &c : cases) {
    std::string rec = std::string(" ") + VCOM1_NODE + "=" + home + "/no-such-tty" + c.flags;
    testing::internal::CaptureStderr();
    int r = init_opt_devs(1, rec.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << c.flags;
    if (*c.shown) EXPECT_NE(err.find(c.shown), std::string::npos) << err;
    else EXPECT_EQ(err, "");
  }
}

TEST_F(VdevTest, DirectAttachmentRequests) {
  fakenode::answerOpen(VGIC_NODE, {0});
  // Both sides list two ports and two interrupts. The first port range moves from 300 to 310,
  // which gives the offset 0x10 in the first block, while 330 maps to itself with offset 0.
  const char *rec = " .300-31f,330.2,7.d0000-d7fff.3=.310-32f,330.2,7.d0000-d7fff.1,no_umb,TOKEN1=card";
  ASSERT_EQ(init_opt_devs(4, rec), 0);
  ASSERT_EQ(blocks.size(), 3u);
  // First: first ranges and pairs; interrupt 2 goes as 9.
  EXPECT_EQ(blocks[0], (std::vector<int32_t>{0x300, 0x31f, 0x10, 9, 9, 0xd0000, 0xd7fff, 0, 3, 1, 0}));
  // Then the second port range, then the second interrupt.
  EXPECT_EQ(blocks[1], (std::vector<int32_t>{0x330, 0x330, 0, -1, -1, -1, -1, 0, -1, -1, 0}));
  EXPECT_EQ(blocks[2], (std::vector<int32_t>{-1, -1, 0, 7, 7, -1, -1, 0, -1, -1, 0}));
  // Without the flag d, word1 is 1 in each request.
  for (const dinit_req &d : dinits) EXPECT_EQ(d.word1, 1u);
}

TEST_F(VdevTest, DirectAttachmentTakenResources) {
  fakenode::answerOpen(VGIC_NODE, {0});
  struct Case {
    int err;
    const char *shown;
  } cases[] = {{EBUSY, "I/O ports 300-31f"}, {ETXTBSY, "Interrupt 5"}, {EMLINK, "memory range d0000-d7fff"},
               {ECHRNG, "DMA channel 3"}, {EIO, "Serious error"}};
  for (const Case &c : cases) {
    // The first request after the node is opened is the DINIT, so this reply refuses it with the
    // errno under test. Each errno selects which field of the block the message names.
    fakenode::answerRequests({{-1, c.err}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_opt_devs(4, " .300-31f.5.d0000-d7fff.3=.300-31f.5.d0000-d7fff.3,a,no_umb,TOKEN1=card"), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.shown), std::string::npos) << err;
  }
  // Here the node itself cannot be opened. With the flag w that gives a warning and the result 0.
  fakenode::answerOpen(VGIC_NODE, {ENODEV});
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_opt_devs(4, " .300.5..=.300.5..,w,TOKEN1=card"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: cannot attach"), std::string::npos);
}

// The guest's COM requests: the port's state, the change, the state after it.
TEST_F(VdevTest, ComDisconnectAndReconnect) {
  fakenode::answerOpen(VCOM1_NODE, {0});
  int state = COM_CONNECTED;
  fakenode::onRequest([&state](const fakenode::Request &r, void *arg) {
    if (r.code == DEVINFO) strcpy(static_cast<devinfo_buf *>(arg)->name, "COM1 on /dev/ttyS0");
    if (r.code == VIOC_DISCONNECT) state = COM_DISCONNECTED;
  });
  // The port table is global, so the entry is cleared first. Its attached flag is then false,
  // which is why the reconnect case below expects -1.
  com_ports[0] = ComPort{};
  // A real descriptor stands in for the host device, so that the disconnect has something to
  // close; the last check expects -1 in its place.
  com_ports[0].host_fd = open("/dev/null", O_RDONLY);
  struct Case {
    uint16_t op, port;
    std::initializer_list<fakenode::Reply> replies;
    int16_t state, result, state_after;
  } cases[] = {
      {SWC_OP_DISCONNECT, 1, {{COM_CONNECTED, 0}, {0, 0}, {COM_DISCONNECTED, 0}}, COM_CONNECTED, 0, COM_DISCONNECTED},
      {SWC_OP_DISCONNECT, 1, {{COM_DISCONNECTED, 0}}, COM_DISCONNECTED, 0, 0},  // only the state
      {SWC_OP_RECONNECT, 1, {{COM_DISCONNECTED, 0}}, COM_DISCONNECTED, -1, 0},  // nothing remembered
      {SWC_OP_DISCONNECT, 3, {}, -11, 0, 0},
      {7, 1, {{COM_CONNECTED, 0}}, -10, 0, 0},
  };
  for (const Case &c : cases) {
    fakenode::answerRequests(c.replies);
    com_request req = {};
    req.op = c.op;
    req.port = c.port;
    comm_disconnect_reconnect(&req);
    EXPECT_EQ(req.state, c.state) << c.op << " " << c.port;
    EXPECT_EQ(req.result, c.result) << c.op << " " << c.port;
    EXPECT_EQ(req.state_after, c.state_after) << c.op << " " << c.port;
    if (c.port == 1 && c.op < 2) {
      EXPECT_STREQ(req.name, "COM1 on /dev/ttyS0");
    }
  }
  EXPECT_EQ(state, COM_DISCONNECTED);
  EXPECT_EQ(com_ports[0].host_fd, -1);
}
}  // namespace
