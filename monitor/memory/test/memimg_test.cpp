// The memory image: layout of the record, the file's creation and removal.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "catalogue_fix.h"
#include "config/drive_paths.h"
#include "config/session_config.h"
#include "core/mon_state.h"
#include "memory/memimg.h"
#include "mon_fixture.h"
#include "vexalconfig.h"

namespace {
class MemimgTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    // The code under test passes message names and arguments, so the texts that the fatal tests
    // match have to come from a catalogue.
    use_built_catalogue();
    // Values inherited from the caller's environment would change the layout, the file's place or
    // its removal.
    unsetenv("VEXAL_DISPLAY_BUF_SIZE");
    unsetenv("VEXAL_MEMIMG_UNLINK");
    unsetenv("VEXAL_MEMIMG_DIR");
    drives_loc.tmpdir = home + "/imgdir";
    make_dirs(drives_loc.tmpdir);
  }
  void session(int dos_k, int ems, char screen, char vispane) {
    set_dosmemsize_k(dos_k);
    config->ems = ems;
    sess.screen = screen;
    sess.vispane_kind = vispane;
  }
  // Must match the name creat_memimg builds. The pid is that of the calling process, so a death
  // test's child gets a different name.
  std::string image_name() const { return drives_loc.tmpdir + "/dosmemimg." + std::to_string(getpid()); }
  // Ends a mapping made by creat_memimg.
  void release(memimg *m, uint32_t length) {
    cleanup_memimg(m);
    // cleanup_memimg leaves the view mapped, and the next creat_memimg in this process would then
    // fail with EEXIST. Clearing guest_mem avoids a pointer into the removed range.
    munmap(reinterpret_cast<void *>(MEMIMG_VIEW), length);
    guest_mem = nullptr;
  }
};

struct LayoutCase {
  const char *what;
  int dos_k, ems;
  char screen, vispane;
  const char *bufsize;
  memimg want;  // word 0 and 1 not compared
  uint32_t length;
};

// In the first case 16 MB and 4 MB of EMS reach 0x1400000, the tail 0x1404000, the save area
// 0x1424000, the 128 KB buffer 0x1444000, the font 0x1446000 and the spare page 0x1447000, which
// is the file's length.
const LayoutCase kLayouts[] = {
    {"16 MB, EMS 4, VGA under X, buffer 100",
     16384, 4, 'v', 'v', "100",
     {0, 0, 0x1000000, 0, 0x400000, 0x1000000, 0x4000, 0x1400000, 0x20000, 0x1404000, 128, 0x1424000, 8192,
      0x1444000, 4096, 0x1446000},
     0x1447000},
    {"1088 KB under X: no window buffer",
     1088, 0, 'v', 'v', nullptr,
     {0, 0, 0x110000, 0, 0, 0x110000, 0, 0x110000, 0x20000, 0x110000, 0, 0x130000, 8192, 0x130000, 4096,
      0x132000},
     0x133000},
    {"CGA, 2 MB under X, default buffer",
     2048, 0, 'c', 'c', "0",
     {0, 0, 0x200000, 0, 0, 0x200000, 0, 0x200000, 0, MEMIMG_NO_AREA, 128, 0x200000, 8192, 0x220000, 4096,
      0x222000},
     0x223000},
    {"4 MB without X, buffer size ignored",
     4096, 1, 'm', 0, "300",
     {0, 0, 0x400000, 0, 0x100000, 0x400000, 0x4000, 0x500000, 0, MEMIMG_NO_AREA, 0, 0x504000, 8192, 0x504000,
      4096, 0x506000},
     0x507000},
    {"buffer 65 rounds to 128",
     2048, 0, 'h', 'h', "65",
     {0, 0, 0x200000, 0, 0, 0x200000, 0, 0x200000, 0, MEMIMG_NO_AREA, 128, 0x200000, 8192, 0x220000, 4096,
      0x222000},
     0x223000},
};

TEST_F(MemimgTest, LayoutFollowsTheSessionSettings) {
  for (const LayoutCase &c : kLayouts) {
    fresh();
    session(c.dos_k, c.ems, c.screen, c.vispane);
    if (c.bufsize) setenv("VEXAL_DISPLAY_BUF_SIZE", c.bufsize, 1);
    memimg m{};
    EXPECT_EQ(fill_memimg(&m, 7), c.length) << c.what;
    EXPECT_EQ(m.sysfd, 7u) << c.what;
    // Walks the record as an array of 32-bit words, which relies on it being 16 words without
    // padding. Word 0 is skipped because fill_memimg does not set it, and word 1 is checked above.
    const uint32_t *got = &m.fd, *want = &c.want.fd;
    for (int w = 2; w < 16; ++w) EXPECT_EQ(got[w], want[w]) << c.what << ", word " << w;
    // Keeps this case's buffer size out of the next one, which may expect the default.
    unsetenv("VEXAL_DISPLAY_BUF_SIZE");
  }
}

TEST_F(MemimgTest, ScreenLengthsTable) {
  struct {
    char screen;
    ScreenLengths want;
  } cases[] = {{'c', {0x18000, 0x4000, 0}}, {'h', {0x10000, 0x10000, 0}}, {'v', {0, 0x20000, 0x40000}},
               {'m', {0x10000, 0x1000, 0}}, {'t', {0x10000, 0x1000, 0}}};
  for (const auto &c : cases) {
    ScreenLengths got = screen_lengths(c.screen);
    EXPECT_EQ(got.win_off, c.want.win_off) << c.screen;
    EXPECT_EQ(got.win_len, c.want.win_len) << c.screen;
    EXPECT_EQ(got.save_len, c.want.save_len) << c.screen;
  }
}

TEST_F(MemimgTest, CreatesASparsePrivateFileAndUnlinksIt) {
  session(2048, 1, 'v', 0);
  memimg m{};
  creat_memimg(&m);
  // The spare area comes last, so its end is the length of the file.
  uint32_t length = m.spare_off + m.spare_size;
  // Saved now because cleanup_memimg overwrites the field, and the last check needs the old
  // number.
  int fd = int(m.fd);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(uint32_t(st.st_size), length);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // st_blocks counts 512-byte units. The file is 0x327000 bytes long, over 3 MB, so less than 64
  // KB on disk means the hole was kept.
  EXPECT_LT(st.st_blocks * 512, 64 * 1024) << "the file is sparse";
  EXPECT_NE(access(image_name().c_str(), F_OK), 0) << "the name is removed";
  // The view reaches the file: guest memory and the EMS pages.
  ASSERT_EQ(guest_mem, reinterpret_cast<uint8_t *>(MEMIMG_VIEW));
  EXPECT_EQ(guest_mem_size, 2048u * 1024);
  guest_mem[0x1234] = 0x5a;
  // Lies beyond guest_mem_size, which covers DOS memory, but inside the view of the whole file.
  // The mapping is shared, so pread sees both stores.
  guest_mem[m.ems_off + 5] = 0xa5;
  unsigned char b = 0;
  ASSERT_EQ(pread(fd, &b, 1, 0x1234), 1);
  EXPECT_EQ(b, 0x5a);
  ASSERT_EQ(pread(fd, &b, 1, m.ems_off + 5), 1);
  EXPECT_EQ(b, 0xa5);
  release(&m, length);
  EXPECT_EQ(m.fd, MEMIMG_NO_AREA);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "cleanup closes the descriptor";
}

TEST_F(MemimgTest, KeptWhenUnlinkIsOff) {
  setenv("VEXAL_MEMIMG_UNLINK", "off", 1);
  session(1088, 0, 'm', 0);
  memimg m{};
  creat_memimg(&m);
  struct stat st;
  ASSERT_EQ(lstat(image_name().c_str(), &st), 0);
  EXPECT_EQ(uint32_t(st.st_size), m.spare_off + m.spare_size);
  release(&m, m.spare_off + m.spare_size);
  EXPECT_EQ(unlink(image_name().c_str()), 0);
}

TEST_F(MemimgTest, StaleSymlinkIsRemovedNotFollowed) {
  // Without this the name would be gone again before lstat could look at it.
  setenv("VEXAL_MEMIMG_UNLINK", "off", 1);
  std::string target = home + "/victim";
  write_file(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), image_name().c_str()), 0);
  session(1088, 0, 'm', 0);
  memimg m{};
  creat_memimg(&m);
  struct stat st;
  ASSERT_EQ(lstat(image_name().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The link itself was removed and a new file created, so its target keeps its contents.
  EXPECT_EQ(read_file(target), "keep");
  release(&m, m.spare_off + m.spare_size);
  unlink(image_name().c_str());
}

TEST_F(MemimgTest, StaleNameThatCannotBeRemovedIsFatal) {
  session(1088, 0, 'm', 0);
  memimg m{};
  // The name holds the pid of the process that creates the image.
  auto run = [&] {
    // A directory in the image's place: unlink cannot remove it, lstat goes on finding it, and
    // remove_stale gives up.
    make_dirs(image_name() + "/busy");
    creat_memimg(&m);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(10), "Cannot create the memory image .*dosmemimg.* \\(unlink");
}

TEST_F(MemimgTest, MissingDirectoryIsFatal) {
  drives_loc.tmpdir = home + "/no/such/dir";
  session(1088, 0, 'm', 0);
  memimg m{};
  // Fails in check_space, at statvfs, before any file is created.
  EXPECT_EXIT(creat_memimg(&m), ::testing::ExitedWithCode(10), "Cannot find the free space of .*no/such/dir");
}

TEST_F(MemimgTest, OccupiedViewIsRefused) {
  // One page 64 KB into the view, so a probe of the first page alone would miss it. The image
  // needs 0x113000 bytes from MEMIMG_VIEW, and 17 is EEXIST, set by map_fixed.
  void *p = mmap(reinterpret_cast<void *>(MEMIMG_VIEW + 0x10000), 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  session(1088, 0, 'm', 0);
  memimg m{};
  EXPECT_EXIT(creat_memimg(&m), ::testing::ExitedWithCode(10), "Cannot map .*dosmemimg.*error 17");
  munmap(p, 4096);
}

TEST_F(MemimgTest, MmapFailMessageByError) {
  EXPECT_EXIT(mmap_fail(EAGAIN, "img"), ::testing::ExitedWithCode(10), "Not enough system resources");
  EXPECT_EXIT(mmap_fail(ENOMEM, "img"), ::testing::ExitedWithCode(10), "Not enough memory to map img");
  // An errno without a message of its own falls through to the general one, which carries the
  // number; EINVAL is 22.
  EXPECT_EXIT(mmap_fail(EINVAL, "img"), ::testing::ExitedWithCode(10), "Cannot map img \\(error 22\\)");
}
}  // namespace
