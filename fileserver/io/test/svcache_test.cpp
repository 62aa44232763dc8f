// File version cache: control value and version ids in open replies, drives
// and devices that are not cached, and the version wrap after 4096 deletes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>

#include "fsio_fixture.h"
#include "fsio_standin.h"
#include "io/svcache.h"
#include "io/vdesc_table.h"

namespace {

class SvcacheTest : public FsioFixture {
 protected:
  void SetUp() override {
    // The base class goes first because it provides the root directory that the new file system is
    // mounted on.
    FsioFixture::SetUp();
    // A fresh file system: inode numbers small enough to be cached.
    ASSERT_EQ(mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64k"), 0);
    // Settings inherited from the caller's environment would change the defaults that the tests
    // expect.
    unsetenv("VEXAL_VCACHE");
    unsetenv("VEXAL_VCACHE_SHARED_DRIVE");
    standin_set_pers_drive(NAMES_DRIVE, root.c_str());
  }
  void TearDown() override {
    standin_set_pers_drive(0, nullptr);
    unsetenv("VEXAL_VCACHE");
    // Files are closed before their file system is detached, and the base class cleans up last.
    close_all();
    umount2(root.c_str(), MNT_DETACH);
    FsioFixture::TearDown();
  }
  struct stat status_of(const std::string &relative) {
    struct stat st {};
    EXPECT_EQ(stat((root + "/" + relative).c_str(), &st), 0);
    return st;
  }
};

TEST_F(SvcacheTest, ReadOnlyFileOnThePersonalDriveIsCached) {
  put_file("ro.txt", "r");
  chmod((root + "/ro.txt").c_str(), 0444);
  init_svcache();
  svcache_set_drive(NAMES_DRIVE);
  client_reply r = open_file_req("\\RO.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.drvNum, SVCACHE_CTRL_DEFAULT);
  // The low four bits of the version id are bits 16-19 of the inode number: inode 0x51234 gives 5.
  EXPECT_EQ(r.hdr.versNum, (status_of("ro.txt").st_ino >> 16) & 0xF);
}

TEST_F(SvcacheTest, UncachedCases) {
  put_file("rw.txt", "w");
  struct stat st = status_of("rw.txt");
  qpx_packet reply{};
  struct row {
    const char *vcache;
    int drive;
    bool cached;
  };
  for (const row &c : {row{"d", NAMES_DRIVE, false}, row{"f", NAMES_DRIVE, true},
                       row{"f", NAMES_DRIVE + 1, false}}) {
    setenv("VEXAL_VCACHE", c.vcache, 1);
    // The environment is set before this call in each round, so that the new mode takes effect.
    init_svcache();
    svcache_set_drive(c.drive);
    // The rows share one reply. The second leaves a nonzero control value, so the third passes
    // only if an uncached file clears the field.
    cache_ctrl("rw.txt", &st, &reply);
    EXPECT_EQ(reply.drvNum != 0, c.cached) << c.vcache << " drive " << c.drive;
  }
  // Another device, and an inode number beyond 20 bits.
  struct stat other = st;
  other.st_dev = st.st_dev + 1;
  cache_ctrl("x", &other, &reply);
  EXPECT_EQ(reply.drvNum, 0);
  other = st;
  other.st_ino = 0x100000;
  cache_ctrl("x", &other, &reply);
  EXPECT_EQ(reply.drvNum, 0);
  EXPECT_EQ(reply.versNum, 0);
}

TEST_F(SvcacheTest, SharedDriveIsCachedOnThePersonalDevice) {
  setenv("VEXAL_VCACHE_SHARED_DRIVE", "E", 1);
  init_svcache();
  put_file("s.txt", "s");
  chmod((root + "/s.txt").c_str(), 0444);
  struct stat st = status_of("s.txt");
  qpx_packet reply{};
  // Drives are numbered from A = 1, so 5 is the drive E named in the setting. The file itself lies
  // on the personal drive's device.
  svcache_set_drive(5);
  cache_ctrl("s.txt", &st, &reply);
  EXPECT_EQ(reply.drvNum, SVCACHE_CTRL_DEFAULT);
  unsetenv("VEXAL_VCACHE_SHARED_DRIVE");
}

TEST_F(SvcacheTest, VersionWrapsAfter4096Deletes) {
  init_svcache();
  put_file("v.txt", "v");
  struct stat st = status_of("v.txt");
  // A version id is a 12-bit delete count above these four inode bits. With low = 0 the ids run
  // 0x0000, 0x0010 and so on to 0xFFF0.
  const uint16_t low = (st.st_ino >> 16) & 0xF;
  EXPECT_EQ(svcache_get_version(&st), low);
  svcache_delete("v.txt", &st);
  EXPECT_EQ(svcache_get_version(&st), (1 << 4) | low);
  // One delete is already counted, so these 4094 bring the count to 4095, the largest that fits.
  // The next one wraps it to 0 and leaves the inode bits as they are.
  for (int i = 1; i < 4095; i++) svcache_delete("v.txt", &st);
  EXPECT_EQ(svcache_get_version(&st), (4095 << 4) | low);
  svcache_delete("v.txt", &st);
  EXPECT_EQ(svcache_get_version(&st), low);
}

}  // namespace
