// The keyboard node and the keyboard controller behind it: the attach, the
// node's requests, scan codes written to the node as the guest reads them,
// IRQ 1 and the controller's commands.
#include "node_fixture.h"
#include "devices/kbd_ctrl.h"
#include "devices/pic.h"
#include "devices/vkbd_node.h"

namespace {

dinit_req g_req;
u32 g_word;
vkbd_codepage_req g_cp;
u8 g_codes[80];

class VkbdTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    g_req = dinit_req{0, 0, 0, 0, 0, 0, 0};
  }
  int ioctl(u32 minor, unsigned command, unsigned long argument = 0) {
    s32 value = 0;
    int err = _V_ioctlVirtKeybd(command, argument, minor, &value);
    EXPECT_EQ(value, err ? 0 : 1) << "command " << std::hex << command;
    return err;
  }
  void open_and_attach() {
    ASSERT_EQ(_V_openVirtKeybd(0), 0);
    ASSERT_EQ(ioctl(0, DINIT, arg(&g_req)), 0);
  }
  int write(std::initializer_list<u8> bytes, u32* taken = nullptr) {
    u32 n = 0, scratch;
    for (u8 b : bytes) g_codes[n++] = b;
    return _V_writeVirtKeybd(0, g_codes, n, taken ? taken : &scratch);
  }
  bool irq1() { return _V_master_pic(p)->irr & 0x2; }
  vkbd* record() { return _V_vkbd_devarray_p[0].record; }
};

TEST_F(VkbdTest, OpensByMinorOncePerEntry) {
  EXPECT_EQ(_V_openVirtKeybd(u32(_V_max_num_sessions)), ENOENT);
  EXPECT_EQ(_V_openVirtKeybd(0), 0);
  EXPECT_EQ(_V_openVirtKeybd(0), EACCES);
  EXPECT_EQ(_V_closeVirtKeybd(0), 0);
  EXPECT_EQ(_V_openVirtKeybd(0), 0);
}

TEST_F(VkbdTest, TheAttachChecksItsRequest) {
  struct {
    const char* what;
    u32 slot, magic;
    bool outsider;
    int error;
  } cases[] = {
      {"no session in the slot", 5, 0, false, ESRCH},
      {"a caller from outside the session", 0, 0, true, EPERM},
      {"a marker that is no host side", 0, 0x1234, false, EINVAL},
      {"a host side without its block", 0, PPI_MAGIC, false, EINVAL},
  };
  EXPECT_EQ(ioctl(0, DINIT, arg(&g_req)), EBADF) << "the entry is not open";
  ASSERT_EQ(_V_openVirtKeybd(0), 0);
  for (const auto& c : cases) {
    if (c.outsider) become_outsider();
    g_req = dinit_req{c.slot, 0, 0, 0, c.magic, c.magic ? 7u : 0u, 0};
    EXPECT_EQ(ioctl(0, DINIT, arg(&g_req)), c.error) << c.what;
    EXPECT_EQ(p->vkbd_vptr, nullptr) << c.what;
    fake::set_process(100, 1000);
    _V_bind_session(p);
  }
  EXPECT_EQ(ioctl(0, DINIT, 0xfff00000u), EFAULT);
}

TEST_F(VkbdTest, ASecondAttachIsRefused) {
  open_and_attach();
  u32 ranges = p->devsw_count;
  EXPECT_EQ(ioctl(0, DINIT, arg(&g_req)), EBUSY) << "the same entry";
  ASSERT_EQ(_V_openVirtKeybd(1), 0);
  EXPECT_EQ(ioctl(1, DINIT, arg(&g_req)), EBUSY) << "a second keyboard of the session";
  EXPECT_EQ(p->devsw_count, ranges);
}

TEST_F(VkbdTest, TheNodesRequests) {
  ASSERT_EQ(_V_openVirtKeybd(0), 0);
  EXPECT_EQ(ioctl(0, VIOC_KBD_ATTACH), EACCES) << "not attached";
  EXPECT_EQ(ioctl(0, VIOC_GETLEDS, arg(&g_word)), EBADF) << "not attached";
  g_cp = vkbd_codepage_req{5, 0, 0};
  EXPECT_EQ(ioctl(0, VIOC_GETCODEPAGE, arg(&g_cp)), ESRCH);
  ASSERT_EQ(ioctl(0, DINIT, arg(&g_req)), 0);
  EXPECT_EQ(ioctl(0, 0x4d99), EINVAL);
  p->v_codepage = 437;
  g_cp = vkbd_codepage_req{0, 0, 0};
  EXPECT_EQ(ioctl(0, VIOC_GETCODEPAGE, arg(&g_cp)), 0);
  EXPECT_EQ(g_cp.codepage, 437) << "by slot";
  p->v_svrpid = 4242;
  g_cp = vkbd_codepage_req{4242, 0, 0};
  EXPECT_EQ(ioctl(0, VIOC_GETCODEPAGE, arg(&g_cp)), 0);
  EXPECT_EQ(g_cp.codepage, 437) << "by the server's process id";
  outs({{0x60, 0xed}, {0x60, 0x05}});
  EXPECT_EQ(ioctl(0, VIOC_GETLEDS, arg(&g_word)), 0);
  EXPECT_EQ(g_word, 5u);
  EXPECT_EQ(ioctl(0, VIOC_GETLEDS, 0xfff00000u), EIO);
  record()->speaker_count = 0x533;
  out(0x61, 0x01);
  EXPECT_EQ(ioctl(0, VIOC_GETSPEAKER, arg(&g_word)), 0);
  EXPECT_EQ(g_word, 0u) << "the speaker sounds only with gate and data";
  out(0x61, 0x03);
  EXPECT_EQ(ioctl(0, VIOC_GETSPEAKER, arg(&g_word)), 0);
  EXPECT_EQ(g_word, 0x533u);
}

TEST_F(VkbdTest, ScanCodesReachTheGuestWithIrq1) {
  open_and_attach();
  EXPECT_EQ(write({0x1e, 0x9e}), 0);
  EXPECT_TRUE(irq1()) << "a guest that never read port 0x64 gets IRQ 1";
  EXPECT_EQ(in(0x64) & KST_OUTPUT_FULL, KST_OUTPUT_FULL);
  EXPECT_EQ(in(0x60), 0x1eu);
  EXPECT_EQ(in(0x60), 0x1eu) << "again until acknowledged";
  out(0x61, 0x80);
  EXPECT_EQ(in(0x60), 0x9eu);
  EXPECT_EQ(in(0x64) & KST_OUTPUT_FULL, 0) << "the queue is empty";
}

TEST_F(VkbdTest, AFullQueueEndsAWriteThatMustNotWait) {
  open_and_attach();
  ASSERT_EQ(ioctl(0, VIOC_KBD_ATTACH), 0);
  for (u32 i = 0; i < 60; ++i) ASSERT_EQ(write({0x10}), 0);
  u32 taken = 0;
  EXPECT_EQ(write({0x11, 0x12, 0x13, 0x14, 0x15, 0x16}, &taken), EIO);
  EXPECT_EQ(taken, 3u) << "the bytes before the refused one";
  EXPECT_EQ(_V_bytes_free(record()), 0u);
}

TEST_F(VkbdTest, AWriterWaitsForRoomAndSendsThePairAgain) {
  open_and_attach();
  for (u32 i = 0; i < VKBD_QUEUESIZE - 2; ++i) ASSERT_EQ(write({0x10}), 0);
  ASSERT_EQ(_V_bytes_free(record()), 1u);
  int sleeps = 0;
  fake::on_sleep([&] {
    ++sleeps;
    out(0x64, 0x20);  // the guest uses the controller and drains the queue
    for (u32 i = 0; i < 2 * VKBD_QUEUESIZE && _V_byte_queue_count(&record()->queue); ++i) {
      (void)in(0x60);
      out(0x61, 0x80);
    }
  });
  EXPECT_EQ(write({0xe0, 0x48}), 0);
  fake::on_sleep(nullptr);
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(_V_byte_queue_count(&record()->queue), 2u) << "0xe0 and 0x48 together";
}

TEST_F(VkbdTest, ControllerAndKeyboardCommands) {
  open_and_attach();
  out(0x60, 0xff);
  EXPECT_EQ(in(0x60), 0xfau) << "reset acknowledged";
  EXPECT_EQ(in(0x60), 0xaau) << "then the self test";
  struct {
    u8 port, command, reply;
  } cases[] = {{0x64, 0x20, 0x41}, {0x64, 0xaa, 0x55}, {0x64, 0xab, 0x00}, {0x64, 0xc0, 0xd0},
               {0x64, 0xd0, 0x00}, {0x64, 0xe0, 0x01}, {0x60, 0xee, 0xee}, {0x60, 0xf5, 0xfa}};
  for (const auto& c : cases) {
    out(c.port, c.command);
    EXPECT_EQ(in(0x60), c.reply) << std::hex << unsigned(c.command);
  }
  out(0x60, 0xf2);
  EXPECT_EQ(in(0x60), 0xfau);
  EXPECT_EQ(in(0x60), 0xabu);
  EXPECT_EQ(in(0x60), 0x41u) << "identification";
  outs({{0x64, 0x60}, {0x60, 0x45}});
  EXPECT_EQ(record()->command, 0x45);
  EXPECT_EQ(in(0x64) & KST_SYSTEM, KST_SYSTEM) << "the command byte's system flag";
  u32 a = in(0x61), b = in(0x61);
  EXPECT_EQ(a ^ b, 0x10u) << "refresh toggles";
}

TEST_F(VkbdTest, TheExitOfTheMachineDetachesTheKeyboard) {
  open_and_attach();
  _V_call_vpi_exits(p);
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(write({0x1e}), EBADF);
  EXPECT_EQ(_V_closeVirtKeybd(0), 0);
  EXPECT_EQ(_V_openVirtKeybd(0), 0);
}

}  // namespace
