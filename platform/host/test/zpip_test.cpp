// The packet device: a virtual-8086 guest sends a packet through its ports
// to a bound host process and reads the reply that process puts back.
#include <gtest/gtest.h>

#include <hkproto/zpip.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_fixture.h"
#include "testmod_abi.h"

using namespace hktest;
using namespace hkproto;

namespace {

// The same size serves the image file, the VM start request and the munmap in TearDown, so all
// three follow this constant.
constexpr uint32_t kImageBytes = 64 * 1024;
constexpr uint32_t kLoad = 0x1000;  // guest physical address of the code
// The tests read guest memory at these addresses (0x1800, 0x1900 and 0x1a00), so they must match
// where the guest program keeps its packet, reply and results.
constexpr uint32_t kPacket = kLoad + 0x800, kReply = kLoad + 0x900, kResults = kLoad + 0xa00;
constexpr uint32_t kPacketBytes = 24;
constexpr uint16_t kBase = 0x600;
constexpr uint8_t kIrq = 11;

// Keeps the low 32 bits of a pointer for strmsg, so the address stays whole only for a buffer
// below 4 GiB, as in a 32-bit process.
uint32_t address_of(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// getmsg into the given buffers: answers the ioctl's result (-errno on failure).
int getmsg(int fd, strmsg& m, void* data, int32_t data_room, void* ctl, int32_t ctl_room) {
  // Each part holds its room, its length and its address; the ioctl fills in the lengths, which
  // the tests read from m afterwards, -1 meaning that the part is absent.
  m = strmsg{{data_room, 0, address_of(data)}, {ctl_room, 0, address_of(ctl)}};
  int r = ioctl(fd, VIOC_GETMSG, &m);
  // Results of zero and above pass through unchanged, so a caller can tell kMoreData from a
  // complete message.
  return r < 0 ? -errno : r;
}

// The default ctl_length of -1 sends no control part; any other value may be at most 4, the size
// of the local buffer.
int putmsg(int fd, const void* data, int32_t length, int32_t ctl_length = -1) {
  char ctl[4] = {};
  strmsg m{{0, length, address_of(data)}, {0, ctl_length, address_of(ctl)}};
  return ioctl(fd, VIOC_PUTMSG, &m) < 0 ? -errno : 0;
}

int bind(int fd, int32_t slot, uint16_t base = kBase, uint8_t irq = kIrq) {
  zpipInitT init{slot, base, irq, 0};
  return ioctl(fd, ZPIP_INIT, &init) < 0 ? -errno : 0;
}

// Runs the waiting call in a child that SIGALRM reaches again and again (so
// that one arriving before the call cannot leave it waiting); true when the
// call says it was interrupted.
bool interrupted(const std::function<bool()>& waiting_call) {
  return in_child([&] {
    // The zeroed flags leave SA_RESTART out, so a caught signal makes the call fail with EINTR
    // instead of restarting it. The empty handler is needed because SIGALRM would otherwise kill
    // the child.
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, nullptr);
    itimerval every{{0, 20000}, {0, 20000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    return waiting_call() ? 0 : 1;
  }) == 0;
}

// Fixture that runs a host kernel with the test module, one packet-device file (zpip_) and a guest
// in a child process. Tests bind zpip_, call start_vm, then follow the guest through its memory
// image.
class PacketDevice : public ::testing::Test {
 protected:
  // SetUp calls this after construction, so a derived fixture's override picks the guest program.
  virtual const char* guest_code() const { return ZPIP_GUEST_PATH; }
  void SetUp() override {
    ASSERT_TRUE(host_.start());
    ASSERT_TRUE(host_.load_test_module()) << host_.kernel_log();
    host_.use();
    module_node_ = host_.node("vm", "hktest", 0);
    zpip_node_ = host_.node("zpip", "zpip", 0);
    image_path_ = host_.dir() + "/image";
    image_ = make_guest_image(image_path_, guest_code(), kImageBytes, kLoad);
    ASSERT_NE(image_, nullptr);
    module_fd_ = open(module_node_.c_str(), O_RDWR);
    ASSERT_GE(module_fd_, 0);
    zpip_ = open(zpip_node_.c_str(), O_RDWR);
    ASSERT_GE(zpip_, 0);
  }
  void TearDown() override {
    // The check matters because kill with a pid of -1 would signal every process it may reach.
    // TearDown also runs after a failed SetUp, hence the tests on each member.
    if (vm_pid_ > 0) {
      kill(vm_pid_, SIGKILL);
      waitpid(vm_pid_, nullptr, 0);
    }
    if (image_) munmap(const_cast<unsigned char*>(image_), kImageBytes);
    if (zpip_ >= 0) close(zpip_);
    if (module_fd_ >= 0) close(module_fd_);
  }

  void start_vm() {
    vm_pid_ = fork();
    ASSERT_GE(vm_pid_, 0);
    if (vm_pid_ == 0) {
      // A copy left in the child would keep the file open after the test closes its own, and
      // ANewReaderTakesOverTheRange needs that close to be the last one.
      close(zpip_);  // the reader's file is the test's alone
      int dev = open(module_node_.c_str(), O_RDWR);
      int image = open(image_path_.c_str(), O_RDWR);
      // Real-mode segments count in 16-byte units: 0x1000 >> 4 is 0x100, which the processor turns
      // back into address 0x1000.
      testmod::VmStart v{image, kImageBytes, uint16_t(kLoad >> 4), 0, uint16_t(kLoad >> 4), 0x7f0, 0};
      // _exit skips the test program's exit handlers and buffered output, which the child
      // inherited from the fork.
      _exit(dev >= 0 && image >= 0 && ioctl(dev, testmod::kVmStart, &v) == 0 ? 3 : 4);
    }
  }
  void end_vm() {
    ASSERT_EQ(kill(vm_pid_, SIGKILL), 0);
    // Reaping the child means the process is gone before the caller checks for -ESRCH. Resetting
    // vm_pid_ then keeps TearDown from signalling a pid that may have been reused.
    ASSERT_EQ(waitpid(vm_pid_, nullptr, 0), vm_pid_);
    vm_pid_ = -1;
  }
  int irq_level() { return ioctl(module_fd_, testmod::kIrqLevel, kIrq); }
  uint32_t halts() {
    testmod::VmStats s{};
    // A failed query counts as 0 halts, so a caller polling for a count just keeps waiting.
    return ioctl(module_fd_, testmod::kVmStats, &s) == 0 ? s.halts : 0;
  }
  // Ends the guest's HLT: the test module's timer posts the VM's event.
  void wake_guest() {
    // Callers first wait until halts() has counted the HLT, so the event finds the guest asleep.
    testmod::TimerArm arm{0, 1, 0};
    ASSERT_EQ(ioctl(module_fd_, testmod::kTimerArm, &arm), 0);
    host_.tick(2);
  }
  uint8_t result(unsigned at) const { return image_[kResults + at]; }

  HostKernel host_;
  std::string module_node_, zpip_node_, image_path_;
  // Volatile because the guest's process changes this memory while the test polls it; each check
  // must load it again.
  volatile unsigned char* image_ = nullptr;
  int module_fd_ = -1, zpip_ = -1;
  pid_t vm_pid_ = -1;
};

TEST_F(PacketDevice, GuestPacketReachesTheReaderAndTheReplyGoesBack) {
  // Binding comes before the guest starts, so its first packet finds a reader.
  ASSERT_EQ(bind(zpip_, 0), 0);
  start_vm();

  // A small buffer takes the packet in two parts.
  char data[1024] = {}, ctl[4] = {};
  strmsg m;
  // Of the 24 bytes, 10 fit here and kMoreData announces the rest; the next call gets the
  // remaining 14.
  ASSERT_EQ(getmsg(zpip_, m, data, 10, ctl, 4), kMoreData);
  EXPECT_EQ(m.data.len, 10);
  EXPECT_EQ(m.ctl.len, -1) << "a packet has no control part";
  ASSERT_EQ(getmsg(zpip_, m, data + 10, 1024, ctl, 4), 0);
  ASSERT_EQ(m.data.len, int32_t(kPacketBytes - 10));
  for (uint32_t i = 0; i < kPacketBytes; ++i) EXPECT_EQ(uint8_t(data[i]), image_[kPacket + i]) << "byte " << i;

  char reply[40];
  // The 40 bytes run from a to z and then from a to n, so a shifted or cut reply shows up in the
  // comparison.
  for (size_t i = 0; i < sizeof reply; ++i) reply[i] = char('a' + i % 26);
  EXPECT_EQ(irq_level(), 0);
  ASSERT_EQ(putmsg(zpip_, reply, sizeof reply), 0);
  ASSERT_TRUE(eventually([&] { return result(5) == 1; })) << "the guest read its reply";
  // result(5): the guest's progress; 6 and 7: its status after the later sends.
  EXPECT_EQ(result(0) | result(1) << 8, int(sizeof reply)) << "the receive port answers the reply's length";
  EXPECT_EQ(result(2), kZpipReplyWaits | kZpipBound) << "status while the reply waits";
  EXPECT_EQ(result(3), uint8_t('a')) << "peek";
  EXPECT_EQ(result(4), kZpipBound) << "status once it was read";
  for (size_t i = 0; i < sizeof reply; ++i) EXPECT_EQ(image_[kReply + i], uint8_t(reply[i])) << "byte " << i;
  EXPECT_EQ(image_[kReply + sizeof reply], 0) << "nothing beyond the reply";
  EXPECT_EQ(irq_level(), 0) << "the line drops once the reply is read";
  // The guest has already done its one read, so this reply stays unread and holds the line up.
  ASSERT_EQ(putmsg(zpip_, reply, 4), 0);
  EXPECT_EQ(irq_level(), 1) << "the line is raised while a reply waits";

  // A byte the module passes to the session's server is a control message.
  ASSERT_EQ(ioctl(module_fd_, testmod::kServerNotice, kBase << 8 | 2), 1);
  ASSERT_EQ(getmsg(zpip_, m, data, 1024, ctl, 4), 0);
  EXPECT_EQ(m.ctl.len, 4);
  // The notice's argument was 0x600 << 8 | 2, or 0x60002; its low byte arrives here.
  EXPECT_EQ(ctl[0], 2);
  EXPECT_EQ(m.data.len, -1);

  end_vm();
  EXPECT_EQ(getmsg(zpip_, m, data, 1024, ctl, 4), -ESRCH) << "the VM has gone";
  EXPECT_EQ(putmsg(zpip_, reply, 4), -ESRCH);
}

// The reader closes its file while the VM lives: packets are refused; the
// next ZPIP_INIT for the same ports takes the range over.
TEST_F(PacketDevice, ANewReaderTakesOverTheRange) {
  ASSERT_EQ(bind(zpip_, 0), 0);
  start_vm();
  char data[1024], ctl[4], reply[2] = {'o', 'k'};
  strmsg m;
  ASSERT_EQ(getmsg(zpip_, m, data, 1024, ctl, 4), 0);
  ASSERT_EQ(putmsg(zpip_, reply, 2), 0);
  // Waiting for the halt as well as the progress byte makes sure that wake_guest does not come too
  // early.
  ASSERT_TRUE(eventually([&] { return result(5) == 1 && halts() == 1; }));
  close(zpip_);
  // Keeps TearDown from closing the number a second time if reopening fails.
  zpip_ = -1;
  wake_guest();
  ASSERT_TRUE(eventually([&] { return result(5) == 2 && halts() == 2; }));
  EXPECT_EQ(result(6), kZpipRefused) << "nobody reads the packets";

  zpip_ = open(zpip_node_.c_str(), O_RDWR);
  ASSERT_GE(zpip_, 0);
  ASSERT_EQ(bind(zpip_, 0), 0) << "the range has no reader";
  wake_guest();
  ASSERT_EQ(getmsg(zpip_, m, data, 1024, ctl, 4), 0);
  EXPECT_EQ(m.data.len, int32_t(kPacketBytes));
  ASSERT_TRUE(eventually([&] { return result(5) == 3; }));
  // The mask leaves out the other status bits, so only being bound and no longer refused is
  // checked.
  EXPECT_EQ(result(7) & (kZpipBound | kZpipRefused), kZpipBound);
}

TEST_F(PacketDevice, RefusesBadRequests) {
  char data[kZpipMaxPacket + 1] = {}, ctl[4];
  strmsg m;
  EXPECT_EQ(getmsg(zpip_, m, data, 16, ctl, 4), -EINVAL) << "not bound";
  // Yielding 0 on success keeps a stale errno from passing for the expected error.
  EXPECT_EQ(ioctl(zpip_, 0x4d27, 0) < 0 ? errno : 0, ENOTTY);
  // Each row changes one value of the valid binding (slot 0, kBase, kIrq), so the refusal is due
  // to that value. Base 0xfffc leaves four ports up to 0xffff, too few for the range.
  const struct {
    const char* what;
    int32_t slot;
    uint16_t base;
    uint8_t irq;
    int error;
  } binds[] = {
      {"a session that does not exist", 1, kBase, kIrq, -ESRCH},
      {"a negative slot", -1, kBase, kIrq, -EINVAL},
      {"ports beyond 0xffff", 0, 0xfffc, kIrq, -EINVAL},
      {"port base 0", 0, 0, kIrq, -EINVAL},
      {"no such interrupt line", 0, kBase, 16, -EINVAL},
  };
  for (const auto& b : binds) EXPECT_EQ(bind(zpip_, b.slot, b.base, b.irq), b.error) << b.what;
  // This succeeds only if the refused attempts above left the file unbound.
  ASSERT_EQ(bind(zpip_, 0), 0);
  EXPECT_EQ(bind(zpip_, 0, kBase + 8), -EBUSY) << "a file binds once";
  // A second, unbound file separates a range that is taken from a file that is already bound.
  int other = open(zpip_node_.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  EXPECT_EQ(bind(other, 0), -EBUSY) << "the range has its reader";
  EXPECT_EQ(bind(other, 0, kBase + 8), 0) << "another range of the same session";
  close(other);
  EXPECT_EQ(putmsg(zpip_, data, kZpipMaxPacket + 1), -ERANGE);
  EXPECT_EQ(putmsg(zpip_, data, 4, 4), -EINVAL) << "the guest has no control channel";
  // The largest size is accepted, even with no guest started; one byte more was refused above.
  EXPECT_EQ(putmsg(zpip_, data, kZpipMaxPacket), 0);
}

// A signal ends a getmsg that waits; the reader's range stays bound.
TEST_F(PacketDevice, SignalEndsTheWait) {
  // No guest is started, so no packet can end the wait before the signal does.
  ASSERT_EQ(bind(zpip_, 0), 0);
  EXPECT_TRUE(interrupted([&] {
    char data[64], ctl[4];
    strmsg m;
    return getmsg(zpip_, m, data, 64, ctl, 4) == -EINTR;
  }));
}

// The byte stream of a bound file: read gives the guest's packets' bytes in
// order, each write is one reply for the guest.
class ByteStream : public PacketDevice {
 protected:
  const char* guest_code() const override { return ZPIP_STREAM_GUEST_PATH; }
  // This guest has its own layout: progress at 0x1800, three length bytes from 0x1801, and replies
  // of 4 bytes each from 0x1810.
  static constexpr uint32_t kProgress = kLoad + 0x800, kReplyLengths = kProgress + 1, kReplies = kLoad + 0x810;
  uint8_t guest_byte(uint32_t at) const { return image_[at]; }
  bool readable(int timeout_ms) {
    pollfd p{zpip_, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
  }
  bool select_readable() {
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(zpip_, &reads);
    // A zero time-out makes select check once and return without waiting.
    timeval none{0, 0};
    return select(zpip_ + 1, &reads, nullptr, nullptr, &none) == 1 && FD_ISSET(zpip_, &reads);
  }
};

TEST_F(ByteStream, ReadsSpanAndSplitPacketsWritesArriveWhole) {
  char byte;
  EXPECT_EQ(read(zpip_, &byte, 1) < 0 ? errno : 0, EINVAL) << "not bound";
  ASSERT_EQ(bind(zpip_, 0), 0);
  EXPECT_FALSE(readable(0)) << "nothing sent yet";
  start_vm();
  ASSERT_TRUE(eventually([&] { return guest_byte(kProgress) == 1; })) << "the guest sent its packets";
  EXPECT_TRUE(readable(0)) << "poll";
  EXPECT_TRUE(select_readable()) << "select";

  // Packets of 2, 3, 1, 4 and 6 bytes, read 1, 2, 3 and then 1024 at a time.
  char buf[1024];
  std::vector<int> got;
  // The reads yield byte 0, then 1 and 2 (across the first packet boundary), then 3 to 5, then the
  // remaining 10. All packets are already queued, so the last read can collect them together.
  for (size_t want : {1, 2, 3, 1024}) {
    ssize_t n = read(zpip_, buf, want);
    ASSERT_GT(n, 0) << "read of " << want;
    got.insert(got.end(), buf, buf + n);
  }
  std::vector<int> sent(16);
  for (int i = 0; i < 16; ++i) sent[size_t(i)] = i;
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(readable(0)) << "all bytes read";
  EXPECT_FALSE(select_readable());

  const char words[3][4] = {{1, 0, 7, 0}, {3, 4, 9, 0}, {2, 0, 0x34, 0x12}};
  for (const auto& w : words) ASSERT_EQ(write(zpip_, w, 4), 4);
  // At least 2, not exactly 2, since the guest may have moved on to 3 before the poll looks.
  ASSERT_TRUE(eventually([&] { return guest_byte(kProgress) >= 2; })) << "the guest read its replies";
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(guest_byte(kReplyLengths + i), 4) << "reply " << i << " arrived as one";
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(guest_byte(kReplies + 4 * i + j), uint8_t(words[i][j]));
  }
  std::vector<char> too_long(kZpipMaxPacket + 1, 'x');
  EXPECT_EQ(write(zpip_, too_long.data(), too_long.size()) < 0 ? errno : 0, ERANGE);

  // Bytes the guest sent before its machine ended are read first, then 0.
  ASSERT_TRUE(eventually([&] { return guest_byte(kProgress) == 3; }));
  // Progress 3 was awaited first, so the guest's last bytes are queued before it is killed.
  end_vm();
  EXPECT_TRUE(readable(0)) << "the end is readable";
  ASSERT_EQ(read(zpip_, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "end");
  EXPECT_EQ(read(zpip_, buf, sizeof buf), 0) << "the machine has ended";
  EXPECT_EQ(write(zpip_, words[0], 4) < 0 ? errno : 0, ESRCH);
}

TEST_F(ByteStream, SignalEndsAWaitingRead) {
  ASSERT_EQ(bind(zpip_, 0), 0);
  EXPECT_TRUE(interrupted([&] {
    char buf[16];
    return read(zpip_, buf, sizeof buf) < 0 && errno == EINTR;
  }));
  int flags = fcntl(zpip_, F_GETFL);
  // Set only after the signal check, which needs a read that blocks; the other file flags are
  // kept.
  ASSERT_EQ(fcntl(zpip_, F_SETFL, flags | O_NONBLOCK), 0);
  char byte;
  EXPECT_EQ(read(zpip_, &byte, 1) < 0 ? errno : 0, EAGAIN) << "non-blocking";
}

}  // namespace
