// The message box queue, the checks of the browsers' OK, the mount helper's
// argument vectors, the number fields' clamps and the token menu labels.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/cdrom_mount.h"
#include "base/field_limits.h"
#include "base/file_checks.h"
#include "fresh_process.h"
#include "base/message_queue.h"
#include "test_files.h"
#include "base/token_tables.h"

namespace {

TEST(MessageQueue, ShowsOneAtATimeInOrder) {
  MessageQueue q;
  EXPECT_TRUE(messageArrives(q, {"one", 1, 2}));
  // False means that a message is already on screen and this one waits. Two wait here, so two
  // confirmations deliver them in order and the third returns false.
  EXPECT_FALSE(messageArrives(q, {"two", 3, 4}));
  EXPECT_FALSE(messageArrives(q, {"three", 5, 6}));
  QueuedMessage next;
  ASSERT_TRUE(messageConfirmed(q, &next));
  EXPECT_EQ(next.text, "two");
  EXPECT_EQ(next.type, 3);
  EXPECT_EQ(next.style, 4);
  ASSERT_TRUE(messageConfirmed(q, &next));
  EXPECT_EQ(next.text, "three");
  EXPECT_FALSE(messageConfirmed(q, &next));
  EXPECT_EQ(q.pending, 0);
  EXPECT_TRUE(messageArrives(q, {"four", 1, 1})) << "shown at once after the last OK";
}

TEST(FileChecks, WhatTheBrowsersAccept) {
  std::string dir = temp_dir("file-checks");
  std::string file = dir + "/file", fifo = dir + "/fifo";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    // The expected verdicts of the two checks for the same path: what one finds usable, the other
    // refuses for its type.
    PathCheck file, directory;
  };
  const Case cases[] = {
      {file, PathCheck::usable, PathCheck::not_directory},
      {dir, PathCheck::directory, PathCheck::usable},
      {dir + "/missing", PathCheck::missing, PathCheck::missing},
      {fifo, PathCheck::usable, PathCheck::not_directory},  // opened without waiting for a writer
  };
  for (const Case &c : cases) {
    int err = 0;
    PathCheck got = checkFileUsable(c.path.c_str(), O_RDONLY, &err);
    EXPECT_EQ(got, c.file) << c.path;
    EXPECT_EQ(checkDirectoryUsable(c.path.c_str()), c.directory) << c.path;
  }
  int err = 0;
  // The path exists and is no directory, so it passes the earlier checks, and O_DIRECTORY then
  // makes open itself fail. Unlike a permission error, this also happens for root.
  EXPECT_EQ(checkFileUsable("/proc/self/mem", O_RDONLY | O_DIRECTORY, &err), PathCheck::not_openable);
  EXPECT_EQ(err, ENOTDIR);
}

TEST(CdromMount, HelperVectors) {
  using V = std::vector<std::string>;
  EXPECT_EQ(discmountMountArgs("/dev/cdrom", "/mnt/cd"), (V{"discmount", "-d", "/dev/cdrom", "-m", "/mnt/cd", "-c"}));
  EXPECT_EQ(discmountUnmountArgs("/dev/cdrom", "/mnt/cd"),
            (V{"discmount", "-d", "/dev/cdrom", "-m", "/mnt/cd", "-u", "-c"}));
  // Without a mount point both -m and -c are left out, and the device alone names what to unmount.
  EXPECT_EQ(discmountUnmountArgs("/dev/cdrom", nullptr), (V{"discmount", "-d", "/dev/cdrom", "-u"}));
}

// The runs of the helper stand-in, one line per run with NUL after each word.
std::string runs(std::initializer_list<std::vector<std::string>> vectors) {
  std::string text;
  for (const auto &v : vectors) {
    // Adding the character '\0' appends a real NUL, whereas a "\0" literal would append nothing.
    // The NUL keeps word boundaries visible, so "a b" and "a", "b" differ.
    for (const std::string &w : v) text += w + '\0';
    text += '\n';
  }
  return text;
}

TEST(CdromMount, MountRetriesOnceAfterAnUnmount) {
  const std::vector<std::string> mount{"discmount", "-d", "/dev/cdrom", "-m", "/mnt/cd", "-c"};
  const std::vector<std::string> unmount{"discmount", "-d", "/dev/cdrom", "-u"};
  struct Case {
    // Exit statuses of the successive helper runs. With "1 0 0" the first mount fails, the unmount
    // succeeds and the second mount gives the result 1. With "2 1" the unmount fails too, so no
    // second mount is tried.
    const char *statuses;
    int result;
    std::string record;
  };
  const Case cases[] = {
      {"0", 1, runs({mount})},
      {"1 0 0", 1, runs({mount, unmount, mount})},
      {"1 0 1", 0, runs({mount, unmount, mount})},
      {"2 1", 0, runs({mount, unmount})},
  };
  for (const Case &c : cases) {
    inFreshProcess([&c] {
      std::string dir = temp_dir("discmount");
      // The helper is linked into a directory of this case's own, which also holds the record, so
      // the file lists the runs of one case.
      ASSERT_EQ(symlink(DISCMOUNT, (dir + "/discmount").c_str()), 0);
      setenv("STATICVEXAL", dir.c_str(), 1);
      setenv("STANDIN_RECORD", (dir + "/record").c_str(), 1);
      setenv("DISCMOUNT_STATUS", c.statuses, 1);
      EXPECT_EQ(mountCdrom("/dev/cdrom", "/mnt/cd"), c.result) << c.statuses;
      EXPECT_EQ(read_file(dir + "/record"), c.record) << c.statuses;
    });
  }
}

// Text that holds no number counts as 0 and is then clamped: an empty field gives 1 for memory,
// whose minimum is 1, but 0 for EMS. Numbers beyond a limit become that limit, such as 99 to 64.
TEST(FieldLimits, ClampsOfTheNumberFields) {
  struct Case {
    const char *text;
    NumberRange range;
    int value;
  };
  const Case cases[] = {
      {"0", MEMORY_RANGE, 1},   {"99", MEMORY_RANGE, 64}, {"16", MEMORY_RANGE, 16}, {"", MEMORY_RANGE, 1},
      {"x7", MEMORY_RANGE, 1},  {"9", EMS_RANGE, 8},      {"", EMS_RANGE, 0},       {"-3", EMS_RANGE, 0},
      {"4000", TIMEOUT_RANGE, 3600},
  };
  for (const Case &c : cases) EXPECT_EQ(clampFieldText(c.text, c.range), c.value) << c.text;
  EXPECT_EQ(clampToRange(500, WINDOW_WIDTH_RANGE), 600);
  EXPECT_EQ(clampToRange(2000, WINDOW_WIDTH_RANGE), 1600);
  EXPECT_EQ(clampToRange(300, WINDOW_HEIGHT_RANGE), 400);
  EXPECT_EQ(clampToRange(1500, WINDOW_HEIGHT_RANGE), 1200);
}

// The cut is by character count and may split a word: "corridor" ends as "corrid" at the 35th
// character. A null name gives an empty label.
TEST(TokenTables, MenuLabelsAreCutTo35) {
  EXPECT_EQ(tokenMenuLabel("Network printer in the north corridor left"), "Network printer in the north corrid");
  EXPECT_EQ(tokenMenuLabel("Modem"), "Modem");
  EXPECT_EQ(tokenMenuLabel(nullptr), "");
}

}  // namespace
