// Volume files made, re-moded and removed by the volume dialogs: the volume
// maker writes through the file the program created; links, directories and
// files that are no volume are refused and left alone.
#include "base/volume_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"

namespace {

// lstat reports on a link itself rather than on its target. A missing path gives 0, which no test
// here expects as a mode.
mode_t modeOf(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The ASSERTs need a void function and end only this helper, not the calling test. The umask
// applies to 0644, so tests that expect exactly that mode need a umask that clears none of its
// bits, such as 022.
void writeFile(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

struct Volumes : ::testing::Test {
  // Must stay declared before the volume path, whose initializer uses it. GoogleTest builds a new
  // fixture object for each test, and TearDown runs even after a failed ASSERT.
  std::string dir = temp_dir("volume-files");
  std::string volume = dir + "/c.vol";
  int status = 0;
  void TearDown() override { system(("rm -rf " + dir).c_str()); }
  int make(const std::string &path, int kb = 8192, mode_t mode = 0640) {
    return createVolume(PARTMAKER, path, false, kb, mode, &status);
  }
};

// The maker has to fill the file with at least a whole boot sector and leave the requested mode in
// place. The second call shows that an existing volume is refused, not overwritten.
TEST_F(Volumes, CreatedThroughTheProgramsFile) {
  ASSERT_EQ(make(volume), VOLUME_DONE);
  EXPECT_EQ(modeOf(volume), 0640u);
  std::string data = read_file(volume);
  ASSERT_GE(data.size(), 512u);
  EXPECT_TRUE(looksLikeVolume(reinterpret_cast<const unsigned char *>(data.data()), data.size()));
  EXPECT_EQ(make(volume), VOLUME_REFUSED) << "an existing path";
}

TEST_F(Volumes, FailedMakerRemovesTheFile) {
  // A size of 0 KB makes the maker exit with status 1. The file was created before the maker ran,
  // so the failure path has to delete it again.
  EXPECT_EQ(make(volume, 0), VOLUME_MAKER_FAILED);
  EXPECT_EQ(status, 1);
  EXPECT_NE(access(volume.c_str(), F_OK), 0);
}

// The link stands where the new volume should go. Following it would overwrite the target or
// change its mode, so both are checked afterwards.
TEST_F(Volumes, PlantedLinkIsNotFollowed) {
  std::string fixture = dir + "/fixture";
  writeFile(fixture, "keep me");
  ASSERT_EQ(symlink(fixture.c_str(), volume.c_str()), 0);
  EXPECT_EQ(make(volume), VOLUME_REFUSED);
  EXPECT_EQ(read_file(fixture), "keep me");
  EXPECT_EQ(modeOf(fixture), 0644u);
}

TEST_F(Volumes, ModifyAndRemoveOnlyVolumes) {
  ASSERT_EQ(make(volume), VOLUME_DONE);
  std::string plain = dir + "/plain", link = dir + "/link", sub = dir + "/sub", linked_dir = dir + "/ldir";
  // Long enough to hold a boot sector, so it is the content and not the length that rules this
  // file out.
  writeFile(plain, std::string(4096, 'x'));
  ASSERT_EQ(symlink(volume.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.c_str(), linked_dir.c_str()), 0);
  // Two of these paths lead to the real volume, one by a link to the file and one through a linked
  // directory. They are refused for the way they get there, as the same volume is accepted below
  // by its direct path.
  for (const std::string &path : {plain, link, sub, linked_dir + "/c.vol", std::string("relative/c.vol")}) {
    EXPECT_EQ(changeVolumeMode(path, 0666), VOLUME_REFUSED) << path;
    EXPECT_EQ(removeVolume(path), VOLUME_REFUSED) << path;
  }
  EXPECT_EQ(modeOf(plain), 0644u);
  EXPECT_EQ(modeOf(volume), 0640u);
  EXPECT_EQ(modeOf(sub), 0755u);
  // access() follows the link, so this shows that both the link and the volume behind it are still
  // there.
  EXPECT_EQ(access(link.c_str(), F_OK), 0);
  EXPECT_EQ(changeVolumeMode(volume, 0666), VOLUME_DONE);
  EXPECT_EQ(modeOf(volume), 0666u);
  EXPECT_EQ(removeVolume(volume), VOLUME_DONE);
  EXPECT_NE(access(volume.c_str(), F_OK), 0);
  // A path that no longer exists counts as a system error, not as a refusal.
  EXPECT_EQ(removeVolume(volume), VOLUME_SYSTEM_ERROR);
}

// 16384 sectors of 512 bytes make 8388608 bytes, exactly 8 MiB, so that length passes and one
// sector more fails. A shorter file is accepted, but 100 bytes can't hold the boot sector.
TEST(VolumeCheck, BootSectorAndSize) {
  unsigned char s[512] = {0xEB, 0x3C, 0x90};
  s[11] = 0x00, s[12] = 0x02;  // 512-byte sectors
  s[19] = 0x00, s[20] = 0x40;  // 16384 sectors
  EXPECT_TRUE(looksLikeVolume(s, 8 * 1024 * 1024));
  EXPECT_TRUE(looksLikeVolume(s, 2560)) << "a volume without its reserved space";
  EXPECT_FALSE(looksLikeVolume(s, 8 * 1024 * 1024 + 512)) << "longer than its sectors";
  EXPECT_FALSE(looksLikeVolume(s, 100));
  unsigned char huge[512] = {0xE9};
  // The 16-bit count at bytes 19 and 20 stays zero, so the 32-bit one is used: 65536 sectors of
  // 512 bytes are 32 MiB. 65536 is the first count that doesn't fit in 16 bits.
  huge[11] = 0x00, huge[12] = 0x02, huge[34] = 0x01;  // 65536 sectors in the 32-bit count
  EXPECT_TRUE(looksLikeVolume(huge, 32 * 1024 * 1024));
  unsigned char wrong[512];
  // Each variant starts from a fresh copy of the good sector, so only the one changed field can
  // cause the refusal.
  memcpy(wrong, s, sizeof s);
  wrong[0] = 0x00;
  EXPECT_FALSE(looksLikeVolume(wrong, 4096)) << "no jump";
  memcpy(wrong, s, sizeof s);
  wrong[12] = 0x04;
  EXPECT_FALSE(looksLikeVolume(wrong, 4096)) << "1024-byte sectors";
  memcpy(wrong, s, sizeof s);
  wrong[20] = 0x00;
  EXPECT_FALSE(looksLikeVolume(wrong, 4096)) << "no sector count";
}

TEST(VolumeCheck, PresetPermissions) {
  std::string dir = temp_dir("volume-modes");
  struct Case {
    mode_t mode;
    mode_t preset;
  };
  // The expected presets follow the permissions for others: write gives 0666, read alone gives
  // 0644 and neither gives 0600. Group bits don't matter, as 0640 gives 0600, and 0602 gives 0666
  // although others can't read.
  for (const Case &c : {Case{0640, 0600}, Case{0664, 0644}, Case{0666, 0666}, Case{0602, 0666}}) {
    std::string path = dir + "/v";
    writeFile(path, "");
    // Sets the mode explicitly because the helper creates the file with 0644 and the umask could
    // clear bits.
    chmod(path.c_str(), c.mode);
    EXPECT_EQ(presetVolumeMode(path.c_str(), 0), c.preset) << std::oct << c.mode;
    unlink(path.c_str());
  }
  // With no file to look at, the second argument chooses the preset.
  EXPECT_EQ(presetVolumeMode((dir + "/missing").c_str(), 1), 0666u);
  EXPECT_EQ(presetVolumeMode((dir + "/missing").c_str(), 0), 0600u);
  rmdir(dir.c_str());
}

}  // namespace
