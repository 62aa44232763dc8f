// The keyboard node and the keyboard controller behind it: the attach, the
// node's requests, scan codes written to the node as the guest reads them,
// IRQ 1 and the controller's commands.
#include "node_fixture.h"
#include "devices/kbd_ctrl.h"
#include "devices/pic.h"
#include "core/timeouts.h"
#include "devices/pit.h"
#include "devices/vkbd_node.h"
#include "vm/vm_start.h"

namespace {

// The tests share these buffers and hand their addresses to the node through arg(). SetUp clears
// only g_req, so a test has to fill whichever of the others it relies on. The usual path is g_req
// into the attach, scan codes through the node's write, then a look at the guest's ports, the
// queue or the recorded signals.
dinit_req g_req;
vkbd_block g_block;
u32 g_word;
vkbd_codepage_req g_cp;
// One write() call can pass at most 80 codes, the size of this buffer.
u8 g_codes[80];

class VkbdTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    // All zero asks for slot 0 with no block and no host side, which is the plain attach most
    // tests start from.
    g_req = dinit_req{0, 0, 0, 0, 0, 0, 0};
  }
  // Besides returning the error, this checks the second result on each call: 1 after a success and
  // 0 after a failure. The value starts at 0, so a success has to store the 1 itself.
  int ioctl(u32 minor, unsigned command, unsigned long argument = 0) {
    s32 value = 0;
    int err = _V_ioctlVirtKeybd(command, argument, minor, &value);
    EXPECT_EQ(value, err ? 0 : 1) << "command " << std::hex << command;
    return err;
  }
  // Attaches with whatever g_req holds at that moment, so a test that wants a block or a host side
  // fills it first. A failed ASSERT leaves only this helper, and the calling test goes on.
  void open_and_attach() {
    ASSERT_EQ(_V_openVirtKeybd(0), 0);
    ASSERT_EQ(ioctl(0, DINIT, arg(&g_req)), 0);
  }
  // Writes to minor 0. A caller that cares how many bytes were accepted passes taken; otherwise
  // the count lands in scratch.
  int write(std::initializer_list<u8> bytes, u32* taken = nullptr) {
    u32 n = 0, scratch;
    for (u8 b : bytes) g_codes[n++] = b;
    return _V_writeVirtKeybd(0, g_codes, n, taken ? taken : &scratch);
  }
  // Bit 1 of the master's request register: the interrupt is asked for, not necessarily delivered
  // yet.
  bool irq1() { return _V_master_pic(p)->irr & 0x2; }
  // Null once the keyboard is detached, so tests use it only between the attach and the exit.
  vkbd* record() { return _V_vkbd_devarray_p[0].record; }
  // What the guest's queue holds, taken out of it.
  std::vector<u8> queued() {
    // Draining also leaves the queue empty, so the next case of a table starts without leftovers.
    std::vector<u8> got;
    u8 b;
    while (_V_get_from_byte_queue(&record()->queue, &b)) got.push_back(b);
    return got;
  }
  // A keyboard with hot keys: Esc with left ctrl, Scroll Lock with left ctrl
  // and right alt; the session's server pid 4242.
  void attach_with_hotkeys(u32 switch_word = 0) {
    g_block = vkbd_block{};
    g_block.esc1 = 0x01;
    g_block.esc1_shift = KSH_LCTRL;
    g_block.esc2 = 0x46;  // Scroll Lock with right alt
    g_block.esc2_shift = KSH_LCTRL | KSH_RALT;
    g_block.hotkey_word = switch_word;
    g_req = dinit_req{0, 0, u32(arg(&g_block)), 0, 0, 0, 0};
    open_and_attach();
    // The server's signals in the hot-key tests are expected at this pid.
    p->v_svrpid = 4242;
  }
};

// A list of exactly one signal. It is compared with the whole record, so an extra signal fails a
// test as surely as a missing one.
std::vector<std::pair<int, int>> kills_to(int pid, int signal) { return {{pid, signal}}; }
const std::vector<std::pair<int, int>> kNoKills;

// Answers 1 to every call, so this host side never refuses anything.
int keyboard_driver(unsigned long, int, unsigned long, unsigned long, unsigned long) { return 1; }
// The number a request carries in its function field; fake::set_ppi_driver ties it to the function
// above.
constexpr u32 kKeyboardDriver = 0x70700002;

TEST_F(VkbdTest, OpensByMinorOncePerEntry) {
  // Minors count from 0, so the number of sessions itself is the first one out of range.
  EXPECT_EQ(_V_openVirtKeybd(u32(_V_max_num_sessions)), ENOENT);
  EXPECT_EQ(_V_openVirtKeybd(0), 0);
  EXPECT_EQ(_V_openVirtKeybd(0), EACCES);
  EXPECT_EQ(_V_closeVirtKeybd(0), 0);
  EXPECT_EQ(_V_openVirtKeybd(0), 0);
}

TEST_F(VkbdTest, TheAttachChecksItsRequest) {
  // Every case fails, so the one open entry stays unattached and serves them all.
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
    // A marker comes with a nonzero function value, so the last two cases fail for the marker and
    // for the absent block, not for an absent function.
    g_req = dinit_req{c.slot, 0, 0, 0, c.magic, c.magic ? 7u : 0u, 0};
    EXPECT_EQ(ioctl(0, DINIT, arg(&g_req)), c.error) << c.what;
    // A refused attach must leave no keyboard hooked into the session.
    EXPECT_EQ(p->vkbd_vptr, nullptr) << c.what;
    // Undoes become_outsider() for the next case: the process is 100 again and bound to the
    // session.
    fake::set_process(100, 1000);
    _V_bind_session(p);
  }
  EXPECT_EQ(ioctl(0, DINIT, 0xfff00000u), EFAULT);
}

TEST_F(VkbdTest, ASecondAttachIsRefused) {
  open_and_attach();
  // Taken after the good attach. The refused ones must not add port ranges to the session.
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
  // No session is in slot 5. The code page lookup names its own session, so it answers ESRCH here
  // where the LED request answers EBADF for the unattached entry.
  g_cp = vkbd_codepage_req{5, 0, 0};
  EXPECT_EQ(ioctl(0, VIOC_GETCODEPAGE, arg(&g_cp)), ESRCH);
  ASSERT_EQ(ioctl(0, DINIT, arg(&g_req)), 0);
  EXPECT_EQ(ioctl(0, 0x4d99), EINVAL);
  p->v_codepage = 437;
  // The same field takes a slot number or a server's process id: 0 finds the session by slot, 4242
  // below finds it by v_svrpid.
  g_cp = vkbd_codepage_req{0, 0, 0};
  EXPECT_EQ(ioctl(0, VIOC_GETCODEPAGE, arg(&g_cp)), 0);
  EXPECT_EQ(g_cp.codepage, 437) << "by slot";
  p->v_svrpid = 4242;
  g_cp = vkbd_codepage_req{4242, 0, 0};
  EXPECT_EQ(ioctl(0, VIOC_GETCODEPAGE, arg(&g_cp)), 0);
  EXPECT_EQ(g_cp.codepage, 437) << "by the server's process id";
  // 0xed makes the next byte to port 0x60 the LED state, so 0x05 is data here and not a command.
  outs({{0x60, 0xed}, {0x60, 0x05}});
  EXPECT_EQ(ioctl(0, VIOC_GETLEDS, arg(&g_word)), 0);
  EXPECT_EQ(g_word, 5u);
  EXPECT_EQ(ioctl(0, VIOC_GETLEDS, 0xfff00000u), EIO);
  // Set directly, so this test needs no timer; AChannel2CountReachesTheSpeaker takes the path
  // through the ports.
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
  // Reading port 0x60 does not move the queue on. The write of bit 7 to port 0x61 acknowledges the
  // code, and only then does 0x9e appear.
  EXPECT_EQ(in(0x60), 0x1eu) << "again until acknowledged";
  out(0x61, 0x80);
  EXPECT_EQ(in(0x60), 0x9eu);
  EXPECT_EQ(in(0x64) & KST_OUTPUT_FULL, 0) << "the queue is empty";
}

TEST_F(VkbdTest, AFullQueueEndsAWriteThatMustNotWait) {
  open_and_attach();
  // The set-up step that the waiting test below does not make; here a full queue gives EIO at
  // once.
  ASSERT_EQ(ioctl(0, VIOC_KBD_ATTACH), 0);
  // 60 fillers leave room for three more codes: 0x11 to 0x13 go in, which makes 63, and 0x14 is
  // refused. The count in taken tells the writer where to resume.
  for (u32 i = 0; i < 60; ++i) ASSERT_EQ(write({0x10}), 0);
  u32 taken = 0;
  EXPECT_EQ(write({0x11, 0x12, 0x13, 0x14, 0x15, 0x16}, &taken), EIO);
  EXPECT_EQ(taken, 3u) << "the bytes before the refused one";
  EXPECT_EQ(_V_bytes_free(record()), 0u);
}

TEST_F(VkbdTest, AWriterWaitsForRoomAndSendsThePairAgain) {
  open_and_attach();
  // The queue holds one byte less than VKBD_QUEUESIZE, so this leaves room for a single byte where
  // the pair needs two.
  for (u32 i = 0; i < VKBD_QUEUESIZE - 2; ++i) ASSERT_EQ(write({0x10}), 0);
  ASSERT_EQ(_V_bytes_free(record()), 1u);
  int sleeps = 0;
  // Plays the guest while the writer sleeps. It captures locals by reference, so it is removed
  // again right after the write.
  fake::on_sleep([&] {
    ++sleeps;
    out(0x64, 0x20);  // the guest uses the controller and drains the queue
    // The bound ends the loop even if the queue never empties, so a broken drain fails the test
    // and does not hang it.
    for (u32 i = 0; i < 2 * VKBD_QUEUESIZE && _V_byte_queue_count(&record()->queue); ++i) {
      (void)in(0x60);
      out(0x61, 0x80);
    }
  });
  EXPECT_EQ(write({0xe0, 0x48}), 0);
  fake::on_sleep(nullptr);
  EXPECT_EQ(sleeps, 1);
  // Had 0xe0 been queued before the sleep and not sent again, the drain would have taken it and
  // only 0x48 would be left, a count of 1.
  EXPECT_EQ(_V_byte_queue_count(&record()->queue), 2u) << "0xe0 and 0x48 together";
}

TEST_F(VkbdTest, ControllerAndKeyboardCommands) {
  open_and_attach();
  out(0x60, 0xff);
  // Command replies follow each other on plain reads, with no write to port 0x61 between them,
  // unlike scan codes.
  EXPECT_EQ(in(0x60), 0xfau) << "reset acknowledged";
  EXPECT_EQ(in(0x60), 0xaau) << "then the self test";
  // The first case reads the command byte, so it must run before 0x45 is stored below; until then
  // it is 0x41.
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
  // Command 0x60 on port 0x64 sends the next byte of port 0x60 to the command byte and not to the
  // keyboard. 0x45 is 0x41 with bit 2, the system flag, added.
  outs({{0x64, 0x60}, {0x60, 0x45}});
  EXPECT_EQ(record()->command, 0x45);
  EXPECT_EQ(in(0x64) & KST_SYSTEM, KST_SYSTEM) << "the command byte's system flag";
  // The exclusive or is order-free and also shows that no other bit changed between the two reads.
  u32 a = in(0x61), b = in(0x61);
  EXPECT_EQ(a ^ b, 0x10u) << "refresh toggles";
}

TEST_F(VkbdTest, TheExitOfTheMachineDetachesTheKeyboard) {
  open_and_attach();
  _V_call_vpi_exits(p);
  EXPECT_EQ(record(), nullptr);
  // The entry outlives the keyboard: a write finds nothing attached, yet the close still succeeds
  // and frees the entry for a new open.
  EXPECT_EQ(write({0x1e}), EBADF);
  EXPECT_EQ(_V_closeVirtKeybd(0), 0);
  EXPECT_EQ(_V_openVirtKeybd(0), 0);
}

}  // namespace

namespace {

// The escape key with its shift state opens a sequence; its ctrl letter
// signals the server, Ctrl+Alt+Del ends the session, anything else reaches
// the guest as typed.
TEST_F(VkbdTest, HotKeySequences) {
  // In the first case 0x1d passes and opens the way for Esc. 0x01 is held back, its break 0x81
  // with it, and 0x13 becomes signal 16. The breaks 0x93 and 0x9d pass, so the guest sees 1d 93
  // 9d. Where the shifts are released, the final 0x9d was never typed: it is added so that the
  // guest is not left with ctrl down.
  struct {
    const char* what;
    std::vector<u8> typed, queued;
    // A sequence that comes to nothing gives the held-back codes to the guest late. With 1d 01 9d
    // 13 the break of ctrl passes at once and Esc follows only when 0x13 ends the sequence, hence
    // 1d 9d 01 13.
    std::vector<std::pair<int, int>> kills;
    u32 session_flags = 0;
  } cases[] = {
      {"ctrl+esc, R: redraw", {0x1d, 0x01, 0x81, 0x13, 0x93, 0x9d}, {0x1d, 0x93, 0x9d}, kills_to(4242, 16)},
      {"ctrl+esc, U: flip", {0x1d, 0x01, 0x16, 0x9d}, {0x1d, 0x9d}, kills_to(4242, 8)},
      {"ctrl+esc, F: a shell, the shifts released", {0x1d, 0x01, 0x81, 0x21}, {0x1d, 0x9d}, kills_to(4242, 6)},
      {"ctrl+esc, K: end", {0x1d, 0x01, 0x25}, {0x1d}, kills_to(4242, 15)},
      {"ctrl+esc, Z: suspend, the shifts released", {0x1d, 0x01, 0x2c}, {0x1d, 0x9d}, kills_to(4242, 20)},
      {"ctrl+shift+esc is not the escape key's state", {0x1d, 0x2a, 0x01, 0x2c}, {0x1d, 0x2a, 0x01, 0x2c},
       kNoKills},
      {"the second escape key with its shift state", {0x1d, 0xe0, 0x38, 0x46, 0x13}, {0x1d, 0xe0, 0x38},
       kills_to(4242, 16)},
      {"a shift key's make ends the sequence", {0xe0, 0x38, 0x1d, 0x46, 0xe0, 0x1d, 0x13},
       {0xe0, 0x38, 0x1d, 0x46, 0xe0, 0x1d, 0x13}, kNoKills},
      {"Ctrl+Alt+Del to the server", {0x1d, 0x38, 0x53, 0xd3}, {0x1d, 0x38, 0xd3}, kills_to(4242, 15)},
      {"Ctrl+Alt+Del in the enhanced-mode guest", {0x1d, 0x38, 0x53}, {0x1d, 0x38, 0x53}, kNoKills, 0x10},
      {"the held escape key before an unrelated key", {0x1d, 0x01, 0x1e}, {0x1d, 0x01, 0x1e}, kNoKills},
      {"a released escape key before an unrelated key", {0x1d, 0x01, 0x81, 0x1e}, {0x1d, 0x01, 0x81, 0x1e},
       kNoKills},
      {"the escape key's make again ends the sequence", {0x1d, 0x01, 0x81, 0x01, 0x81}, {0x1d, 0x01, 0x81},
       kNoKills},
      {"breaks of other keys pass in a sequence", {0x1d, 0x01, 0x9e, 0x13}, {0x1d, 0x9e}, kills_to(4242, 16)},
      {"an escape key without its shift state", {0x01, 0x81}, {0x01, 0x81}, kNoKills},
      {"a ctrl letter without the escape key", {0x1d, 0x13}, {0x1d, 0x13}, kNoKills},
      {"a letter without ctrl ends the sequence", {0x1d, 0x01, 0x9d, 0x13}, {0x1d, 0x9d, 0x01, 0x13}, kNoKills},
      {"an 0xe0 key passes with its prefix", {0xe0, 0x48, 0xe0, 0xc8}, {0xe0, 0x48, 0xe0, 0xc8}, kNoKills},
  };
  attach_with_hotkeys();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Some cases end with keys still down, such as the one for K with ctrl held. Without this the
    // next case would begin in that shift state.
    record()->hot.shifts = 0;
    p->vm86_flags = c.session_flags;
    fake::reset_kills();
    ASSERT_EQ(_V_writeVirtKeybd(0, c.typed.data(), u32(c.typed.size()), &g_word), 0);
    // Codes swallowed by a hot key count as taken too; otherwise the writer would send them again.
    EXPECT_EQ(g_word, c.typed.size());
    EXPECT_EQ(queued(), c.queued);
    EXPECT_EQ(fake::kills(), c.kills);
    // Each case must finish its sequence, or the first code of the next one would be read as part
    // of it.
    EXPECT_FALSE(record()->hot.in_sequence);
  }
  p->vm86_flags = 0;
}

TEST_F(VkbdTest, HotKeysAreOffWithoutABlock) {
  open_and_attach();
  p->v_svrpid = 4242;
  // Holds both Ctrl+Esc, R and Ctrl+Alt+Del, so either kind of hot key would show up as a signal
  // or a lost code.
  std::vector<u8> typed = {0x1d, 0x01, 0x13, 0x38, 0x53};
  ASSERT_EQ(_V_writeVirtKeybd(0, typed.data(), u32(typed.size()), &g_word), 0);
  EXPECT_EQ(queued(), typed);
  EXPECT_EQ(fake::kills(), kNoKills);
  // The escape key has its default even while hot keys are off.
  EXPECT_EQ(record()->hot.esc[0], 0x01) << "Esc";
  EXPECT_EQ(record()->hot.esc_shift[0], u32(KSH_LCTRL));
}

TEST_F(VkbdTest, TheBreakCodesOfEachShift) {
  struct {
    u32 shifts;
    std::vector<u8> codes;
  } cases[] = {
      {KSH_LSHIFT, {0xaa}},        {KSH_E0_LSHIFT, {0xe0, 0xaa}}, {KSH_RSHIFT, {0xb6}},
      {KSH_E0_RSHIFT, {0xe0, 0xb6}}, {KSH_LCTRL, {0x9d}},          {KSH_RCTRL, {0xe0, 0x9d}},
      {KSH_LALT, {0xb8}},          {KSH_RALT, {0xe0, 0xb8}},
      {KSH_LSHIFT | KSH_RCTRL | KSH_LALT, {0xaa, 0xe0, 0x9d, 0xb8}},
  };
  for (const auto& c : cases) {
    // Calls the function without an attached keyboard, so only the mask decides the bytes. Shifts
    // come before ctrl and ctrl before alt: left shift, right ctrl and left alt give aa, e0 9d,
    // b8.
    kbd_passed out{};
    _V_vkbd_break_shifts(&out, c.shifts);
    EXPECT_EQ(std::vector<u8>(out.bytes, out.bytes + out.count), c.codes) << std::hex << c.shifts;
  }
}

// The session-switch key, asked for by a process of the session, compares the
// shift state with right-hand keys folded and 0x100 for an 0xe0 key.
TEST_F(VkbdTest, TheSessionSwitchKeySignalsItsAsker) {
  struct {
    const char* what;
    // The low half is the scan code, the high half the shift state that must be held with it.
    u32 word;
    // On a match the key itself is swallowed and the shifts really held are released. Right ctrl
    // matches KSH_LCTRL, but its break is sent as e0 9d.
    std::vector<u8> typed, queued;
    bool signalled;
  } cases[] = {
      {"F1 with right ctrl and left alt", 0x3b | ((KSH_LCTRL | KSH_LALT) << 16), {0xe0, 0x1d, 0x38, 0x3b},
       {0xe0, 0x1d, 0x38, 0xe0, 0x9d, 0xb8}, true},
      {"F1 without alt", 0x3b | ((KSH_LCTRL | KSH_LALT) << 16), {0x1d, 0x3b}, {0x1d, 0x3b}, false},
      {"the up arrow with ctrl", 0x48 | ((KSH_LCTRL | KSH_E0_KEY) << 16), {0x1d, 0xe0, 0x48}, {0x1d, 0x9d}, true},
      {"the keypad's 8 is another key", 0x48 | ((KSH_LCTRL | KSH_E0_KEY) << 16), {0x1d, 0x48}, {0x1d, 0x48},
       false},
  };
  fake::set_ppi_driver(kKeyboardDriver, keyboard_driver);
  attach_with_hotkeys();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_block.hotkey_word = c.word;
    g_req = dinit_req{0, 0x20000, u32(arg(&g_block)), 0, PPI_MAGIC, kKeyboardDriver, 0};
    // Asking again makes the node take up the new hotkey_word, so one attach serves all cases.
    ASSERT_EQ(ioctl(0, VIOC_SET_PPI, arg(&g_req)), 0);
    fake::reset_kills();
    ASSERT_EQ(_V_writeVirtKeybd(0, c.typed.data(), u32(c.typed.size()), &g_word), 0);
    EXPECT_EQ(queued(), c.queued);
    EXPECT_EQ(fake::kills(), c.signalled ? kills_to(100, 16) : kNoKills) << "the asker, pid 100";
  }
  // The request is the last accepted one unchanged, so only the caller can be the reason for
  // EPERM.
  become_outsider();
  EXPECT_EQ(ioctl(0, VIOC_SET_PPI, arg(&g_req)), EPERM) << "a process outside the session";
  fake::set_process(100, 1000);
  _V_bind_session(p);
}

// A host keyboard driver's data passes the hot keys and is queued.
TEST_F(VkbdTest, HostKeyboardDataPassesTheHotKeys) {
  attach_with_hotkeys();
  vkbd* k = record();
  // The session offers this function to its host side, which is why the test may call it directly.
  EXPECT_EQ(p->vkbd_vptr->v_vpiexfunc, reinterpret_cast<void*>(&_V_vkbd_physintr));
  // Swallowed codes return 1 as well. 0x25 completes the sequence with signal 15, so the 0x1e
  // after it is ordinary typing again.
  for (u8 b : {0x1d, 0x01, 0x25, 0x1e}) EXPECT_EQ(_V_vkbd_physintr(k, VKBD_HOST_DATA, b), 1);
  EXPECT_EQ(queued(), (std::vector<u8>{0x1d, 0x1e}));
  EXPECT_EQ(fake::kills(), kills_to(4242, 15));
  EXPECT_EQ(_V_vkbd_physintr(k, 3, 0x1e), 0) << "another code";
}

}  // namespace

namespace {

// A warm start (anywhere but F000:FFF0) finds the controller's system flag set.
TEST_F(VkbdTest, StartVmSetsTheSystemFlagOnAWarmStart) {
  open_and_attach();
  // Static because the session keeps a pointer to it, which the end of the test clears.
  static nxe_tss tss;
  p->v_tss = &tss;
  nxe_mark_vm86();
  struct {
    // Segment in the high half, offset in the low half: 0x00700000 is 0070:0000.
    u32 csip;
    bool flag;
  } cases[] = {{0xf000fff0, false}, {0x00700000, true}};
  for (const auto& c : cases) {
    // Clears the flag before each case, so a flag seen afterwards can only come from the start.
    outs({{0x64, 0x60}, {0x60, 0x41}});  // a command byte without the system flag
    ASSERT_EQ(in(0x64) & KST_SYSTEM, 0u);
    p->v_state = VS_RUNNING;
    EXPECT_EQ(_V_start_vm(p, 0x0000fffe, c.csip, 0), 0);
    EXPECT_EQ(bool(in(0x64) & KST_SYSTEM), c.flag) << std::hex << c.csip;
  }
  nxe_clear_vm86();
  p->v_tss = nullptr;
}

// The LED byte starts from the BIOS's lock-key bits at 0x417.
TEST_F(VkbdTest, TheLedsStartFromTheBiosKeyboardFlags) {
  // Has to be in place before the attach reads it. Bits 4 to 6 are the lock keys: 0x5f shifted
  // right by 4 gives 5, and the set low bits must not leak into the LEDs.
  guest<u8>(0x417) = 0x5f;  // scroll and caps lock on, num lock off
  open_and_attach();
  EXPECT_EQ(ioctl(0, VIOC_GETLEDS, arg(&g_word)), 0);
  EXPECT_EQ(g_word, 0x5u);
  guest<u8>(0x417) = 0;
}

// Channel 2's count is the speaker's: kept for VIOC_GETSPEAKER and told to the host side.
std::vector<std::pair<int, unsigned long>> g_speaker_calls;
int speaker_driver(unsigned long, int code, unsigned long, unsigned long count, unsigned long) {
  // Other calls are accepted but not recorded, so the list holds speaker counts alone.
  if (code == 0x22) g_speaker_calls.emplace_back(code, count);
  return 1;
}
constexpr u32 kSpeakerDriver = 0x70700003;

TEST_F(VkbdTest, AChannel2CountReachesTheSpeaker) {
  fake::set_ppi_driver(kSpeakerDriver, speaker_driver);
  g_block = vkbd_block{};
  g_req = dinit_req{0, 0, u32(arg(&g_block)), 0, PPI_MAGIC, kSpeakerDriver, 0};
  open_and_attach();
  static u32 clock_request[7];
  s32 result = 0;
  // The timer ports 0x42 and 0x43 belong to the clock, so it is attached as well.
  ASSERT_EQ(_V_vclkioctl(VCLK_DINIT, arg(clock_request), &result), 0);
  // Forgets whatever the two attaches reported.
  g_speaker_calls.clear();
  // 0xb6 selects channel 2 with the low byte first, then the high byte: 0x33 and 0x05 make 0x533.
  // A call after the first byte would announce a wrong count.
  outs({{0x43, 0xb6}, {0x42, 0x33}});
  EXPECT_TRUE(g_speaker_calls.empty()) << "the high byte is still to come";
  out(0x42, 0x05);
  EXPECT_EQ(g_speaker_calls, (std::vector<std::pair<int, unsigned long>>{{0x22, 0x533}}));
  out(0x61, 0x03);
  EXPECT_EQ(ioctl(0, VIOC_GETSPEAKER, arg(&g_word)), 0);
  EXPECT_EQ(g_word, 0x533u);
  // Bit 1 without bit 0 is silent, as bit 0 alone is in TheNodesRequests.
  out(0x61, 0x02);
  EXPECT_EQ(ioctl(0, VIOC_GETSPEAKER, arg(&g_word)), 0);
  EXPECT_EQ(g_word, 0u) << "the gate alone";
  // Cancels the session's timeout so that it does not run on past this test.
  untimeout(p->timeout_id);
}

}  // namespace
