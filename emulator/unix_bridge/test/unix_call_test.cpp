// The host system-call bridge in a native i386 process: each call's result
// and errno in the block against what the host gives the test, the refused
// numbers, pointers past guest memory and the emulator's own descriptors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "guest_fixture.h"
#include "script_host.h"
#include "host/host_layer.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "startup/em_state.h"
#include "swap_file/swap_file.h"
#include "unix_bridge/unix_call.h"

namespace {

using fixture::kStackBase;

// The guest's ESP. The bridge takes its request block from the top of the guest's stack, so kBlock
// is the same place as a linear address.
constexpr uint32_t kSp = 0x1000;
constexpr uint32_t kBlock = kStackBase + kSp;
// Scratch areas in guest memory, far enough apart that paths, data and result records do not
// overwrite each other.
constexpr uint32_t kPath = 0x30000, kPath2 = 0x30400, kBuffer = 0x31000, kRecord = 0x32000;
// The first address the bridge must refuse. The cases subtract a few bytes from it to make ranges
// that begin inside guest memory and end outside.
constexpr uint32_t kPastGuest = 0xB1000000;

// The bridge's own numbering and not the host kernel's: getpid is 28 here, but 20 on i386 Linux.
enum Call : uint32_t {
  kOpen = 1, kClose = 2, kRead = 3, kWrite = 4, kIoctl = 5, kLseek = 6, kUnlink = 8, kFcntl = 12, kFstat = 13,
  kStat = 15, kIsatty = 16, kPipe = 19, kMkdir = 21, kRmdir = 22, kGetdents = 23, kGetpid = 28, kGetuid = 30,
  kTime = 33, kUmask = 35, kDeviceControl = 37,
};

// What a guest finds in the block after a call: the host's result, -1 on failure, and the field
// that carries errno.
struct Answer {
  int32_t result;
  uint32_t error;
};

// call() plays the guest: it writes a request block onto the guest's stack, runs wnUnixCall and
// reads the same block back. Pointer arguments are guest linear addresses, so tests first place
// their paths and data with text() or memcpy, and compare the outcome with direct host calls.
class UnixCall : public fixture::Guest {
 protected:
  void SetUp() override {
    Guest::SetUp();
    protected_mode(false);
    frame().kernel.esp = kSp;
    // With -1 in both, no descriptor counts as the session node or the swap file, so files opened
    // by a test are not refused by chance.
    emSwapFd = -1;
    emParams.vxlsysfd = uint32_t(-1);
  }
  void TearDown() override {
    // These are globals and outlast the test. Descriptor numbers are reused after a close, so a
    // number left here could match another test's file.
    emSwapFd = -1;
    emParams.vxlsysfd = uint32_t(-1);
    Guest::TearDown();
  }
  Answer call(uint32_t number, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0, uint32_t a5 = 0) {
    // The block is written anew for each call, because the bridge puts its answer into it.
    unixcall_req req{number, 0x5a5a5a5a, 0, {a1, a2, a3, a4, a5, 0}};
    std::memcpy(guestLinear(kBlock), &req, sizeof req);
    DecodedInstruction insn{};
    // The routine returns 0 even when the host call fails; failure is reported only inside the
    // block.
    EXPECT_EQ(wnUnixCall(&insn), 0);
    std::memcpy(&req, guestLinear(kBlock), sizeof req);
    return {int32_t(req.result), req.callno};
  }
  // The size + 1 copies the terminating zero, which the path calls need.
  void text(uint32_t at, const std::string& s) { std::memcpy(guestLinear(at), s.c_str(), s.size() + 1); }
  std::string path(const char* name) { return dir() + "/" + name; }
};

TEST_F(UnixCall, FilesDirectoriesAndProcessCalls) {
  text(kPath, path("f"));
  // O_EXCL makes the call fail if the file exists, so success proves that the bridge created it.
  const Answer opened = call(kOpen, kPath, O_RDWR | O_CREAT | O_EXCL, 0640);
  ASSERT_GE(opened.result, 0);
  const uint32_t fd = uint32_t(opened.result);
  text(kBuffer, "hello");
  EXPECT_EQ(call(kWrite, fd, kBuffer, 5).result, 5);
  // Moving to offset 1 leaves four of the five bytes, so the read of 8 below returns 4 and "ello".
  // It goes to another part of the buffer so that the "hello" written earlier cannot pass for it.
  EXPECT_EQ(call(kLseek, fd, 1, SEEK_SET).result, 1);
  EXPECT_EQ(call(kRead, fd, kBuffer + 0x100, 8).result, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(guestLinear(kBuffer + 0x100)), 4), "ello");
  EXPECT_EQ(call(kFstat, fd, kRecord).result, 0);
  uint32_t size;
  uint16_t owner;
  std::memcpy(&size, guestLinear(kRecord + 20), 4);  // the i386 kernel's stat record
  // The owner field is only 16 bits wide in this record, hence the truncated comparison.
  std::memcpy(&owner, guestLinear(kRecord + 12), 2);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(owner, uint16_t(geteuid()));
  EXPECT_EQ(call(kIsatty, fd).result, 0);
  EXPECT_EQ(call(kClose, fd).result, 0);

  text(kPath2, dir());
  const Answer d = call(kOpen, kPath2, O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(d.result, 0);
  const Answer listed = call(kGetdents, uint32_t(d.result), kBuffer, 1024);
  EXPECT_GT(listed.result, 0);
  // The entries are raw directory records, so the name is searched for among all the bytes
  // returned.
  EXPECT_NE(std::string(reinterpret_cast<char*>(guestLinear(kBuffer)), size_t(listed.result)).find("f"), std::string::npos);
  call(kClose, uint32_t(d.result));

  EXPECT_EQ(call(kUnlink, kPath).result, 0);
  EXPECT_NE(access(path("f").c_str(), F_OK), 0);
  // The file is already gone, so the host's own unlink fails first and gives the result and errno
  // that the bridge's answer must match.
  errno = 0;
  const int host = unlink(path("f").c_str());
  const Answer again = call(kUnlink, kPath);
  EXPECT_EQ(again.result, host);
  EXPECT_EQ(again.error, uint32_t(errno));

  text(kPath, path("sub"));
  EXPECT_EQ(call(kMkdir, kPath, 0755).result, 0);
  struct stat st {};
  EXPECT_EQ(stat(path("sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(call(kRmdir, kPath).result, 0);

  EXPECT_EQ(call(kPipe, kRecord).result, 0);
  int32_t ends[2];
  std::memcpy(ends, guestLinear(kRecord), 8);
  // The test writes to the pipe directly and reads through the bridge, which shows that the
  // numbers stored in guest memory are real host descriptors.
  EXPECT_EQ(write(ends[1], "xy", 2), 2);
  EXPECT_EQ(call(kRead, uint32_t(ends[0]), kBuffer, 2).result, 2);
  close(ends[0]);
  close(ends[1]);

  const Answer t = call(kTime, kRecord);
  uint32_t stored;
  std::memcpy(&stored, guestLinear(kRecord), 4);
  // The two clocks are read at different moments, so a difference of two seconds is allowed.
  EXPECT_LE(std::abs(t.result - int32_t(time(nullptr))), 2);
  EXPECT_EQ(uint32_t(t.result), stored);
  EXPECT_LE(std::abs(call(kTime, 0).result - int32_t(time(nullptr))), 2) << "time with no record";
  EXPECT_EQ(call(kGetpid).result, getpid());
  EXPECT_EQ(call(kGetuid).result, int32_t(getuid()));
  // umask can only be read by setting it. This sets a known 022 for the bridge to return and keeps
  // the process's mask, which the last line restores while reading back the 077 set through the
  // bridge.
  const mode_t mask = umask(022);
  EXPECT_EQ(call(kUmask, 077).result, 022);
  EXPECT_EQ(umask(mask), 077);
}

TEST_F(UnixCall, RefusedNumbersAndTheErrnoField) {
  text(kPath, path("none"));
  // The failure comes first on purpose: it leaves ENOENT in errno, so the cases below can tell a
  // field that carries the old errno from one that is 0.
  const Answer failed = call(kUnlink, kPath);
  EXPECT_EQ(failed.result, -1);
  EXPECT_EQ(failed.error, uint32_t(ENOENT));
  // Refused numbers fall into two groups. 0, 26 and 27 report the errno left from before, while 38
  // and beyond report 0. The two largest values would be negative as signed numbers and must still
  // count as too high.
  const struct {
    uint32_t number;
    uint32_t error;  // what the errno field holds
  } cases[] = {{0, ENOENT}, {26, ENOENT}, {27, ENOENT}, {38, 0}, {0x80000000u, 0}, {0xffffffffu, 0}};
  for (const auto& c : cases) {
    const Answer a = call(c.number);
    EXPECT_EQ(a.result, -1) << c.number;
    EXPECT_EQ(a.error, c.error) << c.number;
  }
  // After a successful call the field holds the errno as the last failure left it.
  EXPECT_EQ(call(kGetpid).error, uint32_t(ENOENT));
}

// Pointers whose range reaches past guest memory: -1 with EFAULT, and the
// call is not made (the file keeps its place, nothing is created).
TEST_F(UnixCall, PointersPastGuestMemoryAreRefused) {
  const int fd = open(path("data").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abcdef", 6), 6);
  // Back to the start, so that a read that did take place would show as a moved file position.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  // Most ranges straddle the end: a 4-byte read starting 2 below it, or the 16-byte lock record
  // starting 8 below. The length 0xffffffff is different: added to kBuffer in 32 bits it wraps to
  // 0x30fff, which looks like a low address, so the check must not rely on a wrapped sum.
  const struct {
    const char* what;
    uint32_t number, a1, a2, a3;
  } cases[] = {
      {"read across the memory image", kRead, uint32_t(fd), kPastGuest - 2, 4},
      {"read with a length past 4 GB", kRead, uint32_t(fd), kBuffer, 0xffffffffu},
      {"write from the memory image", kWrite, uint32_t(fd), kPastGuest, 1},
      {"path at the top of guest memory", kOpen, kPastGuest - 16, O_RDWR | O_CREAT, 0600},
      {"stat's record across the image", kStat, kPath, kPastGuest - 32, 0},
      {"fstat's record in the emulator", kFstat, uint32_t(fd), 0xBF000000u, 0},
      {"pipe's record", kPipe, kPastGuest - 4, 0, 0},
      {"time's record", kTime, kPastGuest - 2, 0, 0},
      {"getdents' buffer", kGetdents, uint32_t(fd), kPastGuest - 0x100, 0x200},
      {"fcntl's lock record", kFcntl, uint32_t(fd), F_GETLK, kPastGuest - 8},
      {"ioctl's argument", kIoctl, uint32_t(fd), FIONREAD, kPastGuest},
  };
  // Makes the path of the stat case valid, leaving its record as the only reason for refusal.
  text(kPath, path("data"));
  for (const auto& c : cases) {
    const Answer a = call(c.number, c.a1, c.a2, c.a3);
    EXPECT_EQ(a.result, -1) << c.what;
    EXPECT_EQ(a.error, uint32_t(EFAULT)) << c.what;
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "nothing was read";
  char buf[8] = {};
  // Eight bytes are asked for and six returned, so the refused write neither changed nor
  // lengthened the file.
  EXPECT_EQ(pread(fd, buf, 8, 0), 6);
  EXPECT_STREQ(buf, "abcdef");
  close(fd);
}

// The session node, the log and the swap file are the emulator's: every
// call on them is refused with EBADF, and the log goes on.
TEST_F(UnixCall, TheEmulatorsOwnDescriptorsAreRefused) {
  // Ordinary files serve here, because the refusal goes by descriptor number and not by what the
  // descriptor refers to.
  const int node = open(path("node").c_str(), O_RDWR | O_CREAT, 0600);
  const int swap = open(path("swap").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(node, 0);
  ASSERT_GE(swap, 0);
  emParams.vxlsysfd = uint32_t(node);
  emSwapFd = swap;
  const uint32_t log = uint32_t(emLogFd());
  ASSERT_GE(int32_t(log), 0);
  // The three descriptors are spread over the calls that take one. EBADF is what a guest would get
  // for a number that is not open.
  const struct {
    const char* what;
    uint32_t number, a1, a2, a3;
  } cases[] = {
      {"close of the log", kClose, log, 0, 0},
      {"write to the log", kWrite, log, kBuffer, 1},
      {"ioctl on the session node", kIoctl, uint32_t(node), 0, kRecord},
      {"read of the session node", kRead, uint32_t(node), kBuffer, 1},
      {"lseek in the swap file", kLseek, uint32_t(swap), 0, 0},
      {"fstat of the swap file", kFstat, uint32_t(swap), kRecord, 0},
      {"fcntl on the log", kFcntl, log, F_GETFL, 0},
      {"isatty of the log", kIsatty, log, 0, 0},
      {"device control on the node", kDeviceControl, uint32_t(node), 0, 0},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.number, c.a1, c.a2, c.a3);
    EXPECT_EQ(a.result, -1) << c.what;
    EXPECT_EQ(a.error, uint32_t(EBADF)) << c.what;
  }
  // Shows that the refused close and write had no effect on the log's descriptor.
  emLog("still logging\n");
  EXPECT_NE(log_text().find("still logging\n"), std::string::npos);
  EXPECT_NE(fcntl(int(log), F_GETFD), -1) << "the log stays open";
  close(node);
  close(swap);
}

TEST_F(UnixCall, LocksAndIsattyOnAFile) {
  const int fd = open(path("locked").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  // A write lock on the first ten bytes of the file.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 10;
  static_assert(sizeof lock == 16, "the i386 lock record");
  std::memcpy(guestLinear(kRecord), &lock, sizeof lock);
  EXPECT_EQ(call(kFcntl, uint32_t(fd), F_SETLK, kRecord).result, 0);
  // F_GETLK asks whether this lock could be placed. It overwrites the record with a conflicting
  // lock, or sets the type to F_UNLCK when there is none, so the record is copied in again before
  // and out after.
  lock.l_type = F_RDLCK;
  std::memcpy(guestLinear(kRecord), &lock, sizeof lock);
  EXPECT_EQ(call(kFcntl, uint32_t(fd), F_GETLK, kRecord).result, 0);
  std::memcpy(&lock, guestLinear(kRecord), sizeof lock);
  EXPECT_EQ(lock.l_type, F_UNLCK) << "the process's own lock does not conflict";
  EXPECT_EQ(call(kFcntl, uint32_t(fd), F_GETFL, 0).result, fcntl(fd, F_GETFL));
  const Answer beyond = call(kFcntl, uint32_t(fd), 12, kRecord);  // no command of the i386 fcntl
  EXPECT_EQ(beyond.result, -1);
  EXPECT_EQ(beyond.error, uint32_t(EINVAL));

  text(kPath, path("none"));
  // Plants a known errno. The host's isatty sets its own errno for a regular file, so finding
  // ENOENT afterwards proves that the bridge kept the earlier value.
  call(kUnlink, kPath);  // errno ENOENT
  const Answer tty = call(kIsatty, uint32_t(fd));
  EXPECT_EQ(tty.result, 0);
  EXPECT_EQ(tty.error, uint32_t(ENOENT)) << "isatty keeps errno";

  close(fd);
}

// The device control's block {a2, -1, a4, a3 ? a5 : 0} and its result rule,
// through the test host's CD request.
TEST_F(UnixCall, DeviceControlBlockAndResultRule) {
  // Held in 64 bits so that it differs from every 32-bit value the fourth word could take,
  // 0xffffffff included.
  constexpr int64_t kKept = -1;
  // With a3 0 the fourth word goes in as 0, and an answer of 0 stands only if the request has put
  // a5 there: 5 gives 0, while 0x77 or an untouched 0 gives -1. With a3 set the word goes in as a5
  // and is not checked afterwards. An answer other than 0 is passed on as it is.
  const struct {
    const char* what;
    uint32_t a3;
    int32_t answer;
    int64_t fourth;  // what the request leaves in the block's fourth word, or kKept
    std::array<uint32_t, 4> block;
    int32_t result;
  } cases[] = {
      {"a3 set: the fourth word is a5", 1, 0, 0x77, {2, 0xffffffff, 4, 5}, 0},
      {"a3 0: the request filled in a5", 0, 0, 5, {2, 0xffffffff, 4, 0}, 0},
      {"a3 0: a fourth word other than a5", 0, 0, 0x77, {2, 0xffffffff, 4, 0}, -1},
      {"a3 0: the fourth word left at 0", 0, 0, kKept, {2, 0xffffffff, 4, 0}, -1},
      {"a failing request keeps its result", 0, -1, 5, {2, 0xffffffff, 4, 0}, -1},
      {"another result stays", 1, 7, kKept, {2, 0xffffffff, 4, 5}, 7},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that the size of 1 below means exactly one request was made.
    script::host().cd_blocks.clear();
    script::host().cd_answer = [&](int fd, uint32_t* block) {
      EXPECT_EQ(fd, 9);
      if (c.fourth != kKept) block[3] = uint32_t(c.fourth);
      return c.answer;
    };
    const Answer a = call(kDeviceControl, 9, 2, c.a3, 4, 5);
    EXPECT_EQ(a.result, c.result) << c.what;
    ASSERT_EQ(script::host().cd_blocks.size(), 1u) << c.what;
    // The recorded block is the one the request received, before cd_answer changed it; the case
    // that fills in 5 therefore still expects 0 in the fourth word.
    EXPECT_EQ(script::host().cd_blocks[0], c.block) << c.what;
  }
}

TEST_F(UnixCall, AnUnreadableBlockChangesNothing) {
  frame().kernel.esp = 0xfff0;  // the block would end past SS's limit of 0xffff
  // A marker: since no block could be read there is nowhere to put an answer, and the guest's EAX
  // must not be used for one either.
  frame().eax = 0x1234;
  DecodedInstruction insn{};
  EXPECT_EQ(wnUnixCall(&insn), 0);
  EXPECT_EQ(frame().eax, 0x1234u);
  EXPECT_NE(log_text().find("CATCH_FAULT:Exception caught wnUnixCall.\n"), std::string::npos);
}

}  // namespace
