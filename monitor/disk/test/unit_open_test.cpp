// Opening units: the read-only fall-back, a descriptor of the file server given
// up when the process has none left, exclusive units, host record locks of
// other processes, missing images and CD-ROMs that failed a moment ago.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disk_fixture.h"
#include "io/vdesc_table.h"

namespace {

// Drives dosfs_initdev and dosfs_closedev through their successes and refusals, checking the
// descriptor, the shared count desc_used, the unit's flags and the status left behind. SetUp makes
// one floppy image, and unit_on prepares a unit without opening it. Cases that change the user,
// use up descriptors or need a rival for a record lock run in a child process. Such a child
// reports through its exit status, where 0 means success and each other number names the step that
// failed.
class UnitOpenTest : public DiskTest {
 protected:
  // The base class is set up first because the image path is built from dir.
  void SetUp() override {
    DiskTest::SetUp();
    image = dir + "/fat.img";
    sh("mkfs.fat -C '" + image + "' 1440");
  }
  // Closes whatever the unit had open, through dosfs_default_unit, and replaces all its flags with
  // the given ones. The caller makes the open itself.
  dosfs_dev *unit_on(char letter, const std::string &path, uint32_t flags = 0) {
    dosfs_dev *u = unit(letter);
    dosfs_default_unit(u);
    dosfs_set_name(u->d_name, path.c_str());
    u->d_flags = flags;
    return u;
  }
  // Runs body in a child process; its exit status.
  int in_child(const std::function<int()> &body) {
    // Empties the stdio buffers before the fork, so the child holds no copy of pending output that
    // could be printed twice. The child leaves with _exit, which keeps it out of the exit handlers
    // and the fixture's teardown. A child killed by a signal is reported as 100.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }
  std::string image;
};

TEST_F(UnitOpenTest, OpensCountsAndCloses) {
  dosfs_dev *u = unit_on('C', image);
  ASSERT_EQ(dosfs_initdev(u, OPEN_RESET), 0);
  EXPECT_EQ(desc_used, 1);
  EXPECT_EQ(fcntl(u->d_fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(fcntl(u->d_fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(u->d_fd, F_GETFL) & O_LARGEFILE);
  EXPECT_TRUE(u->d_flags & DF_LOCKED);
  EXPECT_EQ(u->d_access_time, 1000u);
  dosfs_closedev(u);
  EXPECT_EQ(u->d_fd, -1);
  EXPECT_EQ(desc_used, 0);
  EXPECT_EQ(u->d_init_status, 0);
  EXPECT_FALSE(u->d_flags & DF_LOCKED);
}

TEST_F(UnitOpenTest, ReadOnlyImageOfAnOrdinaryUser) {
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  int status = in_child([&] {
    // Root is not held back by the file mode, so the child becomes an ordinary user to have the
    // write refused. The group goes first, since setgid would no longer be allowed after setuid.
    // The directory was opened up to 0755 so that this user can reach the image.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    dosfs_dev *u = unit_on('C', image);
    if (dosfs_initdev(u, OPEN_RESET) != 0) return 3;
    if (!(u->d_flags & DF_READONLY)) return 4;
    if ((fcntl(u->d_fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return 5;
    dosfs_closedev(u);
    // Not permanently read-only: the next open tries writing again.
    return (u->d_flags & DF_READONLY) ? 6 : 0;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(UnitOpenTest, NoDescriptorLeftSwapsOneOfTheFileServer) {
  int status = in_child([&] {
    vfInit();
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
      files.push_back(dir + "/open" + std::to_string(i));
      int fd = open(files.back().c_str(), O_RDWR | O_CREAT, 0644);
      struct stat st;
      fstat(fd, &st);
      if (add_file(fd, files.back().c_str(), 2, 0, &st, 1, AF_NOREG) < 0) return 2;
    }
    int used = desc_used;
    // No descriptor above the highest one now open.
    int highest = -1;
    for (int fd = 0; fd < 1024; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) highest = fd;
    // The limit is one above the highest descriptor number allowed. With descriptors up to 9 in
    // use it becomes 10; the loop below then fills the gaps under it until open fails with EMFILE.
    struct rlimit limit = {rlim_t(highest + 1), rlim_t(highest + 1)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    while (open(image.c_str(), O_RDONLY) >= 0) {
    }
    if (errno != EMFILE) return 4;
    dosfs_dev *u = unit_on('C', image);
    if (dosfs_initdev(u, OPEN_RESET) != 0) return 5;
    int swapped = 0;
    for (int i = 0; i < vfCacheSize; ++i) swapped += (vfCache[i].flags & FF_INUSE) && (vfCache[i].flags & FF_SWAPPED);
    // Exactly one file gives way: open_unit swaps once, and its second try takes the freed
    // descriptor.
    if (swapped != 1) return 6;
    // One descriptor of the file server closed, the unit's opened.
    if (desc_used != used) return 7;
    // With nothing left to swap out the open fails.
    dosfs_dev *d = unit_on('D', image);
    // Each file swapped out here frees a descriptor, so the loop after it fills the table again.
    // Unit D then meets EMFILE with no file left to give up.
    for (int i = 0; i < vfCacheSize; ++i)
      if ((vfCache[i].flags & FF_INUSE) && !(vfCache[i].flags & FF_PRESET)) swap_out(i);
    while (open(image.c_str(), O_RDONLY) >= 0) {
    }
    if (dosfs_initdev(d, OPEN_RESET) == 0) return 8;
    return d->d_open_errno == EMFILE ? 0 : 9;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(UnitOpenTest, ExclusiveUnitRefusesASecondOpen) {
  dosfs_dev *u = unit_on('C', image, DF_EXCLUSIVE);
  ASSERT_EQ(dosfs_initdev(u, OPEN_RESET), 0);
  // The record locks of one process never conflict: the second open is another process's.
  for (uint32_t flags : {0u, uint32_t(DF_EXCLUSIVE), uint32_t(DF_READONLY)}) {
    int status = in_child([&] {
      dosfs_dev *other = unit_on('D', image, flags);
      if (dosfs_initdev(other, OPEN_RESET) == 0) return 1;
      return other->d_fd == -1 && desc_used == 1 ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << flags;
  }
  dosfs_closedev(u);
  int status = in_child([&] { return dosfs_initdev(unit_on('D', image), OPEN_RESET); });
  EXPECT_EQ(status, 0);
}

TEST_F(UnitOpenTest, LockOfAnotherProgramOverThePartition) {
  std::string img = dir + "/disk.img";
  sh("truncate -s 16M '" + img + "' && printf 'start=2048, size=8192, type=1\\nstart=10240, type=1\\n' | sfdisk -q '" +
     img + "' && mkfs.fat -F 12 --offset=2048 '" + img + "' 4096 && mkfs.fat -F 12 --offset=10240 '" + img +
     "' 3072");
  // The unit locks partition 1, bytes 1048576 up to but not including 5242880. The first peer lock
  // covers all of it and the second lies inside it. The third starts at 10240 * 512 = 5242880, the
  // first byte behind it, and must not disturb the open.
  struct Case {
    uint64_t start, length;  // of the peer's lock, bytes
    bool refused;
  } cases[] = {{2048 * 512, 8192 * 512, true}, {2048 * 512 + 4096, 512, true}, {10240 * 512, 512, false}};
  for (const Case &c : cases) {
    int to_peer[2], from_peer[2];
    ASSERT_EQ(pipe(to_peer), 0);
    ASSERT_EQ(pipe(from_peer), 0);
    pid_t peer = fork();
    if (peer == 0) {
      dup2(to_peer[0], 0);
      dup2(from_peer[1], 1);
      // The peer drops its copy of the writing end, otherwise it would never see the end of its
      // input when the parent closes its own copy.
      close(to_peer[1]);
      close(from_peer[0]);
      execl(DISK_TEST_DIR "/lock_peer.py", "lock_peer.py", img.c_str(), std::to_string(c.start).c_str(),
            std::to_string(c.length).c_str(), nullptr);
      _exit(127);
    }
    close(to_peer[0]);
    close(from_peer[1]);
    char said[16] = {};
    // Waits until the peer reports its lock; opening earlier would race with it. The parent has
    // closed its copy of the peer's output end, so a peer that dies early ends this read instead
    // of blocking it.
    ASSERT_GT(read(from_peer[0], said, sizeof said - 1), 0);
    EXPECT_EQ(std::string(said).substr(0, 6), "locked");
    dosfs_dev *u = unit_on('C', img, DF_READONLY);
    take_log();
    EXPECT_EQ(dosfs_initdev(u, OPEN_RESET) != 0, c.refused) << c.start;
    EXPECT_EQ(u->d_fd == -1, c.refused) << c.start;
    EXPECT_EQ(desc_used, c.refused ? 0 : 1) << c.start;
    if (c.refused) {
      EXPECT_NE(take_log().find("dosfs_initdev: dosfs_lock failed\n"), std::string::npos);
      EXPECT_EQ(u->d_init_status, DSTAT_NOT_READY);
    }
    dosfs_closedev(u);
    close(to_peer[1]);
    close(from_peer[0]);
    waitpid(peer, nullptr, 0);
  }
  EXPECT_EQ(dosfs_initdev(unit_on('C', img), OPEN_RESET), 0);
}

TEST_F(UnitOpenTest, FailedOpensLeaveTheirStatus) {
  struct Case {
    char letter;
    uint32_t flags;
    std::string path;
    // Only a missing image on a floppy unit counts as absent. The same missing path on a hard
    // disk, an empty name, and a directory, which exists but cannot be opened for writing, all
    // leave DSTAT_NOT_READY.
    uint16_t status;
  } cases[] = {
      {'A', DF_FLOPPY, dir + "/missing.img", DSTAT_ABSENT},
      {'C', 0, dir + "/missing.img", DSTAT_NOT_READY},
      {'C', 0, "", DSTAT_NOT_READY},
      {'A', DF_FLOPPY, dir, DSTAT_NOT_READY},
  };
  for (const Case &c : cases) {
    dosfs_dev *u = unit_on(c.letter, c.path, c.flags);
    EXPECT_NE(dosfs_initdev(u, OPEN_RESET), 0) << c.path;
    EXPECT_EQ(u->d_init_status, c.status) << c.letter << c.path;
    EXPECT_EQ(desc_used, 0) << c.path;
  }
}

TEST_F(UnitOpenTest, CdRomThatFailedAMomentAgo) {
  dosfs_settings.cd_retry = 2;
  std::string missing = dir + "/disc.iso";
  dosfs_dev *u = unit_on('E', missing, DF_CD_UNIT);
  EXPECT_NE(dosfs_initdev(u, OPEN_RESET), 0);
  sh("truncate -s 40K '" + missing + "'");
  take_log();
  // One second after the failure is still within cd_retry = 2, so the open fails without trying,
  // although the file now exists. That refusal does not renew the time of failure, so one more
  // second gives 2 < 2, which is false, and the path is really opened.
  disk_test_now += 1;
  EXPECT_NE(dosfs_initdev(u, OPEN_RESET), 0);
  EXPECT_NE(take_log().find("Simulate a CD initdev fail\n"), std::string::npos);
  disk_test_now += 1;
  EXPECT_EQ(dosfs_initdev(u, OPEN_RESET), 0);
  EXPECT_EQ(u->d_flags & DF_CD_UNIT, DF_CD_UNIT);
  // A single lock_door call is expected, because the two failed opens return before reaching it.
  EXPECT_EQ(recorded.names(), std::vector<std::string>{"lock_door"});
}

}  // namespace
