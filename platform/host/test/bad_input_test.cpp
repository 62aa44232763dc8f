// Clients that misbehave on the host kernel's socket are dropped; the others
// are served.
#include <gtest/gtest.h>

#include <hkproto/protocol.h>
#include <hkproto/wire.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host_fixture.h"
#include "testmod_abi.h"

using namespace hktest;
using hkproto::Op;
using hkproto::Reply;
using hkproto::Request;

namespace {

// gtest builds a new fixture for each test, so each one starts its own host kernel and module. The
// file fd_ is the well-behaved client beside the channels made by raw(): its calls must go on
// working whatever those do.
class BadInput : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body but not TearDown(), which then closes the initial
  // -1 and just gets EBADF.
  void SetUp() override {
    ASSERT_TRUE(host_.start());
    ASSERT_TRUE(host_.load_test_module());
    host_.use();
    node_ = host_.node("t0", "hktest", 0);
    fd_ = open(node_.c_str(), O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  // A channel of this process, speaking the protocol by hand.
  int raw(bool hello) {
    int s = hkproto::channel_socket();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/hk.sock", host_.dir().c_str());
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The hello takes 1 as its second field, and the answered requests of the tests go on from 2.
    // With hello false the channel stays unintroduced, for the cases that test exactly that.
    if (hello) {
      EXPECT_EQ(call(s, {uint32_t(Op::Hello), 1, 0, 0, 0, 0}), 0);
    }
    return s;
  }

  // Doesn't wait for the answer, so a test can leave a request in flight. call() is this followed
  // by answer().
  static bool send(int s, const Request& r, const int* fds = nullptr, size_t nfds = 0, const std::string& payload = "") {
    return hkproto::send_message(s, &r, sizeof r, payload.data(), payload.size(), fds, nfds);
  }

  // The result of the answer, or 1000 when the host kernel hung up.
  static int answer(int s) {
    std::vector<char> buf(hkproto::kMaxMessage);
    std::vector<int> fds;
    size_t len = 0;
    auto got = hkproto::recv_message(s, buf.data(), &len, fds);
    // Descriptors that come with an answer are closed here so that they don't pile up. A test that
    // needs them has to call recv_message itself.
    for (int fd : fds) close(fd);
    // An answer shorter than a Reply counts as a hang-up too. 1000 can't be mistaken for the 0 or
    // -errno that the tests expect as results.
    if (got != hkproto::RecvResult::Ok || len < sizeof(Reply)) return 1000;
    Reply reply;
    memcpy(&reply, buf.data(), sizeof reply);
    return reply.result;
  }

  // A failed send gives 2000, not 1000, so it can't pass for the hang-up that a case expects.
  static int call(int s, const Request& r, const int* fds = nullptr, size_t nfds = 0, const std::string& payload = "") {
    return send(s, r, fds, nfds, payload) ? answer(s) : 2000;
  }

  // Asks through fd_, not through a raw channel, so the count can be read while a raw channel's
  // request is asleep.
  unsigned waiters() {
    testmod::Stats st{};
    EXPECT_EQ(ioctl(fd_, testmod::kStats, &st), 0);
    return st.waiters;
  }

  HostKernel host_;
  std::string node_;
  int fd_ = -1;
};

// Must stay equal to the number answer() returns for a hang-up.
constexpr int kHungUp = 1000;

TEST_F(BadInput, MalformedRequestsAreRefusedOrDropped) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  struct Case {
    const char* what;
    bool hello;
    std::function<int(int)> run;
    int expected;
  } cases[] = {
      {"short message", false, [](int s) { return write(s, "ab", 2) == 2 ? answer(s) : 0; }, kHungUp},
      {"request before hello", false, [&](int s) { return call(s, {uint32_t(Op::Ioctl), 1, 1, 0, 0, 0}, &fd_, 1); },
       kHungUp},
      {"second hello", true, [](int s) { return call(s, {uint32_t(Op::Hello), 2, 0, 0, 0, 0}); }, -EINVAL},
      {"unknown operation", true, [](int s) { return call(s, {77, 2, 0, 0, 0, 0}); }, -EINVAL},
      {"ioctl without a descriptor", true, [](int s) { return call(s, {uint32_t(Op::Ioctl), 2, 1, 0, 0, 0}); },
       -EBADF},
      {"ioctl on a pipe", true,
       [&](int s) { return call(s, {uint32_t(Op::Ioctl), 2, 1, 0, 0, 0}, pipefd, 1); }, -EBADF},
      {"read of huge length into nowhere", true,
       [&](int s) {
         // The byte gives the read something to fetch. This case is refused without taking it, and
         // the next case, a one-byte read to address 16, queues none of its own, so the order of
         // the two matters.
         if (write(fd_, "x", 1) != 1) return 0;
         // Address 16 plus length 0xfffffff0 is 0x100000000, which wraps to 0 in 32 bits: a range
         // check on the sum alone would let it pass.
         return call(s, {uint32_t(Op::Read), 2, 16, 0xfffffff0u, 0, 0}, &fd_, 1);
       },
       -EINVAL},
      {"read into a bad buffer", true,
       [&](int s) { return call(s, {uint32_t(Op::Read), 2, 16, 1, 0, 0}, &fd_, 1); }, -EFAULT},
      {"poll events not matching descriptors", true,
       [&](int s) { return call(s, {uint32_t(Op::Poll), 2, 0, 0, 0, 0}, &fd_, 1, "abcdef"); }, -EINVAL},
      {"message too long", true,
       [](int s) { return call(s, {uint32_t(Op::Ioctl), 2, 1, 0, 0, 0}, nullptr, 0, std::string(8192, 'x')); },
       kHungUp},
      {"administration as a plain request", true, [](int s) { return call(s, {uint32_t(Op::Tick), 2, 1u << 30, 0, 0, 0}); },
       0},
  };
  // Every case gets a channel of its own, because several of them end with the channel dropped.
  for (const Case& c : cases) {
    int s = raw(c.hello);
    EXPECT_EQ(c.run(s), c.expected) << c.what;
    close(s);
    EXPECT_EQ(ioctl(fd_, testmod::kWhoAmI, 0), getpid()) << c.what;
  }
  close(pipefd[0]);
  close(pipefd[1]);
}

// A client that speaks the protocol itself and keeps every descriptor a
// device mapping hands it reaches the mapped page and nothing else of kernel
// memory: not the module's other data, not its process LDT.
TEST_F(BadInput, AMappingHandsOverTheMappedPageAlone) {
  ASSERT_EQ(ioctl(fd_, testmod::kPublish, 0), 0);  // a kernel word and LDT entries elsewhere
  ASSERT_EQ(ioctl(fd_, testmod::kPagePut, 0x0d15ea5e), 0);
  int s = raw(true);
  // The protection sits in the low byte and the mapping flags start at bit 8. The shift binds
  // tighter than the or, so this is 3 | 1 << 8 = 0x103.
  const uint32_t shared_rw = PROT_READ | PROT_WRITE | MAP_SHARED << 8;
  ASSERT_TRUE(send(s, {uint32_t(Op::Mmap), 2, 0x40000000u, 4096, shared_rw, 0}, &fd_, 1));
  std::vector<char> buf(hkproto::kMaxMessage);
  std::vector<int> fds;
  size_t len = 0;
  // Received directly, since answer() would close the descriptors and throw away the segment that
  // follows the Reply.
  ASSERT_EQ(hkproto::recv_message(s, buf.data(), &len, fds), hkproto::RecvResult::Ok);
  Reply reply;
  ASSERT_GE(len, sizeof reply);
  memcpy(&reply, buf.data(), sizeof reply);
  ASSERT_EQ(reply.result, 0);
  // The exact length proves that a single segment follows the Reply.
  ASSERT_EQ(len, sizeof reply + sizeof(hkproto::MapSegment));
  hkproto::MapSegment seg;
  memcpy(&seg, buf.data() + sizeof reply, sizeof seg);
  EXPECT_EQ(seg.offset, 0u);
  EXPECT_EQ(seg.length, 4096u);
  ASSERT_EQ(fds.size(), 1u) << "one file for the one page";
  // The segment names its file by position in the received descriptors, so with one descriptor 0
  // is the one valid value.
  ASSERT_EQ(seg.file, 0u);
  struct stat st;
  ASSERT_EQ(fstat(fds[0], &st), 0);
  EXPECT_EQ(st.st_size, 4096) << "the descriptor reaches beyond the mapped page";
  // Everything the descriptor reaches, read as the client can.
  std::vector<uint32_t> words(size_t(st.st_size) / 4);
  ASSERT_EQ(pread(fds[0], words.data(), words.size() * 4, 0), ssize_t(words.size() * 4));
  // file_offset counts bytes while words holds 4-byte units, hence the division.
  EXPECT_EQ(words[seg.file_offset / 4], 0x0d15ea5eu) << "the device's page";
  for (size_t i = 0; i < words.size(); ++i)
    ASSERT_NE(words[i], testmod::kKernelWord) << "other kernel memory at byte " << i * 4;
  void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], off_t(seg.file_offset));
  ASSERT_NE(m, MAP_FAILED);
  *static_cast<volatile uint32_t*>(m) = 0xfeedf00d;
  EXPECT_EQ(uint32_t(ioctl(fd_, testmod::kPageGet, 0)), 0xfeedf00du) << "the module sees the client's write";
  munmap(m, 4096);
  for (int fd : fds) close(fd);
  close(s);
}

TEST_F(BadInput, SecondRequestInFlightDropsTheClient) {
  int s = raw(true);
  ASSERT_TRUE(send(s, {uint32_t(Op::Ioctl), 2, testmod::kWait, 0, 0, 0}, &fd_, 1));
  // The second request must find the first one asleep in the module. Sent earlier, it might be
  // judged before the wait had begun.
  ASSERT_TRUE(eventually([&] { return waiters() == 1; }));
  ASSERT_TRUE(send(s, {uint32_t(Op::Ioctl), 3, testmod::kWhoAmI, 0, 0, 0}, &fd_, 1));
  // The sleeper ends as if killed, and the channel closes.
  EXPECT_TRUE(eventually([&] { return waiters() == 0; }));
  std::vector<int> answers;
  int a;
  while ((a = answer(s)) != kHungUp) answers.push_back(a);
  // There may be no answer at all before the hang-up. If there are some, none may be a success,
  // such as the pid that the second request asks for.
  for (int v : answers) EXPECT_EQ(v, -EINTR);
  close(s);
}

TEST_F(BadInput, ChannelUsedByAnotherProcessIsDropped) {
  int s = raw(true);
  // A child speaking on its parent's channel would act as the parent.
  int status = in_child([&] {
    return call(s, {uint32_t(Op::Ioctl), 2, testmod::kWhoAmI, 0, 0, 0}, &fd_, 1) == kHungUp ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // The parent's end is dead as well: the channel itself was dropped, not just the child's request
  // refused.
  EXPECT_EQ(answer(s), kHungUp);
  close(s);
}

TEST_F(BadInput, ClientDyingMidRequest) {
  int status = in_child([&] {
    int s = raw(true);
    if (!send(s, {uint32_t(Op::Ioctl), 2, testmod::kWait, 0, 0, 0}, &fd_, 1)) return 1;
    while (waiters() == 0) usleep(1000);
    return 0;  // exits with the request asleep in the module
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(eventually([&] { return waiters() == 0; }));
}

TEST_F(BadInput, FloodOfInterruptsAndOpens) {
  int status = in_child([&] {
    int s = raw(true);
    // Nobody reads answers here. Without O_NONBLOCK a full socket would block the child for good;
    // with it, send() fails and the loop ends.
    fcntl(s, F_SETFL, O_NONBLOCK);
    Request intr{uint32_t(Op::Interrupt), 0, 12345, 0, 0, 0};
    for (int i = 0; i < 20000; ++i)
      if (!send(s, intr)) break;
    int node = open(node_.c_str(), O_RDONLY);
    for (int i = 0; i < 200; ++i) {
      int c = raw(true);
      // The answers are left unread and the channels unclosed, so the child's exit abandons them
      // all at once.
      send(c, {uint32_t(Op::Open), 2, O_RDWR, 0, 0, 0}, &node, 1);
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ioctl(fd_, testmod::kWhoAmI, 0), getpid());
  EXPECT_TRUE(eventually([&] {
    testmod::Stats st{};
    ioctl(fd_, testmod::kStats, &st);
    // The one open file left over is fd_. If all 200 opens, the child's node and fd_ were served,
    // that is 202 opens against 201 releases.
    return st.opens == st.releases + 1;
  }));
}

}  // namespace
