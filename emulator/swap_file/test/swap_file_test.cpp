// The Windows swap file in a temporary directory, with the kernel module's
// VXL_MMAP and VXL_MUNMAP recorded by the test host layer: create, grow up
// to 80 MB, shrink and close, the queries, and the failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest_fixture.h"
#include "host/host_layer.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "swap_file/swap_file.h"
#include "trace/trace_mask.h"

namespace {

using fixture::kDataBase;

// Spelled out here and not taken from swap_file.h, so a changed address or limit there fails these
// tests.
constexpr uint32_t kAddr = 0xB9C00000;
constexpr uint32_t k80MB = 0x5000000;

// Reads emSwapFd when called, so the expectation must be built after the create and while that
// file is still open. The 3 is the read-write protection carried in the address word.
sysCallT mmap_of(uint32_t address, uint32_t length, uint32_t offset) {
  return {VXL_MMAP, uint32_t(emSwapFd), address | 3, length, offset};
}
sysCallT munmap_of(uint32_t address, uint32_t length) { return {VXL_MUNMAP, address, length, 0, 0}; }

// Order counts: an unmapping expected before a mapping must also have been sent before it.
bool same(const std::vector<sysCallT>& got, const std::vector<sysCallT>& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::memcmp(&got[i], &want[i], sizeof(sysCallT)) != 0) return false;
  return true;
}

std::string show(const std::vector<sysCallT>& calls) {
  std::string s;
  char line[96];
  for (const sysCallT& c : calls) {
    std::snprintf(line, sizeof line, "{%#x, %#x, %#x, %#x, %#x} ", c.command, c.a1, c.a2, c.a3, c.a4);
    s += line;
  }
  return s;
}

// Each test runs wnPageFile on a guest frame with real files in its own empty directory, while the
// kernel module's answers are scripted. Tests therefore check three things: the frame's registers,
// the requests recorded, and the file itself.
class SwapFile : public fixture::Guest {
 protected:
  void SetUp() override {
    Guest::SetUp();
    protected_mode(true);
    emParams.vxlsysfd = 5;
    emParams.flags = 0;
    std::memset(emParams.swap_path, 0, sizeof emParams.swap_path);
    swap_dir_ = dir() + "/swap";
    ASSERT_EQ(mkdir(swap_dir_.c_str(), 0700), 0);
    std::snprintf(emParams.swap_path, sizeof emParams.swap_path, "%s/win386.swp", swap_dir_.c_str());
    emSwapFd = -1;
    emSwapSize = 0;
    // The lambda reads the two members at each request, so a test can make the next mapping or
    // unmapping fail by setting one to -1.
    script::host().answer = [this](sysCallT& c) { return c.command == VXL_MMAP ? mmap_answer : munmap_answer; };
    // Some tests change the current directory; TearDown goes back before the base class cleans up.
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
  }
  void TearDown() override {
    // Closed directly and not through sub-function 3, so cleaning up needs no answer from the
    // scripted module.
    if (emSwapFd >= 0) close(emSwapFd);
    emSwapFd = -1;
    emSwapSize = 0;
    emParams.vxlsysfd = uint32_t(-1);
    EXPECT_EQ(chdir(cwd_), 0);
    Guest::TearDown();
  }
  // All four registers are set on each call, so nothing carries over from the last answer. ESI
  // defaults to 0, which selects the parameter block's path.
  int run(uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t esi = 0) {
    frame().eax = eax;
    frame().ebx = ebx;
    frame().ecx = ecx;
    frame().esi = esi;
    DecodedInstruction insn{};
    return wnPageFile(&insn);
  }
  // Clears the record afterwards, so the next check sees only the requests made since this one.
  void requests_are(const std::vector<sysCallT>& want) {
    EXPECT_TRUE(same(script::host().requests, want)) << show(script::host().requests) << " wanted " << show(want);
    script::host().requests.clear();
  }
  // Asks the descriptor, since the file no longer has a name to look up.
  uint64_t swap_bytes() {
    struct stat st {};
    EXPECT_EQ(fstat(emSwapFd, &st), 0);
    return uint64_t(st.st_size);
  }
  // With -A, hidden names count too, so any file left behind is noticed.
  bool dir_empty() {
    std::string cmd = "test -z \"$(ls -A " + swap_dir_ + ")\"";
    return std::system(cmd.c_str()) == 0;
  }
  // Whether any descriptor of this process still holds the file of (dev,
  // ino) with that size (a new file may take a freed inode number).
  static bool held(const struct stat& file) {
    for (int fd = 0; fd < 1024; ++fd) {
      struct stat st {};
      if (fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino && st.st_size == file.st_size)
        return true;
    }
    return false;
  }
  std::string swap_dir_;
  int32_t mmap_answer = 0, munmap_answer = 0;
  char cwd_[4096];
};

TEST_F(SwapFile, CreateFromTheParameterBlocksPathIsUnlinkedAndMapped) {
  EXPECT_EQ(run(1, 0, 0x100), 0);
  EXPECT_EQ(frame().eax, kAddr) << "the mapping's address: the module answers 0 for a mapping made";
  EXPECT_EQ(frame().ecx, 0x100u);
  ASSERT_GE(emSwapFd, 0);
  // 0x100 KB is 0x40000 bytes, mapped from the start of the file.
  requests_are({mmap_of(kAddr, 0x40000, 0)});
  EXPECT_EQ(swap_bytes(), 0x40000u);
  EXPECT_TRUE(dir_empty()) << "the name is removed at once";
}

TEST_F(SwapFile, TheSizeFollowsTheFreeSpace) {
  struct statfs fs {};
  ASSERT_EQ(statfs(dir().c_str(), &fs), 0);
  const uint64_t free = uint64_t(fs.f_bsize) * fs.f_bfree;
  // Rounding the third before comparing gives the same result as the code's rounding afterwards,
  // because 80 MB is a whole number of pages.
  const uint64_t third = (free / 3 + 4095) & ~uint64_t(4095);
  EXPECT_EQ(run(1, 0, 0xffffffff), 0);  // the maximum cut to 80 MB
  const uint64_t want = third < k80MB ? third : k80MB;
  EXPECT_EQ(frame().ecx, uint32_t(want / 1024));
  EXPECT_EQ(swap_bytes(), want);
}

// On a small tmpfs (mounted in a mount namespace of a child of the test)
// the size is a third of the free space, and a minimum the rest cannot
// hold creates nothing.
TEST_F(SwapFile, OnASmallTmpfsTheSizeIsAThirdOfTheFreeSpace) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An EXPECT failing in the child would not reach the parent's results, so the child reports
    // through stderr and its exit status. _exit also skips the parent's exit handlers and the
    // fixture's TearDown.
    auto fail = [](const char* what) {
      std::fprintf(stderr, "%s\n", what);
      _exit(1);
    };
    // Needs the right to mount; without it the test fails here. Making the tree private first
    // keeps the tmpfs from spreading outside the child's namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", swap_dir_.c_str(), "tmpfs", 0, "size=3m") != 0)
      fail("no tmpfs of 3 MB");
    run(1, 2600, 0xffffffff);  // 2600 KB must stay free: more than 3 MB less a third
    if (frame().eax != 0 || frame().ecx != 0 || emSwapFd != -1 || !dir_empty()) fail("the minimum was not kept");
    // The refused create left no file, so all 3072 KB are still free and a third is 1024 KB.
    run(1, 0, 0xffffffff);
    if (frame().eax != kAddr || frame().ecx != 1024) fail("not a third of 3 MB");
    struct stat st {};
    if (fstat(emSwapFd, &st) != 0 || st.st_size != 0x100000) fail("the file is not 1 MB");
    // A grow is not held to a third of the free space: 1024 KB more gives 2048, and EAX keeps the
    // sub-function's number.
    run(2, 0, 1024);
    if (frame().eax != 2 || frame().ecx != 2048) fail("the grow to 2 MB");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(SwapFile, FailuresOfCreateAnswerZeroAndCreateNothing) {
  const struct {
    const char* what;
    const char* path;  // the parameter block's; null: the default in the test's directory
    uint32_t minimum_kb;
    int32_t mmap_answer;
    const char* line;
  } cases[] = {
      {"an empty path", "", 0, 0, "wnPageFile: swapFile is missing\n"},
      {"too little free space for the minimum", nullptr, 0xffffffff, 0, "wnPageFile: not enough freeSpace \nfreeSpace "},
      {"the mapping refused", nullptr, 0, -1, "wnPageFile: ERROR: emMmap failed: size = 40000, errno "},
      {"a directory that does not exist", "/nonexistent-dir/win386.swp", 0, 0, "wnPageFile: not enough freeSpace"},
  };
  // The minimum of 0xffffffff KB is about 4 TB, more than the test's disk is taken to have free.
  // For the missing directory statfs fails and counts as 0 bytes, so the refusal comes from the
  // space check, before any open.
  for (const auto& c : cases) {
    std::snprintf(emParams.swap_path, sizeof emParams.swap_path, "%s",
                  c.path ? c.path : (swap_dir_ + "/win386.swp").c_str());
    mmap_answer = c.mmap_answer;
    // Only log text written after this point is searched, so a line from an earlier case cannot
    // satisfy this one.
    const size_t before = log_text().size();
    frame().eax = 0x1234;
    EXPECT_EQ(run(1, c.minimum_kb, 0x100), 0) << c.what;
    EXPECT_EQ(frame().eax, 0u) << c.what;
    EXPECT_EQ(frame().ecx, 0u) << c.what;
    EXPECT_EQ(emSwapFd, -1) << c.what;
    EXPECT_NE(log_text().find(c.line, before), std::string::npos) << c.what << "\n" << log_text();
    EXPECT_TRUE(dir_empty()) << c.what;
  }
}

TEST_F(SwapFile, GrowToEightyMegabytesThenShrinkAndClose) {
  ASSERT_EQ(run(1, 0, 0x100), 0);
  script::host().requests.clear();
  // Kept because emSwapFd is -1 after the close, when the old number is checked.
  const int fd = emSwapFd;
  // 81920 KB less the 256 already there is 81664, which lands exactly on the limit without being
  // cut.
  EXPECT_EQ(run(2, 0, (k80MB - 0x40000) / 1024), 0);
  EXPECT_EQ(frame().eax, 2u);
  EXPECT_EQ(frame().ecx, k80MB / 1024);
  requests_are({mmap_of(kAddr + 0x40000, k80MB - 0x40000, 0x40000)});
  EXPECT_EQ(swap_bytes(), k80MB);

  // 1 KB rounds up to a page, but no room is left, so the amount is cut to 0 and no request is
  // sent.
  EXPECT_EQ(run(2, 0, 1), 0);
  EXPECT_EQ(frame().eax, 0u) << "nothing left to grow";
  EXPECT_EQ(frame().ecx, k80MB / 1024);
  requests_are({});

  EXPECT_EQ(run(2, 0, uint32_t(-0x100)), 0);  // 256 KB less
  EXPECT_EQ(frame().eax, 2u);
  EXPECT_EQ(frame().ecx, (k80MB - 0x40000) / 1024);
  // Only the tail goes: 0x40000 bytes from 0xBEBC0000, while the start of the mapping stays in
  // place.
  requests_are({munmap_of(kAddr + k80MB - 0x40000, 0x40000)});
  EXPECT_EQ(swap_bytes(), k80MB - 0x40000);

  EXPECT_EQ(run(3), 0);
  // A single unmapping covers the whole range, though it was mapped in two pieces.
  requests_are({munmap_of(kAddr, k80MB - 0x40000)});
  EXPECT_EQ(emSwapFd, -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
}

// A change is rounded up to whole pages; a shrink stops at 0, so nothing
// below the mapping (the LDT slots, the memory image's view) is unmapped.
TEST_F(SwapFile, ResizeRoundsUpAndNeverShrinksBelowZero) {
  ASSERT_EQ(run(1, 0, 0x100), 0);
  script::host().requests.clear();
  // 1 KB becomes a page of 4 KB, so 256 KB grows to 260, which is 0x104.
  EXPECT_EQ(run(2, 0, 1), 0);
  EXPECT_EQ(frame().ecx, 0x104u);
  requests_are({mmap_of(kAddr + 0x40000, 0x1000, 0x40000)});
  // Asks for almost 2 TB less; the cut leaves exactly the 0x41000 bytes that are mapped.
  EXPECT_EQ(run(2, 0, uint32_t(-0x7fffffff)), 0);
  EXPECT_EQ(frame().eax, 2u);
  EXPECT_EQ(frame().ecx, 0u);
  requests_are({munmap_of(kAddr, 0x41000)});
  EXPECT_EQ(run(2, 0, 0), 0);
  EXPECT_EQ(frame().eax, 2u) << "a change of 0 changes nothing";
  // The file is still open at size 0. Closing it sends no unmapping, as the empty request list
  // shows.
  EXPECT_EQ(run(3), 0);
  requests_are({});
}

TEST_F(SwapFile, FailedGrowAndShrinkKeepTheSize) {
  ASSERT_EQ(run(1, 0, 0x100), 0);
  script::host().requests.clear();
  // The file itself can still be lengthened; only the mapping is refused, and the size answered
  // stays at 256 KB.
  mmap_answer = -1;
  EXPECT_EQ(run(2, 0, 0x10), 0);
  EXPECT_EQ(frame().eax, 0u);
  EXPECT_EQ(frame().ecx, 0x100u);
  munmap_answer = -1;
  EXPECT_EQ(run(2, 0, uint32_t(-0x10)), 0);
  EXPECT_EQ(frame().eax, 0u);
  EXPECT_EQ(frame().ecx, 0x100u);
  const std::string text = log_text();
  // The log gives bytes in decimal: 256 KB is 262144 and 0x10 KB is 16384.
  EXPECT_NE(text.find("wnPageFile: cannot emMmap grow\nswapFileSize = 262144, grow = 16384 errno"), std::string::npos);
  EXPECT_NE(text.find("wnPageFile: cannot emMunmap shrink\nswapFileSize = 262144, grow = -16384 errno"), std::string::npos);
}

// A second create unmaps and closes the first file; a bare name takes the
// current directory for the free space.
TEST_F(SwapFile, SecondCreateAndABareName) {
  ASSERT_EQ(run(1, 0, 0x100), 0);
  struct stat first {};
  ASSERT_EQ(fstat(emSwapFd, &first), 0);
  script::host().requests.clear();
  ASSERT_EQ(chdir(swap_dir_.c_str()), 0);
  // Nine bytes take in the terminating NUL, without which the name would run on into the guest's
  // data.
  std::memcpy(guestLinear(kDataBase + 0x200), "bare.swp", 9);
  // Half the first file's size, so held() can tell the two apart even if the new file gets the old
  // inode number.
  EXPECT_EQ(run(1, 0, 0x80, 0x200), 0);
  EXPECT_EQ(frame().eax, kAddr);
  EXPECT_EQ(frame().ecx, 0x80u);
  EXPECT_FALSE(held(first)) << "the first file is closed";
  // The old mapping must go first, because the new one takes the same address.
  requests_are({munmap_of(kAddr, 0x40000), mmap_of(kAddr, 0x20000, 0)});
  EXPECT_TRUE(dir_empty());
}

// A guest's name that cannot be read whole (past DS's limit, or longer
// than a name may be) is no name: nothing is created under a cut name.
TEST_F(SwapFile, AGuestNameReadOnlyInPartIsMissing) {
  // Both names are relative, so a file made under a cut name would appear in this directory and
  // dir_empty would notice it.
  ASSERT_EQ(chdir(swap_dir_.c_str()), 0);
  std::memcpy(guestLinear(kDataBase + 0xfffc), "abcd", 4);  // no NUL before DS ends at 0xffff
  const std::string long_name(200, 'n');
  std::memcpy(guestLinear(kDataBase + 0x400), long_name.c_str(), long_name.size() + 1);
  for (uint32_t esi : {0xfffcu, 0x400u}) {
    const size_t before = log_text().size();
    EXPECT_EQ(run(1, 0, 0x100, esi), 0);
    EXPECT_EQ(frame().eax, 0u) << esi;
    EXPECT_EQ(frame().ecx, 0u) << esi;
    EXPECT_NE(log_text().find("wnPageFile: swapFile is missing\n", before), std::string::npos) << esi;
    EXPECT_TRUE(dir_empty()) << esi;
  }
  requests_are({});
}

TEST_F(SwapFile, QueriesAndUnknownSubFunctions) {
  // ECX enters as 0x55, so a 0x55 wanted back shows that the sub-function left it alone. 0 and 8
  // lie just outside the known range.
  const struct {
    uint32_t eax;
    uint8_t flags;
    uint32_t mask;
    uint32_t want_eax, want_ecx;
    int result;
  } cases[] = {
      {6, 0, 0, 1, 0x55, 0},
      {6, EM_FLAG_NO_WINPAGING, 0, 0, 0x55, 0},
      {7, 0, 0, 7, 0, 0},
      {7, 0, EM_TRACE_SWAP, 7, 1, 0},
      {4, 0, 0, 4, 0x55, 0},
      {5, 0, 0, 5, 0x55, 0},
      {8, 0, 0, 8, 0x55, -1},
      {0, 0, 0, 0, 0x55, -1},
  };
  for (const auto& c : cases) {
    emParams.flags = c.flags;
    emTraceMask = c.mask;
    EXPECT_EQ(run(c.eax, 0, 0x55), c.result) << c.eax;
    EXPECT_EQ(frame().eax, c.want_eax) << c.eax;
    EXPECT_EQ(frame().ecx, c.want_ecx) << c.eax;
  }
  requests_are({});
  // Without trace lines built in the log stays empty, although sub-function 7 has still answered 1
  // for the mask.
  if (kTraceBuild)
    EXPECT_NE(log_text().find("wnPageFile: EM_TRACE_SWAPFILE is ON\n"), std::string::npos);
  else
    EXPECT_EQ(log_text(), "");
}

}  // namespace
