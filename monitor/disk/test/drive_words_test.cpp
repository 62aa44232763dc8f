// The drive words of the server attach buffer turned into units: options,
// failure modes, several letters on one image, mounted devices, the floppy
// devices, their change lines and the CMOS floppy types.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "catalogue_fix.h"
#include "core/mon_state.h"
#include "devices/attach.h"
#include "disk_fixture.h"
#include "fake_sysnode.h"
#include "io/vdesc_table.h"
#include "sysdev.h"
#include "vexalconfig.h"

namespace {

// Each test hands a string of drive words to init_with and then looks at the units by letter. The
// image they share is a FAT floppy image of 1440K.
class DriveWordsTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    use_built_catalogue();
    image = dir + "/fat.img";
    sh("mkfs.fat -C '" + image + "' 1440");
    fakenode::reset();
    // A value inherited from the caller's environment would otherwise decide the change-line
    // flags.
    unsetenv("VEXAL_FD_CHANGE_LINE");
  }
  std::string image;
};

TEST_F(DriveWordsTest, WordsAndOptions) {
  // The rows fix the grammar: the equals sign may be missing, an absent partition means 1, and the
  // first number given is the partition, so ",2,5,r," yields 2 and ",,3," yields 3. Only the flag
  // bits in mask are compared; a mask of 0 leaves the flags unchecked. In the last row backslashes
  // become slashes, while the ".." in the path stays unresolved.
  struct Case {
    std::string word;  // for drive C
    std::string name;
    uint32_t partition;
    uint32_t flags;     // of those in `mask`
    uint32_t mask;
    uint32_t fail_mode;
    bool open;
  } cases[] = {
      {"+C=" + image + ",,TOKEN1=+C", image, 1, 0, ~0u & ~DF_NAME_OWNED, FAIL_WARN, false},
      {"+C=" + image + ",,3,TOKEN1=+C", image, 3, 0, DF_READONLY, FAIL_WARN, false},
      {"+C=" + image + ",2,5,r,", image, 2, DF_READONLY, DF_READONLY, FAIL_WARN, false},
      {"+C" + image + ",i,", image, 1, DF_OPEN_AT_ONCE, DF_OPEN_AT_ONCE | DF_EXCLUSIVE, FAIL_WARN, true},
      {"+C=" + image + ",e,", image, 1, DF_OPEN_AT_ONCE | DF_EXCLUSIVE, DF_OPEN_AT_ONCE | DF_EXCLUSIVE, FAIL_WARN,
       true},
      {"+C=" + image + ",,cd,e,TOKEN1=+C", image, 1, DF_CD_UNIT | DF_EXCLUSIVE, DF_CD_UNIT | DF_EXCLUSIVE, FAIL_WARN,
       true},
      {"+C=" + image + ",,a,TOKEN1=+C", image, 1, 0, 0, FAIL_ABORT, false},
      {"+C=" + image + ",,w,", image, 1, 0, 0, FAIL_WARN, false},
      {"+C=" + image + ",,r,g,TOKEN1=+C", image, 1, DF_READONLY, DF_READONLY, FAIL_GO_ON, false},
      {"+C=\\tmp\\..\\" + image.substr(1) + ",", "/tmp/../" + image.substr(1), 1, 0, DF_UNASSIGNED, FAIL_WARN,
       false},
  };
  for (const Case &c : cases) {
    init_with(" " + c.word);
    const dosfs_dev *u = unit('C');
    EXPECT_STREQ(u->d_name, c.name.c_str()) << c.word;
    EXPECT_EQ(u->d_partition, c.partition) << c.word;
    EXPECT_EQ(u->d_flags & c.mask, c.flags) << c.word;
    EXPECT_EQ(u->d_fail_mode, c.fail_mode) << c.word;
    // Only the rows with i or e open the image during initialisation; the others must still have
    // no descriptor.
    EXPECT_EQ(u->d_fd >= 0, c.open) << c.word;
    if (c.open && !(u->d_flags & DF_CDROM)) {
      // 80 cylinders of 2 heads and 18 sectors are 2880 sectors, the 1440K of the image, so the
      // open has also filled in the geometry.
      EXPECT_EQ(u->d_ncylinders, 80) << c.word;
    }
    // D is named in none of the words, so a change here means that C's options reached another
    // unit.
    EXPECT_EQ(unit('D')->d_flags, DF_DEFAULT_UNIT) << c.word;
    EXPECT_STREQ(unit('D')->d_name, DOSFS_DEFAULT_IMAGE) << c.word;
  }
}

// The server attach buffer as the attach code writes it, from the command line
// and from a configured CD-ROM drive.
TEST_F(DriveWordsTest, BufferOfTheAttachCode) {
  std::string disc = dir + "/disc.iso";
  sh("truncate -s 40K '" + disc + "'");
  // The configured drives are indexed from letter a, so e is entry 4.
  VexalDriveDef &e = config->drives['e' - 'a'];
  e.kind = CFG_DRIVE_CDROM;
  e.options = CFG_DRIVE_EXCLUSIVE;
  e.path = strdup(disc.c_str());
  sess.ignore_dev_errors = 1;  // the configuration's other devices have no tokens here
  char list[1001];
  // This is the command-line form, with lower-case letters and a colon. The server's own words
  // take upper-case letters only, so the attach code has to translate them.
  snprintf(list, sizeof list, " +c:=%s,r +d:=%s,2", image.c_str(), image.c_str());
  // do_devstr must come first, since it writes the buffer that dosfs_init turns into units.
  do_devstr(list);
  dosfs_init();
  EXPECT_STREQ(unit('C')->d_name, image.c_str());
  EXPECT_EQ(unit('C')->d_flags & DF_READONLY, DF_READONLY);
  EXPECT_EQ(unit('D')->d_partition, 2u);
  // E is not in the list above; its path, CD kind and exclusive option come from the configuration
  // entry alone.
  EXPECT_STREQ(unit('E')->d_name, disc.c_str());
  EXPECT_EQ(unit('E')->d_flags & (DF_CD_UNIT | DF_EXCLUSIVE), DF_CD_UNIT | DF_EXCLUSIVE);
  EXPECT_GE(unit('E')->d_fd, 0);
}

// A path that does not start at the root is refused, and the failure mode decides what follows: w
// prints a warning, g stays silent, and a ends the process with status 10. After w and g the unit
// is left at its default.
TEST_F(DriveWordsTest, RefusedPathsByFailureMode) {
  testing::internal::CaptureStderr();
  init_with(" +C=relative/img,,w,TOKEN1=+C +D=dir\\img,,g,TOKEN1=+D");
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Warning: the device relative/img is not available."), std::string::npos) << printed;
  EXPECT_EQ(printed.find("dir"), std::string::npos) << printed;
  for (char d : {'C', 'D'}) {
    EXPECT_STREQ(unit(d)->d_name, DOSFS_DEFAULT_IMAGE) << d;
    EXPECT_EQ(unit(d)->d_flags, DF_DEFAULT_UNIT) << d;
  }
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program.
  EXPECT_EXIT(init_with(" +E=img,,a,TOKEN1=+E"), testing::ExitedWithCode(10), "The device img is not available");
}

// Words take effect from left to right: i opens the image under C, then -C closes it and restores
// the default. The lower-case c that follows is refused and leaves C alone.
TEST_F(DriveWordsTest, MinusReturnsTheDefaultAndBadLettersAreLogged) {
  init_with(" +C=" + image + ",i, -C +1=" + image + " +c=" + image);
  EXPECT_STREQ(unit('C')->d_name, DOSFS_DEFAULT_IMAGE);
  EXPECT_EQ(unit('C')->d_fd, -1);
  // No descriptor may stay in use after the minus word has closed the unit.
  EXPECT_EQ(desc_used, 0);
  std::string log_text = take_log();
  EXPECT_NE(log_text.find("dosfs: Invalid drive: 1\n"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("dosfs: Invalid drive: c\n"), std::string::npos) << log_text;
}

TEST_F(DriveWordsTest, OneImageUnderTwoLetters) {
  // The hard link and the symbolic link give the image other names, so comparing path strings
  // would not find these pairs.
  std::string hard = dir + "/hard.img", soft = dir + "/soft.img";
  ASSERT_EQ(link(image.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(image.c_str(), soft.c_str()), 0);
  struct Case {
    std::string words;
    // A pair is warned about when both letters mean the same partition and at least one may write.
    // Two read-only units, or partitions 2 and 3 of one image, pass.
    bool warned;
  } cases[] = {
      {" +C=" + image + ", +D=" + image + ",", true},
      {" +C=" + image + ", +D=" + hard + ",", true},
      {" +C=" + image + ",i, +D=" + soft + ",", true},
      {" +C=" + image + ",r, +D=" + image + ",", true},
      {" +C=" + image + ",r, +D=" + image + ",r,", false},
      {" +C=" + image + ",2, +D=" + image + ",3,", false},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    init_with(c.words);
    std::string printed = testing::internal::GetCapturedStderr();
    const std::string warning = "drives C: and D: use the same partition";
    size_t first = printed.find(warning);
    EXPECT_EQ(first != std::string::npos, c.warned) << c.words << printed;
    // The pair is reported once, not again from the other letter's side.
    if (first != std::string::npos) {
      EXPECT_EQ(printed.find(warning, first + warning.size()), std::string::npos);
    }
    for (char d : {'C', 'D'}) {
      // The permanent flag marks a unit forced to read-only. The r option alone does not set it,
      // as the row with r on both letters shows.
      EXPECT_EQ((unit(d)->d_flags & DF_PERM_READONLY) != 0, c.warned) << c.words << d;
      if (c.warned) {
        EXPECT_TRUE(unit(d)->d_flags & DF_READONLY) << c.words << d;
      }
    }
    // A unit opened at once for writing was closed; it opens read-only now.
    if (c.warned) {
      ASSERT_EQ(dosfs_initdev(unit('C'), OPEN_RESET), 0) << c.words;
      EXPECT_EQ(fcntl(unit('C')->d_fd, F_GETFL) & O_ACCMODE, O_RDONLY) << c.words;
      dosfs_closedev(unit('C'));
      // Closing must not bring back write access.
      EXPECT_TRUE(unit('C')->d_flags & DF_READONLY) << c.words;
    }
  }
}

// Needs the right to set up loop devices and to mount, since the check is made against a real
// mount.
TEST_F(DriveWordsTest, MountedDeviceIsRefused) {
  std::string fs = dir + "/ext2.img", mnt = dir + "/mnt";
  sh("truncate -s 4M '" + fs + "' && mkfs.ext2 -q -F '" + fs + "' && mkdir '" + mnt + "'");
  FILE *p = popen(("losetup -f --show '" + fs + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char loop[64] = {};
  ASSERT_NE(fgets(loop, sizeof loop, p), nullptr);
  pclose(p);
  // losetup ends the name with a newline, which would break the shell commands and the drive word
  // built from it.
  loop[strcspn(loop, "\n")] = 0;
  sh(std::string("mount '") + loop + "' '" + mnt + "'");
  testing::internal::CaptureStderr();
  // F asks for failure mode a, yet initialisation returns: a mounted device is reported and its
  // unit left at the default, and the next word, for G, still takes effect.
  init_with(std::string(" +F=") + loop + ",,a,TOKEN1=+F +G=" + image + ",");
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("The drive F: is not available: its device is mounted on " + mnt), std::string::npos) << printed;
  EXPECT_NE(printed.find(mnt), std::string::npos) << printed;
  EXPECT_STREQ(unit('F')->d_name, DOSFS_DEFAULT_IMAGE);
  EXPECT_EQ(unit('F')->d_flags, DF_DEFAULT_UNIT);
  EXPECT_STREQ(unit('G')->d_name, image.c_str());
  sh("umount '" + mnt + "'");
  // Not mounted any more, the device is a drive like any other.
  testing::internal::CaptureStderr();
  init_with(std::string(" +F=") + loop + ",");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(unit('F')->d_name, loop);
  sh(std::string("losetup -d '") + loop + "'");
}

TEST_F(DriveWordsTest, FloppyDevices) {
  // The absolute path replaces B's autosensing name; the relative one is ignored, so the
  // formattable name stays /dev/fd1.
  setenv("VEXAL_BDRIVE_AUTOSENSING", "/dev/null", 1);
  setenv("VEXAL_BDRIVE_FORMATTABLE", "relative", 1);
  init_with("");
  EXPECT_STREQ(unit('A')->d_name, "/dev/fd0");
  EXPECT_STREQ(unit('A')->d_name_formatable, "/dev/fd0");
  EXPECT_STREQ(unit('B')->d_name, "/dev/null");
  EXPECT_STREQ(unit('B')->d_name_formatable, "/dev/fd1");
  // The change-line bit is masked out because it depends on the floppy types, which another test
  // covers.
  EXPECT_EQ(unit('A')->d_flags & ~DF_CHANGE_LINE, DF_FLOPPY);
  // A drive word replaces the three names of A together but keeps it a floppy, and B still follows
  // the environment.
  init_with(" +A=" + image + ",");
  EXPECT_STREQ(unit('A')->d_name, image.c_str());
  EXPECT_STREQ(unit('A')->d_name_autosensing, image.c_str());
  EXPECT_STREQ(unit('A')->d_name_formatable, image.c_str());
  EXPECT_TRUE(unit('A')->d_flags & DF_FLOPPY);
  EXPECT_STREQ(unit('B')->d_name, "/dev/null");
  // SetUp does not clear these two, so they would carry over into later tests.
  unsetenv("VEXAL_BDRIVE_AUTOSENSING");
  unsetenv("VEXAL_BDRIVE_FORMATTABLE");
}

// The high half of the CMOS byte is the type of A and the low half that of B. Types 2, 3 and 4
// have a change line, 0 and 1 do not: 0x30 gives one to A only, 0x02 to B only. When the request
// fails, 0x40 is assumed. The setting "off" removes the line even from type 4.
TEST_F(DriveWordsTest, CmosTypesAndChangeLines) {
  // Makes 64 node names in a row openable, so the test does not depend on which of them
  // openSysCall picks.
  for (int n = SYSCALL_FIRST_NODE; n < SYSCALL_FIRST_NODE + 64; ++n)
    fakenode::answerOpen(SYSCALL_NODE_PREFIX + std::to_string(n), {0});
  ASSERT_GE(openSysCall(), 0);
  struct Case {
    int result, error;  // of GET_FLOPINFO
    const char *change_line;
    uint8_t cmos;
    bool a_line, b_line;
  } cases[] = {
      {0x44, 0, nullptr, 0x44, true, true},   {0x11, 0, nullptr, 0x11, false, false},
      {0x30, 0, nullptr, 0x30, true, false},  {0x02, 0, nullptr, 0x02, false, true},
      {-1, ENODEV, nullptr, 0x40, true, false}, {0x44, 0, "off", 0x44, false, false},
      {0x44, 0, "on", 0x44, true, true},
  };
  for (const Case &c : cases) {
    // Clearing the variable in the other rows keeps a value from one case out of the next.
    if (c.change_line) setenv("VEXAL_FD_CHANGE_LINE", c.change_line, 1);
    else unsetenv("VEXAL_FD_CHANGE_LINE");
    // Queued before init_with, because the request for the types is made during initialisation.
    fakenode::answerRequests({{c.result, c.error}});
    init_with("");
    EXPECT_EQ(dosfs_cmosflop, c.cmos) << c.result;
    EXPECT_EQ((unit('A')->d_flags & DF_CHANGE_LINE) != 0, c.a_line) << c.result << c.change_line;
    EXPECT_EQ((unit('B')->d_flags & DF_CHANGE_LINE) != 0, c.b_line) << c.result << c.change_line;
    EXPECT_EQ(fakenode::requests().back().block.command, GET_FLOPINFO);
  }
  unsetenv("VEXAL_FD_CHANGE_LINE");
  closeSysCall();
}

}  // namespace
