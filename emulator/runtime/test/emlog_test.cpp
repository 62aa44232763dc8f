// The emulator's log file: what it opens (never through a link, only the
// user's own regular file, mode 0600, emptied), when lines reach the file in
// each build, and the removal that only takes the file it opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "image_fixture.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"

namespace {

// A file that cannot be opened also reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next step looks at it.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using EmLogTest = fixture::Emulator;

TEST_F(EmLogTest, OpensTheUsersOwnFileEmptiedWithMode0600) {
  ASSERT_TRUE(emLogOpen(log_path().c_str()));
  struct stat st;
  ASSERT_EQ(stat(log_path().c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
  // clear too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  emLog("first %d\n", 1);
  emLogClose();
  EXPECT_EQ(read_file(log_path()), "first 1\n");
  // The file still holds "first 1" here, so the empty read below proves that opening emptied it.
  ASSERT_TRUE(emLogOpen(log_path().c_str())) << "an existing log of the user";
  emLogClose();
  EXPECT_EQ(read_file(log_path()), "") << "emptied";
}

// Each case puts a different object at the log's path, then expects the open to fail and later
// lines to vanish. The target file is rewritten every round; in the link case it would show an
// open or a write that followed the link.
TEST_F(EmLogTest, RefusesWhatIsNotTheUsersRegularFile) {
  const std::string target = dir() + "/target";
  const struct {
    const char* what;
    void (*make)(const std::string& path, const std::string& target);
  } cases[] = {
      {"a symbolic link", [](const std::string& p, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); }},
      {"another user's file",
       [](const std::string& p, const std::string&) {
         write_file(p, "theirs");
         // Giving a file to another user needs root's privilege, so this test has to run with it.
         ASSERT_EQ(chown(p.c_str(), geteuid() + 1, getegid()), 0);
       }},
      {"a FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a directory", [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed recursively because a case may leave a directory behind.
    std::string cmd = "rm -rf " + log_path();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    write_file(target, "kept");
    c.make(log_path(), target);
    EXPECT_FALSE(emLogOpen(log_path().c_str()));
    EXPECT_FALSE(emLogIsOpen());
    emLog("nowhere\n");
    emLogFlush();
    EXPECT_EQ(read_file(target), "kept");
  }
  // The loop reads back only the target, so another user's file is tried once more here to see
  // that its contents survive the refusal.
  std::string other = dir() + "/other";
  write_file(other, "theirs");
  ASSERT_EQ(chown(other.c_str(), geteuid() + 1, getegid()), 0);
  EXPECT_FALSE(emLogOpen(other.c_str()));
  EXPECT_EQ(read_file(other), "theirs") << "never emptied";
}

TEST_F(EmLogTest, TheTraceBuildWritesEachLineAtOnceTheReleaseBuildWhenFlushed) {
  ASSERT_TRUE(emLogOpen(log_path().c_str()));
  emLog("line %s\n", "one");
  // Read without a flush: only the trace build has the line in the file by now.
  EXPECT_EQ(read_file(log_path()), kTraceBuild ? "line one\n" : "");
  emLogFlush();
  EXPECT_EQ(read_file(log_path()), "line one\n");
  // The sync bit does not make the release build write early; its second line is still missing
  // below.
  emTraceMask = EM_TRACE_FSYNC;
  emLog("line two\n");
  EXPECT_EQ(read_file(log_path()), kTraceBuild ? "line one\nline two\n" : "line one\n");
  // Two lines of 9 bytes each. The flush inside the call brings the release build to the same
  // length.
  EXPECT_EQ(emLogEnd(), 18) << "the length after a flush";
}

// The 500 lines of 20 bytes make 10000 bytes, written with no explicit flush; the close must
// deliver whatever is still buffered. The expected text comes from the C library's snprintf.
TEST_F(EmLogTest, ALongRunOfLinesIsKeptWhole) {
  ASSERT_TRUE(emLogOpen(log_path().c_str()));
  std::string want;
  for (int i = 0; i < 500; ++i) {
    emLog("line %03d of the run\n", i);
    char line[32];
    snprintf(line, sizeof line, "line %03d of the run\n", i);
    want += line;
  }
  emLogClose();
  EXPECT_EQ(read_file(log_path()), want);
}

TEST_F(EmLogTest, RemovalTakesOnlyTheFileItOpened) {
  ASSERT_TRUE(emLogOpen(log_path().c_str()));
  emLogRemove();
  EXPECT_NE(access(log_path().c_str(), F_OK), 0) << "the path named the opened file";
  emLogClose();

  // The path is free after the removal, so this open creates a new file.
  ASSERT_TRUE(emLogOpen(log_path().c_str()));
  std::string other = dir() + "/other";
  write_file(other, "someone else's");
  // The rename puts another file under the log's path while the log stays open on its own, now
  // nameless, file. Removing by path alone would delete the wrong one.
  ASSERT_EQ(rename(other.c_str(), log_path().c_str()), 0);
  emLogRemove();
  EXPECT_EQ(read_file(log_path()), "someone else's") << "the path names another file now";
  emLogClose();
}

}  // namespace
